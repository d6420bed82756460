#!/bin/sh
# smoke.sh <new-inputs folder> <harness> <arguments...>: makes the folder, then runs the harness.
set -e
mkdir -p "$1"
shift
exec "$@"
