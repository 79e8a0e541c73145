# Cross-building for 32-bit Linux on ARM (Raspberry Pi OS in 32 bits, on
# every Pi from the Zero and the Pi 1 up) with Debian's armel compiler,
# g++-arm-linux-gnueabi: its code and C library run on ARMv5T and later,
# where Debian's armhf C library needs an ARMv7, which the ARMv6 of the Pi
# Zero and the Pi 1 is not. toswap is linked statically, as for aarch64
# (cmake/aarch64-linux-gnu.cmake says why), so it runs on an armhf system
# too, and the package says armhf, as Raspberry Pi OS does. Tests run under
# qemu-user as the CPU TOSWAP_ARM_CPU (arm1176: the Pi Zero's and the Pi
# 1's; cortex-a7: the Pi 2's).
#   cmake -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake [-DTOSWAP_ARM_CPU=cortex-a7]
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/arm-linux-gnueabi/lib/ld-linux.so.3 -Wl,-rpath,/usr/arm-linux-gnueabi/lib -Wl,--disable-new-dtags")
set(TOSWAP_ARM_CPU arm1176 CACHE STRING "The CPU qemu-arm runs the tests as")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu ${TOSWAP_ARM_CPU})
