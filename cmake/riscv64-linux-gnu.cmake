# SPDX-License-Identifier: MIT
# Debian's riscv64: 64-bit RISC-V.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(nowstamp_triplet riscv64-linux-gnu)
set(nowstamp_qemu qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
