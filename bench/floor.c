// SPDX-License-Identifier: MIT
/*
 * The floor: what stamping a list of names costs at the least. For each name
 * it opens the file for reading and writing, sets both times from the clock,
 * and closes it; nothing else, not even a report of failures. No O_CLOEXEC,
 * as nowstamp has none: musl's open() follows it with an fcntl each time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        struct timespec times[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
        futimens(fd, times);
        close(fd);
    }
    return 0;
}
