# Building TOSWAP.EXE for DOS 3.3 or later on a 386 or later: clang's -m16
# mode (32-bit instructions in a real-mode, 16-bit program), a start of our
# own in nasm and GNU ld's script for a small-model MZ executable
# (dos/dos.ld). The C library is the program's own (dos/libc.cc); from the
# host only the headers of the 32-bit libraries are used.
#   cmake -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/i386-dos.cmake && cmake --build build-dos
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(TOSWAP_DOS ON CACHE BOOL "Build TOSWAP.EXE for DOS" FORCE)
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics -ffunction-sections -fdata-sections -idirafter /usr/include/x86_64-linux-gnu")
# The code must fit one 64 KiB segment (it takes about 58 KiB), and
# DOSBox's emulated cycles are what the program's time goes on: it is
# built at CMake's Release level, -O3, which spends fewer of them than -Os.
set(CMAKE_BUILD_TYPE Release CACHE STRING "")
