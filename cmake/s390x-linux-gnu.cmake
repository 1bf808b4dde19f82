# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 64-bit IBM Z, which is big-endian
# (Debian's s390x) with Debian's g++-s390x-linux-gnu. qemu-s390x-static
# (Debian: qemu-user-static) runs what it builds: the tests, and any program
# the build runs.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(nowstamp_triplet s390x-linux-gnu)
set(nowstamp_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
