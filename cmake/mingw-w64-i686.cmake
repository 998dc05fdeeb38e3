# Cross build of the 32-bit Windows programs with mingw-w64 on Linux: the
# ones for 32-bit Windows, where a board still runs its DOS programs.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QL_MINGW_TRIPLE i686-w64-mingw32)
# Wine's 32-bit loader (Debian's wine32) in a prefix of its own that is
# 32-bit Windows through and through, as the machines these programs are
# for.
set(QL_WINE_LOADERS wine)
set(QL_WINE_ARCH WINEARCH=win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
