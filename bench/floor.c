// SPDX-License-Identifier: MIT
/*
 * The floor: what stamping a list of names costs at the least. For each name
 * it opens the file for reading and writing, sets both times from the clock,
 * and closes it; nothing else, not even a report of failures. No O_CLOEXEC,
 * as nowstamp has none: musl's open() follows it with an fcntl each time.
 *
 * Built with one of these, it makes the calls nowstamp needs for a name
 * elsewhere than its start's file system, and no more:
 *   -DFLOOR_FSTATFS  an fstatfs after the open: a name across a mount;
 *   -DFLOOR_STATX    a statx of the mount's id, which asks the server
 *                    nothing, after the open: a file server's name across one;
 *   -DFLOOR_OVERLAY  an open for reading, then fstat and faccessat2 for read
 *                    and write access: a name on an overlay, which an open
 *                    for writing would copy up before the stamp could fail.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

// The unique mount id of Linux 6.8, which older headers lack.
#define FLOOR_STATX_MNT_ID_UNIQUE 0x4000

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
#if defined(FLOOR_OVERLAY)
        int fd = open(argv[i], O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        // By number, as nowstamp makes them: glibc's fstat() is a newfstatat,
        // and a C library's faccessat() may stand in for faccessat2 with calls of its own.
        struct stat status;
        syscall(SYS_fstat, fd, &status);
        syscall(SYS_faccessat2, fd, "", R_OK | W_OK, AT_EMPTY_PATH | AT_EACCESS);
#else
        int fd = open(argv[i], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
#endif
#if defined(FLOOR_FSTATFS)
        struct statfs file_system;
        fstatfs(fd, &file_system);
#elif defined(FLOOR_STATX)
        struct statx mount;
        syscall(SYS_statx, fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                FLOOR_STATX_MNT_ID_UNIQUE, &mount);
#endif
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        struct timespec times[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
        futimens(fd, times);
        close(fd);
    }
    return 0;
}
