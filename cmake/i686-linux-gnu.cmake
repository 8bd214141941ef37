# Toolchain: 32-bit Linux (g++ -m32, Debian's g++-multilib). Not a delivered
# build: it runs the code that the Windows programs share with Linux as
# 32-bit code on any machine, natively where the kernel runs 32-bit programs,
# else under qemu-i386 (Debian's qemu-user, user-mode emulation). The top
# CMakeLists.txt gives every target 64-bit file offsets and time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Libraries and packages of the 64-bit system do not fit: GoogleTest is
# built from its sources and libbz2 from bzip2's (BZIP2_SRC_DIR), as in
# the Windows build.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)

# ctest starts the test programs through qemu-i386 where the kernel does not
# run 32-bit programs. A probe decides: a tiny 32-bit program, compiled and
# started once at configure time. -DCMAKE_CROSSCOMPILING_EMULATOR=... (empty:
# none) overrides it. CMake's own test builds (try_compile) run nothing.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND NOT in_try_compile)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/i386-probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
  execute_process(COMMAND gcc -m32 ${probe_dir}/probe.c -o ${probe_dir}/probe
                  RESULT_VARIABLE probe_built OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_built EQUAL 0)
    message(FATAL_ERROR "gcc -m32 cannot build a 32-bit program: install g++-multilib")
  endif()
  execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE probe_ran OUTPUT_QUIET ERROR_QUIET)
  if(probe_ran EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR "" CACHE STRING "Runs the 32-bit test programs (empty: natively)")
  else()
    find_program(QEMU_I386 qemu-i386)
    if(NOT QEMU_I386)
      message(FATAL_ERROR "this machine does not run 32-bit programs and qemu-i386 is missing: install qemu-user")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386} CACHE STRING "Runs the 32-bit test programs (empty: natively)")
  endif()
endif()
