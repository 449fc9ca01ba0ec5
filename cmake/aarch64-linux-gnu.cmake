# Cross build for the board (arm64): Debian's aarch64-linux-gnu compilers
# with the arm64 C library of libc6-dev-arm64-cross, and qemu's user-mode
# emulator to run what is built (tests, test discovery), without binfmt
# registration: CMake puts the emulator in front of every such command.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++-12)

# The arm64 libraries: the cross C library and C++ runtime, and what
# scripts/deps.d/programs-arm64.sh unpacked (the terminfo library that
# termdesc's tests compare with).
set(MORLEK_TARGET_SYSROOT /usr/aarch64-linux-gnu)
get_filename_component(morlek_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${MORLEK_TARGET_SYSROOT} ${morlek_top}/build/arm64/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # tic and the like run here
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The dynamic test programs find their shared libraries under the sysroot.
find_program(MORLEK_QEMU_AARCH64 qemu-aarch64-static REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MORLEK_QEMU_AARCH64} -L ${MORLEK_TARGET_SYSROOT})
