// SPDX-License-Identifier: MIT
/*
 * The limit on start-up: a static PIE with no C library at all, which for
 * each name opens the file for reading and writing, sets both times to the
 * kernel's now and closes it, in raw system calls. Built with -nostdlib
 * -ffreestanding; nothing in it needs relocating, so it starts at _start
 * with nothing to do before the first name. x86-64 only.
 */
#if !defined(__x86_64__)
#error "libc_free.c makes x86-64 system calls"
#endif

enum { sys_close = 3, sys_exit_group = 231, sys_openat = 257, sys_utimensat = 280 };
enum { at_fdcwd = -100, o_rdwr = 02, o_noctty = 0400, o_nonblock = 04000 };
#define UTIME_NOW ((1l << 30) - 1l)

static long system_call(long number, long a, long b, long c, long d)
{
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}

// Called from _start with the stack as the kernel left it: argc, then argv.
__attribute__((used)) static void stamp_names(long *stack)
{
    long argc = stack[0];
    char **argv = (char **)(stack + 1);
    static const long now[4] = {0, UTIME_NOW, 0, UTIME_NOW};
    for (long i = 1; i < argc; ++i) {
        long fd = system_call(sys_openat, at_fdcwd, (long)argv[i],
                              o_rdwr | o_noctty | o_nonblock, 0);
        if (fd < 0)
            continue;
        system_call(sys_utimensat, fd, 0, (long)now, 0);
        system_call(sys_close, fd, 0, 0, 0);
    }
    system_call(sys_exit_group, 0, 0, 0, 0);
    __builtin_unreachable();
}

__asm__(".globl _start\n"
        "_start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call stamp_names\n");
