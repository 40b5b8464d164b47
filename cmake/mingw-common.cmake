# Shared part of the MinGW-w64 toolchain files; ZUL_MINGW_TRIPLET names the
# target (i686-w64-mingw32 or x86_64-w64-mingw32).
#
# WINDOWS_DEPS_PREFIX (a cache variable, normally the folder printed by
# scripts/windows-deps) holds the cross-built libcurl and libsodium; their
# pkg-config files are the only ones seen, so no host library slips in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZUL_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZUL_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${ZUL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUL_MINGW_TRIPLET})
if(WINDOWS_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${WINDOWS_DEPS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${WINDOWS_DEPS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The updater ships as one .exe beside libcurl's DLL: the C and C++ runtimes
# and winpthread are linked in, so no MinGW DLL has to travel with it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release build ships without symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
