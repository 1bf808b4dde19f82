# SPDX-License-Identifier: MIT
# The 32-bit Windows console program, with Debian's g++-mingw-w64-i686.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(nowstamp_triplet i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
