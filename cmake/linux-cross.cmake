# What the cross builds for other Linux machines share; each toolchain file
# sets QL_LINUX_TRIPLE, CMAKE_SYSTEM_PROCESSOR, QL_QEMU and QL_DEBIAN_ARCH,
# then includes this.
#
# Debian's cross compilers (g++-<triple>) build against the target's C
# library in /usr/<triple>. The programs and their tests run under
# qemu-user, which takes the target's dynamic loader and libraries from
# there too (-L): each test program and every tool a test starts
# (tests/support/posix_host.cc starts them through the same emulator).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QL_LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QL_LINUX_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QL_LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QL_QEMU_PROGRAM NAMES ${QL_QEMU} NO_CMAKE_FIND_ROOT_PATH)
if(QL_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QL_QEMU_PROGRAM} -L /usr/${QL_LINUX_TRIPLE})
endif()
