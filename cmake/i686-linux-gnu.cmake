# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 32-bit x86 (Debian's i386) with
# Debian's g++-i686-linux-gnu. qemu-i386-static (Debian: qemu-user-static)
# runs what it builds: the tests, and any program the build runs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(nowstamp_triplet i686-linux-gnu)
set(nowstamp_qemu qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
