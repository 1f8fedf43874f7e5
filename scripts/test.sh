#!/bin/sh
# Installs everything the tests need, builds, and runs the whole suite twice:
# a normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_packages $BUILD_PACKAGES $TEST_PACKAGES
jobs="$(nproc)"
for variant in plain asan; do
  dir="build-test-$variant"
  flags=""
  [ "$variant" = asan ] && flags="-DNRV_SANITIZE=ON"
  cmake -S . -B "$dir" $flags >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "== $variant =="
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300)
done
