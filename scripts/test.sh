#!/bin/sh
# Installs everything the tests need, builds, and runs the whole suite four
# times: a normal build, one under AddressSanitizer + UndefinedBehaviorSanitizer,
# one built with clang, and the big-endian run: the s390x cross build with its
# unit and component tests under qemu (kernel-tier tests skip there). Warnings
# are errors in all four. After the normal build's suite, `tools/vrouter test`
# boots the virtual router on a fresh bed with that build (as root). Arguments
# name a subset: scripts/test.sh s390x.
set -eu
cd "$(dirname "$0")/.."
. scripts/deps.sh
variants="${*:-plain asan clang s390x}"
install_packages $BUILD_PACKAGES $TEST_PACKAGES
case " $variants " in
  *" s390x "*) install_cross_packages || echo "cross packages for s390x could not be installed" >&2 ;;
esac
jobs="$(nproc)"
for variant in $variants; do
  dir="build-test-$variant"
  flags="-DNRV_WERROR=ON"
  run=""
  case "$variant" in
    plain) ;;
    asan) flags="$flags -DNRV_SANITIZE=ON" ;;
    clang) flags="$flags -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" ;;
    s390x)
      if ! have_cross_toolchain; then
        echo "== s390x: skipped, the cross toolchain is not installed =="
        continue
      fi
      if ! sh scripts/with-s390x-binfmt.sh true; then
        echo "== s390x: skipped, s390x programs cannot be started through qemu here =="
        continue
      fi
      flags="$flags -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake -DNRV_BENCH=OFF"
      run="sh ../scripts/with-s390x-binfmt.sh" ;;
    *) echo "unknown variant: $variant (plain, asan, clang, s390x)" >&2; exit 2 ;;
  esac
  cmake -S . -B "$dir" $flags >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "== $variant =="
  (cd "$dir" && $run ctest -j"$jobs" --output-on-failure --timeout 300)
  if [ "$variant" = plain ]; then
    echo "== virtual router =="
    if [ "$(id -u)" -ne 0 ]; then
      echo "virtual router: skipped, it needs root (network and mount namespaces)"
    else
      tools/vrouter --build "$dir" test --fresh "ci$$"
    fi
  fi
done
