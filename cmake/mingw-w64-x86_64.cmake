# Cross build of the Windows programs with mingw-w64 on Linux.
#
# The "-posix" compilers use the POSIX thread model, the one whose libstdc++
# has std::thread and std::mutex. Everything is linked statically, so each
# .exe imports system DLLs only. Tests run under wine, in a wine prefix of
# the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Debian installs the 64-bit loader beside the "wine" wrapper, which only
# adds a warning about the missing 32-bit half.
find_program(QL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${QL_WINE})
endif()
