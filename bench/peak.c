// SPDX-License-Identifier: MIT
/*
 * peak PROGRAM [ARGUMENTS...]: runs the program and prints, in KiB, its own
 * peak resident set, VmHWM read from /proc at its exit. GNU time reports the
 * most the child ever held, and before its exec the child was a fork of time
 * itself; a new image gets a new memory map, and with it a high-water mark of
 * its own, so this one counts the program, its arguments and nothing before.
 * Exits with the program's status; 125 where it could not be measured.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static long high_water_kib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *status = fopen(path, "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(status);
    return kib;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: peak PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 125;
    }
    if (pid == 0) {
        // Stopped until the parent has asked for the exit stop, so that even
        // a program that ends at once is stopped before its memory goes.
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        raise(SIGSTOP);
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        fprintf(stderr, "peak: the child never stopped\n");
        return 125;
    }
    // The exec stop as an event, not the SIGTRAP an untraced-for exec sends.
    ptrace(PTRACE_SETOPTIONS, pid, 0,
           PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, 0, 0);
    int executed = 0;
    long kib = -1;
    for (;;) {
        if (waitpid(pid, &status, 0) != pid) {
            perror("waitpid");
            return 125;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int deliver = 0;
        if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8))
            executed = 1;
        else if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8))
            kib = executed ? high_water_kib(pid) : -1;
        else
            deliver = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, 0, deliver);
    }
    if (!executed || kib < 0) {
        fprintf(stderr, "peak: %s was not measured\n", argv[1]);
        return 125;
    }
    printf("%ld\n", kib);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
