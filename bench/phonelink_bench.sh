#!/bin/sh
# Builds and runs the phone link benchmark (loopback only).
set -e
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target phonelink_bench
"$BUILD/bench/phonelink_bench" "${1:-3}"
