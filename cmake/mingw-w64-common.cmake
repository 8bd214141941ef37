# What both Windows cross toolchains share (Debian's mingw-w64, posix thread
# model); the including file sets TOOLCHAIN_PREFIX first, and names the Wine
# loader that runs its programs with ostrel_wine_launcher().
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

# ctest starts each test program through a Wine loader. The loaders are
# named by their files: /usr/bin/wine comes with a package that is not
# installed, and picks the 32-bit loader whenever it is there, even where the
# kernel cannot start it. A loader that is missing fails configuring here,
# with the package that provides it, instead of failing ctest at its first
# test. -DCMAKE_CROSSCOMPILING_EMULATOR=<loader> overrides the choice (a
# name is looked up on PATH); it is checked the same way. CMake's own test
# builds (try_compile) run nothing and skip the check.
function(ostrel_wine_launcher loader package)
  get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(in_try_compile)
    return()
  endif()
  if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${loader} CACHE STRING
        "Wine loader that runs this build's test programs")
  endif()
  set(chosen "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(NOT IS_ABSOLUTE "${chosen}")
    find_program(found NAMES "${chosen}" NO_CACHE)
    if(found)
      set(chosen "${found}")
    endif()
  endif()
  if(NOT IS_ABSOLUTE "${chosen}" OR NOT EXISTS "${chosen}" OR IS_DIRECTORY "${chosen}")
    message(FATAL_ERROR "The Wine loader that runs the tests of this build is missing: "
            "'${CMAKE_CROSSCOMPILING_EMULATOR}'. Install ${package} "
            "(scripts/install-wintools.sh), or name another loader with "
            "-DCMAKE_CROSSCOMPILING_EMULATOR=<path>.")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${chosen}" CACHE STRING
      "Wine loader that runs this build's test programs" FORCE)
endfunction()
