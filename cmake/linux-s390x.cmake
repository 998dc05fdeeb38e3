# Cross build of the programs for big-endian 64-bit Linux (Debian's s390x).
# No package is made for it: its tests show that no byte the tools read or
# write depends on the host's byte order.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QL_LINUX_TRIPLE s390x-linux-gnu)
set(QL_QEMU qemu-s390x)
set(QL_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
