# SPDX-License-Identifier: MIT
# What every cross build shares, included by each target's toolchain file once
# it has set CMAKE_SYSTEM_PROCESSOR, nowstamp_triplet (Debian's compiler
# TRIPLET-g++, its headers and libraries under /usr/TRIPLET) and, for Linux,
# nowstamp_qemu, the qemu-user program that runs what the build makes.
set(nowstamp_compiler ${nowstamp_triplet}-g++)
if(nowstamp_triplet MATCHES "mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  # The POSIX thread model, because GoogleTest needs std::mutex.
  set(nowstamp_compiler ${nowstamp_triplet}-g++-posix)
  set(CMAKE_C_COMPILER ${nowstamp_triplet}-gcc-posix)
  set(CMAKE_RC_COMPILER ${nowstamp_triplet}-windres)
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_C_COMPILER ${nowstamp_triplet}-gcc)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${nowstamp_qemu} CACHE STRING "What runs the programs built")
endif()
find_program(CMAKE_CXX_COMPILER ${nowstamp_compiler})
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "nowstamp: lacks ${nowstamp_compiler}\n(see CONTRIBUTING.md, What you need)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${nowstamp_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
