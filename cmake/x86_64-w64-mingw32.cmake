# Cross toolchain: 64-bit Windows. The product is the 32-bit build
# (i686-w64-mingw32.cmake); this one exists so that the tests can run under
# 64-bit Wine on machines that cannot run 32-bit code at all.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# ctest runs the .exe files through 64-bit Wine (Debian's wine64).
ostrel_wine_launcher(/usr/lib/wine/wine64 wine64)
