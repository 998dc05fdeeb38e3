# Cross build of the 64-bit Windows programs with mingw-w64 on Linux.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QL_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian installs the 64-bit loader beside the "wine" wrapper, which only
# adds a warning about a missing 32-bit half.
set(QL_WINE_LOADERS wine64 wine)
set(QL_WINE_ARCH)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
