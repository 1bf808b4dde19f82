// SPDX-License-Identifier: MIT
/*
 * launch LIST PROGRAM [ARGUMENTS...]: execs the program with its arguments
 * and then the names of LIST, one a line. hyperfine takes each command as one
 * argument, which the kernel limits to 128 KiB, too little for 20,000
 * absolute names; this puts them in the program's own argument vector, at the
 * cost of one exec more, the same for every command timed through it.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: launch LIST PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    int fd = open(argv[1], O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        perror(argv[1]);
        return 125;
    }
    char *text = malloc(status.st_size + 1);
    size_t length = 0;
    while (text && length < (size_t)status.st_size) {
        ssize_t got = read(fd, text + length, status.st_size - length);
        if (got <= 0)
            break;
        length += got;
    }
    if (!text || length != (size_t)status.st_size) {
        fprintf(stderr, "launch: %s could not be read\n", argv[1]);
        return 125;
    }
    close(fd);
    text[length] = '\n';
    size_t names = 0;
    for (size_t i = 0; i < length; ++i)
        names += text[i] == '\n';
    if (length && text[length - 1] != '\n')
        ++names;
    size_t given = argc - 2;
    char **vector = malloc((given + names + 1) * sizeof *vector);
    if (!vector) {
        fprintf(stderr, "launch: out of memory\n");
        return 125;
    }
    memcpy(vector, argv + 2, given * sizeof *vector);
    size_t count = given;
    for (char *name = text; name < text + length;) {
        char *end = memchr(name, '\n', text + length + 1 - name);
        *end = '\0';
        vector[count++] = name;
        name = end + 1;
    }
    vector[count] = NULL;
    execvp(vector[0], vector);
    perror(vector[0]);
    return 127;
}
