# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 64-bit ARM with Debian's
# g++-aarch64-linux-gnu. qemu-aarch64-static (Debian: qemu-user-static) runs
# what it builds: the tests, and any program the build runs.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(nowstamp_triplet aarch64-linux-gnu)
set(nowstamp_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
