# Cross build for arm64 Linux with Debian's aarch64-linux-gnu toolchain. The build's programs
# (tests, tools, the test lister of gtest_discover_tests) run under qemu-user, with the target's
# libraries taken from the cross toolchain's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(VELK_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
# qemu-user takes locks of its own that a fork does not release in the child, so a child forked
# while another thread of its parent is inside one waits for ever, whatever the program does:
# - with a prefix for paths (-L, or its built-in default), every path of every system call is
#   looked up under a lock. So the programs name the sysroot's loader and libraries themselves,
#   and "-L /", which is no prefix, turns the lookup off;
# - its translator allocates through GLib's slice allocator, which has a lock of its own:
#   G_SLICE=always-malloc hands that to the C library's malloc, which forks safely.
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc qemu-aarch64 -L /)
set(velk_aarch64_libs ${VELK_AARCH64_SYSROOT}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--dynamic-linker=${velk_aarch64_libs}/ld-linux-aarch64.so.1 -Wl,-rpath,${velk_aarch64_libs} -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${velk_aarch64_libs} -Wl,--disable-new-dtags")

# Headers, libraries and packages of the target only; programs of the machine.
list(APPEND CMAKE_FIND_ROOT_PATH ${VELK_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
