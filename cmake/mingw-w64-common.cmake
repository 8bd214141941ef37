# What both Windows cross toolchains share (Debian's mingw-w64, posix thread
# model); the including file sets TOOLCHAIN_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants, named explicitly: the unsuffixed names follow
# update-alternatives and may point at -win32 (no std::thread in GCC 12).
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/${TOOLCHAIN_PREFIX}-ar)
set(CMAKE_RANLIB       /usr/bin/${TOOLCHAIN_PREFIX}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained .exe files: no libgcc / libstdc++ / libwinpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
