# Cross build for Windows x86-64 with Debian's MinGW-w64 (POSIX threads).
# WINDOWS_LIBS names the prefix of Windows libraries that
# scripts/windows_libs.sh builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${triple}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${triple}-strip CACHE FILEPATH "")

# GCC aligns 32-byte stack variables by 16 only on Win64; unaligned moves keep
# AVX code from faulting.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_LIBS)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${WINDOWS_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, which finds the libraries' DLLs on WINEPATH.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND WINDOWS_LIBS)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPATH=Z:${WINDOWS_LIBS}/bin WINEDEBUG=-all wine)
endif()
