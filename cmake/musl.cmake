# SPDX-License-Identifier: MIT
# The released Linux program links Debian's musl statically: musl-dev of the
# target's architecture (multi-arch: musl-dev:arm64, musl-dev:i386, ...) with
# the toolchain's own g++, whose GNU triplet names musl's folders. The program
# links no C++ library, so the g++'s C++ headers serve, read after
# glibcxx_on_musl.h, before musl's, with the kernel's headers after them all
# (musl has none of its own). The link goes as Debian's musl-gcc.specs has
# it, but for the start files of a static PIE (rcrt1.o), which that lacks,
# the g++'s own linker flags, which that drops, and a static PIE's, which
# GCC's for ARM and MIPS lack: so armhf too gets a static PIE, which Debian's
# glibc for it (no rcrt1.o) could not give. Only the program is built
# so: the unit tests, which need a C++ library built for musl, link the same
# sources against the toolchain's C library. musl's headers have no checked
# string calls, so _FORTIFY_SOURCE does nothing here; the sanitized and
# fuzzing builds stand in for it. Sets nowstamp_musl_options (to compile the
# program), nowstamp_musl_link_options and nowstamp_musl_libc, musl's libc.a.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "gnu(abi64)?" "musl" musl_triplet "${triplet}")
string(REGEX REPLACE "^i686-" "i386-" musl_triplet "${musl_triplet}")
set(lib /usr/lib/${musl_triplet})
set(nowstamp_musl_libc ${lib}/libc.a)
if(NOT EXISTS ${nowstamp_musl_libc})
  message(FATAL_ERROR "nowstamp: no musl for ${triplet}: ${nowstamp_musl_libc} is missing "
          "(Debian: musl-dev of this architecture, for example musl-dev:arm64)")
endif()

file(WRITE ${CMAKE_BINARY_DIR}/musl.specs "*link_libgcc:
-L${lib} -L .%s

*libgcc:
libgcc.a%s %:if-exists(libgcc_eh.a%s)

*startfile:
%{static-pie:${lib}/rcrt1.o;:${lib}/Scrt1.o} ${lib}/crti.o crtbeginS.o%s

*endfile:
crtendS.o%s ${lib}/crtn.o

%rename link old_link
*link:
%(old_link) -nostdlib %{static-pie:-static -pie --no-dynamic-linker -z text}
")
set(nowstamp_musl_link_options -specs=${CMAKE_BINARY_DIR}/musl.specs)

# The g++'s C++ headers, and the kernel's alone, not the rest of glibc's that
# sit beside them, as the g++ finds them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search)
string(REGEX REPLACE ".*search starts here:\n(.*)End of search list.*" "\\1" search "${search}")
string(REGEX REPLACE "[ \n]+" ";" search "${search}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
set(nowstamp_musl_options -nostdinc "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/glibcxx_on_musl.h")
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${kernel_headers})
foreach(folder IN LISTS search)
  if(folder MATCHES "/c\\+\\+/")
    list(APPEND nowstamp_musl_options "SHELL:-isystem ${folder}")
  endif()
  foreach(name linux asm asm-generic)
    if(IS_DIRECTORY ${folder}/${name} AND NOT EXISTS ${kernel_headers}/${name})
      file(CREATE_LINK ${folder}/${name} ${kernel_headers}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
list(APPEND nowstamp_musl_options "SHELL:-isystem /usr/include/${musl_triplet}"
     "SHELL:-isystem ${gcc_headers}" "SHELL:-idirafter ${kernel_headers}")
