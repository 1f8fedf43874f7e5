#!/bin/sh
# Installs what the build needs, builds, and runs the main job: the service
# listing, and the nvram command against the built-in defaults under ./.root.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_packages $BUILD_PACKAGES
cmake -S . -B build -DNRV_TESTS=OFF -DNRV_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p .root
./build/service || true
NRV_ROOT="$PWD/.root" ./build/nvram set demo=hello
NRV_ROOT="$PWD/.root" ./build/nvram show
