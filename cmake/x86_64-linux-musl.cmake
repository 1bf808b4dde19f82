# SPDX-License-Identifier: MIT
# The Linux program for x86-64 built against musl, Alpine's C library, with
# this machine's g++ and Debian's musl-dev (its musl-gcc.specs), linked
# statically. The program links no C++ library, so the C++ headers of this
# machine's GCC serve, with the kernel's headers beside musl's, which has
# none of its own. It runs here as it is; the unit tests, which need a C++
# library built for musl, are not built (the musl preset).
find_program(CMAKE_CXX_COMPILER NAMES g++)
set(nowstamp_musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
                OUTPUT_VARIABLE nowstamp_gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
# The kernel's headers alone, not the rest of glibc's that sit beside them.
set(nowstamp_kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
foreach(folder linux asm-generic x86_64-linux-gnu/asm)
  get_filename_component(name ${folder} NAME)
  if(NOT EXISTS ${nowstamp_kernel_headers}/${name})
    file(MAKE_DIRECTORY ${nowstamp_kernel_headers})
    file(CREATE_LINK /usr/include/${folder} ${nowstamp_kernel_headers}/${name} SYMBOLIC)
  endif()
endforeach()
string(JOIN " " CMAKE_CXX_FLAGS_INIT -specs=${nowstamp_musl_specs}
       -isystem /usr/include/c++/${nowstamp_gcc_version}
       -isystem /usr/include/x86_64-linux-gnu/c++/${nowstamp_gcc_version}
       -idirafter ${nowstamp_kernel_headers}
       -include ${CMAKE_CURRENT_LIST_DIR}/x86_64-linux-musl/glibcxx_on_musl.h)
