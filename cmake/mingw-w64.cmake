# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
# MOVRA_WIN_CACHE names the folder with the Windows libraries (see scripts/build-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MOVRA_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MOVRA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MOVRA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MOVRA_MINGW}-windres)
set(CMAKE_AR ${MOVRA_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MOVRA_MINGW}-ranlib CACHE FILEPATH "")

if(NOT MOVRA_WIN_CACHE)
    if(DEFINED ENV{MOVRA_WIN_CACHE})
        set(MOVRA_WIN_CACHE $ENV{MOVRA_WIN_CACHE})
    else()
        set(MOVRA_WIN_CACHE /opt/movra-win)
    endif()
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOVRA_WIN_CACHE)

set(CMAKE_FIND_ROOT_PATH /usr/${MOVRA_MINGW} ${MOVRA_WIN_CACHE}/qt5 ${MOVRA_WIN_CACHE}/prefix)
set(CMAKE_PREFIX_PATH ${MOVRA_WIN_CACHE}/qt5 ${MOVRA_WIN_CACHE}/prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows libraries, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${MOVRA_WIN_CACHE}/prefix/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Tests run the cross-built programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
