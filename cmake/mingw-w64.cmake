# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix).
#
# The -posix variant of the compiler is the one whose libstdc++ has
# std::thread and std::mutex (over winpthreads); the -win32 variant lacks them.
# Libraries the program links (libcurl with Schannel, libsodium, GoogleTest)
# are cross-built by scripts/build-windows into FERROWICK_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERROWICK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERROWICK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERROWICK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FERROWICK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${FERROWICK_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${FERROWICK_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT FERROWICK_WINDOWS_PREFIX)
  if(DEFINED ENV{FERROWICK_WINDOWS_PREFIX})
    set(FERROWICK_WINDOWS_PREFIX "$ENV{FERROWICK_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{FERROWICK_WINDOWS_CACHE})
    set(FERROWICK_WINDOWS_PREFIX "$ENV{FERROWICK_WINDOWS_CACHE}/prefix")
  else()
    set(FERROWICK_WINDOWS_PREFIX "$ENV{HOME}/.cache/ferrowick-windows/prefix")
  endif()
endif()
set(FERROWICK_WINDOWS_PREFIX "${FERROWICK_WINDOWS_PREFIX}" CACHE PATH
    "Prefix holding the cross-built libraries (scripts/build-windows fills it)")
# try_compile projects see only the cache entries listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERROWICK_WINDOWS_PREFIX)

# Headers and libraries come from MinGW's sysroot and our prefix only, never
# from the build machine's /usr; programs (pkg-config, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FERROWICK_MINGW_TRIPLET} "${FERROWICK_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${FERROWICK_WINDOWS_PREFIX}")

# pkg-config must read the prefix's .pc files and nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${FERROWICK_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
