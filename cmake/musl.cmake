# SPDX-License-Identifier: MIT
# Links the program with Debian's musl-dev of the target's architecture (docs/design.md). Sets
# nowstamp_musl_options, nowstamp_musl_libc (musl's libc.a) and nowstamp_link_options, musl's;
# where that musl is missing, none of them, unless NOWSTAMP_LIBC_REQUIRED stops the tree.
string(REGEX REPLACE "gnu(abi64)?" "musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(lib /usr/lib/${musl_triplet})
set(nowstamp_musl_libc ${lib}/libc.a)
if(NOT musl_triplet MATCHES "musl" OR NOT EXISTS ${nowstamp_musl_libc})
  # Debian's package of the target's architecture: a cross row's, as its triplet names it.
  set(package musl-dev)
  if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -t ${NOWSTAMP_TRIPLET} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(package "musl-dev:${arch}")
    if(NOT arch)
      set(package "the musl-dev of ${NOWSTAMP_TRIPLET}")
    endif()
  endif()
  if(NOWSTAMP_LIBC_REQUIRED)
    message(FATAL_ERROR "nowstamp: lacks ${package}, the C library it links\n"
            "(no ${nowstamp_musl_libc}; see CONTRIBUTING.md, What you need)")
  endif()
  message(STATUS "nowstamp: no musl, so this program links the toolchain's C library; "
          "the released one links musl (Debian: ${package})")
  unset(nowstamp_musl_libc)
  return()
endif()

# Debian's musl-gcc.specs, with a static PIE's start file and link flags and the g++'s own.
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
set(nowstamp_link_options -specs=${CMAKE_BINARY_DIR}/musl.specs)

# No glibc header: the g++'s C++ ones, given the glibc names they use, musl's, GCC's, the kernel's.
set(nowstamp_musl_options -nostdinc "-D__GLIBC_PREREQ(major,minor)=0" -D__locale_t=locale_t)
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
file(MAKE_DIRECTORY ${kernel_headers})
foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(folder MATCHES "/c\\+\\+/")
    list(APPEND nowstamp_musl_options "SHELL:-isystem ${folder}")
  endif()
  foreach(name linux asm asm-generic)
    if(IS_DIRECTORY ${folder}/${name} AND NOT EXISTS ${kernel_headers}/${name})
      file(CREATE_LINK ${folder}/${name} ${kernel_headers}/${name} SYMBOLIC)
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_headers OUTPUT_STRIP_TRAILING_WHITESPACE)
list(APPEND nowstamp_musl_options "SHELL:-isystem /usr/include/${musl_triplet}"
     "SHELL:-isystem ${gcc_headers}" "SHELL:-idirafter ${kernel_headers}")
