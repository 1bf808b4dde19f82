# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 64-bit little-endian MIPS (Debian's
# mips64el) with Debian's g++-mips64el-linux-gnuabi64. qemu-mips64el-static
# (Debian: qemu-user-static) runs what it builds: the tests, and any program
# the build runs.
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(nowstamp_triplet mips64el-linux-gnuabi64)
set(nowstamp_qemu qemu-mips64el-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
