#!/bin/sh
# A headless sway with the desktop portal, inside a private session bus (dbus-run-session runs
# this script). Prints the session's variables and READY, then keeps everything running until
# its standard input closes. Runs as an ordinary account: sway refuses root.
#   wayland_session.sh CONFIG
set -u
# The portal's wlr backend has grim write every screenshot to this one file.
if [ -e /tmp/out.png ] && [ ! -w /tmp/out.png ]; then
  echo "/tmp/out.png belongs to another user: the portal could not write its screenshots"; exit 1
fi
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 XDG_CURRENT_DESKTOP=sway
sway -c "$1" > "$HOME/sway.log" 2>&1 &
SWAY=$!
i=0
while :; do
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  WAYLAND_DISPLAY=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -n 1)
  [ -n "$SWAYSOCK" ] && [ -n "$WAYLAND_DISPLAY" ] && swaymsg -s "$SWAYSOCK" -t get_version > /dev/null 2>&1 && break
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 $SWAY 2>/dev/null; then
    echo "sway did not start:"; tail -n 5 "$HOME/sway.log"; kill $SWAY 2>/dev/null; exit 1
  fi
  sleep 0.05
done
export SWAYSOCK WAYLAND_DISPLAY
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR SWAYSOCK
pipewire > "$HOME/pipewire.log" 2>&1 &
PIPEWIRE=$!
/usr/libexec/xdg-desktop-portal-wlr > "$HOME/portal-wlr.log" 2>&1 &
WLR=$!
/usr/libexec/xdg-desktop-portal -r > "$HOME/portal.log" 2>&1 &
PORTAL=$!
i=0
until gdbus call --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
    -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.Screenshot version > /dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "the portal offers no Screenshot:"; tail -n 5 "$HOME/portal.log"; break; fi
  sleep 0.05
done
# A screenshot without asking: the permission store already says yes.
gdbus call --session -d org.freedesktop.impl.portal.PermissionStore -o /org/freedesktop/impl/portal/PermissionStore \
  -m org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" > /dev/null
echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
echo "SWAYSOCK=$SWAYSOCK"
echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
echo READY
cat > /dev/null
kill $PORTAL $WLR $PIPEWIRE $SWAY 2>/dev/null
wait
