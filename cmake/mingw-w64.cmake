# What both mingw-w64 cross builds of the Windows programs share; each
# toolchain file sets QL_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then
# includes this.
#
# The "-posix" compilers use the POSIX thread model, the one whose libstdc++
# has std::thread and std::mutex. Everything is linked statically, so each
# .exe imports system DLLs only. Tests run under wine, in a wine prefix of
# the build folder's own.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(QL_WINE NAMES ${QL_WINE_LOADERS} HINTS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine ${QL_WINE_ARCH} ${QL_WINE})
endif()
