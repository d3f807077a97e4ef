# Cross-builds for arm64 (the phones' CPU) with Debian's aarch64-linux-gnu toolchain against the arm64
# -dev packages that multiarch installs beside the native ones (scripts/setup.sh). Test programs run
# under qemu-user; the arm64 loader and libraries are those of multiarch, under the root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip CACHE FILEPATH "")

# Headers and libraries of the target live in the multiarch folders (/usr/include/aarch64-linux-gnu,
# /usr/lib/aarch64-linux-gnu), which the cross compiler and CMAKE_LIBRARY_ARCHITECTURE already search;
# programs (javac, protoc, flatc) are the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(VORPEL_QEMU_LD_PREFIX / CACHE PATH "Where qemu-user finds the arm64 loader and libraries")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VORPEL_QEMU_LD_PREFIX})
