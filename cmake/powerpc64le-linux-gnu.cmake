# SPDX-License-Identifier: MIT
# Cross-building the Linux program for 64-bit little-endian POWER (Debian's
# ppc64el) with Debian's g++-powerpc64le-linux-gnu. qemu-ppc64le-static
# (Debian: qemu-user-static) runs what it builds: the tests, and any program
# the build runs.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(nowstamp_triplet powerpc64le-linux-gnu)
set(nowstamp_qemu qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
