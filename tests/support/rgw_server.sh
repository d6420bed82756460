#!/usr/bin/env bash
# A one-node Ceph cluster with its RADOS Gateway (S3) for the tests, all on 127.0.0.1:
# one monitor, one OSD keeping its objects in memory (memstore), no manager, and radosgw on the
# beast front end. Everything lives under WORK (configuration, keys, logs, the store), which the
# caller makes and removes.
#
#   rgw_server.sh WORK MON_PORT RGW_PORT ACCESS_KEY SECRET_KEY
#
# Prints "ready" once the gateway answers and the S3 user exists, then waits until its standard
# input closes, and stops the three daemons by their process ids. Errors go to standard error,
# with the end of the daemons' logs.
set -euo pipefail

work=$1
mon_port=$2
rgw_port=$3
access=$4
secret=$5

conf=$work/ceph.conf
keyring=$work/keyring
pids=()

stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}

fail() {
    echo "rgw_server: $*" >&2
    for log in "$work"/log/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
    done
    stop
    exit 1
}
trap stop EXIT

mkdir -p "$work/mon" "$work/osd" "$work/run" "$work/log" "$work/rgw"
fsid=$(cat /proc/sys/kernel/random/uuid)
osd_uuid=$(cat /proc/sys/kernel/random/uuid)

# Small caches and one copy of everything: the cluster is a test double of an S3 service, not a
# store; nothing of it survives the run.
cat > "$conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
mon initial members = a
public addr = 127.0.0.1
ms bind ipv6 = false
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
keyring = $keyring
run dir = $work/run
admin socket = $work/run/\$name.asok
log file = $work/log/\$name.log
pid file = $work/run/\$name.pid
crash dir = $work/crash
mon data = $work/mon
osd data = $work/osd
osd objectstore = memstore
memstore device bytes = 2147483648
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
osd memory target = 268435456
osd op num shards = 1
osd op num threads per shard = 2
ms async op threads = 1
[client.rgw]
rgw frontends = beast endpoint=127.0.0.1:$rgw_port
rgw data = $work/rgw
rgw dns name = localhost
rgw thread pool size = 16
EOF

ceph-authtool --create-keyring "$keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
ceph-authtool "$keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
    --cap mgr 'allow *' >/dev/null
ceph-authtool "$keyring" --gen-key -n osd.0 --cap mon 'allow profile osd' --cap osd 'allow *' \
    --cap mgr 'allow profile osd' >/dev/null
ceph-authtool "$keyring" --gen-key -n client.rgw --cap mon 'allow rw' --cap osd 'allow rwx' \
    --cap mgr 'allow rw' >/dev/null
monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$work/monmap" >/dev/null
ceph-mon -c "$conf" --mkfs -i a --monmap "$work/monmap" --keyring "$keyring" \
    >"$work/log/mkfs-mon.out" 2>&1 || fail "the monitor's store could not be made"

ceph-mon -c "$conf" -i a -f >/dev/null 2>&1 &
pids+=($!)

ceph() { command ceph -c "$conf" --connect-timeout 20 "$@"; }
ceph osd new "$osd_uuid" 0 >/dev/null 2>&1 || fail "the monitor did not take the OSD"
ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >"$work/log/mkfs-osd.out" 2>&1 ||
    fail "the OSD's store could not be made"
ceph-osd -c "$conf" -i 0 -f >/dev/null 2>&1 &
pids+=($!)

radosgw -c "$conf" -n client.rgw -f >/dev/null 2>&1 &
pids+=($!)

# The gateway listens once its pools exist on the OSD.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$rgw_port") 2>/dev/null; }
for _ in $(seq 1 240); do
    listening && break
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a daemon ended while starting"
    done
    sleep 0.25
done
listening || fail "the gateway did not answer"

radosgw-admin -c "$conf" -n client.admin user create --uid=velbrook --display-name=Velbrook \
    --access-key="$access" --secret-key="$secret" >/dev/null 2>"$work/log/user.out" ||
    fail "the S3 user could not be made"

echo ready
# Until the test program closes its end (or ends).
cat >/dev/null || true
