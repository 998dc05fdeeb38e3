# Cross build of the programs for 32-bit ARM Linux with hardware floating
# point (Debian's armhf, ARMv7 and later): a Raspberry Pi 2, 3, 4, 5 or
# Zero 2 with a 32-bit system, and other 32-bit ARM boards. Not the ARMv6
# ones (the first Pi, the Pi Zero): the C++ run time linked in is ARMv7
# code.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QL_LINUX_TRIPLE arm-linux-gnueabihf)
set(QL_QEMU qemu-arm)
set(QL_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
