# Cross build of the programs for 64-bit ARM Linux (Debian's arm64): a
# Raspberry Pi 3, 4 or 5 with a 64-bit system, and other 64-bit ARM boards.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QL_LINUX_TRIPLE aarch64-linux-gnu)
set(QL_QEMU qemu-aarch64)
set(QL_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
