#!/bin/sh
# Installs everything the tests need, builds, and runs the whole suite three
# times: a normal build, one under AddressSanitizer + UndefinedBehaviorSanitizer,
# and one built with clang. Warnings are errors in all three.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_packages $BUILD_PACKAGES $TEST_PACKAGES
jobs="$(nproc)"
for variant in plain asan clang; do
  dir="build-test-$variant"
  flags="-DNRV_WERROR=ON"
  [ "$variant" = asan ] && flags="$flags -DNRV_SANITIZE=ON"
  [ "$variant" = clang ] && flags="$flags -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
  cmake -S . -B "$dir" $flags >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "== $variant =="
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300)
done
