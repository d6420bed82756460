#!/bin/sh
# Builds the Debian package and checks that it depends on the plugins it loads at run time: the
# platform plugins the program cannot open a window without, and the history's SQLite driver
# (apt leaves recommended packages out with --no-install-recommends).
#   package_depends.sh BUILD_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
depends=$(dpkg-deb -f "$work"/velbrook_*.deb Depends)
echo "Depends: $depends"
for plugin in qt6-qpa-plugins qt6-wayland libqt6sql6-sqlite; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$plugin" || { echo "missing: $plugin"; exit 1; }
done
