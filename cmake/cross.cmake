# SPDX-License-Identifier: MIT
# The toolchain of every cross row of CMakePresets.json, which gives NOWSTAMP_TRIPLET (Debian's
# TRIPLET-g++, with the target's headers and libraries under /usr/TRIPLET), the processor and
# the emulator that runs what the build makes.
if(NOT NOWSTAMP_TRIPLET)
  message(FATAL_ERROR "nowstamp: cmake/cross.cmake needs -DNOWSTAMP_TRIPLET=TRIPLET")
endif()
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NOWSTAMP_TRIPLET)
set(nowstamp_compiler ${NOWSTAMP_TRIPLET}-g++)
if(NOWSTAMP_TRIPLET MATCHES "mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  # The POSIX thread model, because GoogleTest needs std::mutex.
  set(nowstamp_compiler ${NOWSTAMP_TRIPLET}-g++-posix)
  set(CMAKE_C_COMPILER ${NOWSTAMP_TRIPLET}-gcc-posix)
  set(CMAKE_RC_COMPILER ${NOWSTAMP_TRIPLET}-windres)
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_C_COMPILER ${NOWSTAMP_TRIPLET}-gcc)
endif()
find_program(CMAKE_CXX_COMPILER ${nowstamp_compiler})
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "nowstamp: lacks ${nowstamp_compiler}\n(see CONTRIBUTING.md, What you need)")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${NOWSTAMP_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
