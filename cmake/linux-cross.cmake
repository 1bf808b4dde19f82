# SPDX-License-Identifier: MIT
# What every cross build of the Linux program shares, included by the
# toolchain file of each architecture once it has set CMAKE_SYSTEM_PROCESSOR,
# nowstamp_triplet (the GNU triplet of Debian's g++-TRIPLET, whose headers
# and libraries are under /usr/TRIPLET) and nowstamp_qemu, the qemu-user
# program (Debian: qemu-user-static) that runs what the build makes: the
# tests, and any program the build runs.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${nowstamp_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${nowstamp_triplet}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${nowstamp_qemu})

set(CMAKE_FIND_ROOT_PATH /usr/${nowstamp_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
