// SPDX-License-Identifier: MIT
// Read before anything else in the musl build. The C++ headers borrowed
// from this machine's GCC are configured for glibc: they ask which glibc
// they are on (none, here) and name glibc's locale type, which is musl's
// locale_t under another name.
#pragma once
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
#ifdef __cplusplus
extern "C" {
#endif
struct __locale_struct;
typedef struct __locale_struct* __locale_t;
#ifdef __cplusplus
}
#endif
