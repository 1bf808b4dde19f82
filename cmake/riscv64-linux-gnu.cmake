# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 64-bit RISC-V (Debian's riscv64) with
# Debian's g++-riscv64-linux-gnu. qemu-riscv64-static (Debian:
# qemu-user-static) runs what it builds: the tests, and any program the build
# runs.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(nowstamp_triplet riscv64-linux-gnu)
set(nowstamp_qemu qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
