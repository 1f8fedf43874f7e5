# Cross build for s390x, a big-endian 64-bit target, with Debian's cross
# compiler and the :s390x -dev packages (scripts/deps.sh, CROSS_PACKAGES).
# The test programs run through qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# Programs run with the target's own libc6 and libstdc++6 (the :s390x
# packages, in multiarch paths under /). The cross compiler's copy under
# /usr/s390x-linux-gnu stops at start-up ("stack smashing detected") under
# Debian 12's qemu 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static -L /)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/s390x-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
