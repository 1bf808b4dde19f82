// SPDX-License-Identifier: MIT
// Test helper: runs a command under a seccomp filter, as a container's
// profile or a service's SystemCallFilter= would, with each system call
// named refused with an errno or the process killed.
//
//     seccomp_run RULE... -- COMMAND [ARGUMENT...]
//
// A rule is CALL=ERRNO (a number), CALL=kill, or either with @N after it,
// which acts only where the call's first argument is N (a descriptor, or
// the folder descriptor of the *at calls). A call this machine lacks is
// passed over, so that one rule can name every call a C library may use.
#include <errno.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The header the linker maps with the program: the kernel names a call's ABI
// by its machine, word size and byte order (x32 and MIPS n32 aside).
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

unsigned this_arch() {
    const auto& ident = __ehdr_start.e_ident;
    return __ehdr_start.e_machine | (ident[EI_CLASS] == ELFCLASS64 ? __AUDIT_ARCH_64BIT : 0) |
           (ident[EI_DATA] == ELFDATA2LSB ? __AUDIT_ARCH_LE : 0);
}

struct call {
    const char* name;
    long number;
};

// The calls the tries refuse, under every name a C library may give them.
const call calls[] = {
#ifdef SYS_openat2
    {"openat2", SYS_openat2},
#endif
#ifdef SYS_faccessat2
    {"faccessat2", SYS_faccessat2},
#endif
#ifdef SYS_fstat
    {"fstat", SYS_fstat},
#endif
#ifdef SYS_fstat64
    {"fstat64", SYS_fstat64},
#endif
#ifdef SYS_newfstatat
    {"newfstatat", SYS_newfstatat},
#endif
#ifdef SYS_fstatat64
    {"fstatat64", SYS_fstatat64},
#endif
#ifdef SYS_statx
    {"statx", SYS_statx},
#endif
#ifdef SYS_utimensat
    {"utimensat", SYS_utimensat},
#endif
    {"", -1},
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: seccomp_run CALL=ERRNO|kill[@ARG0]... -- COMMAND...\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using filter = struct sock_filter;
    std::vector<filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch(), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    int next = 1;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; ++next) {
        const std::string rule = argv[next];
        const auto equals = rule.find('=');
        if (equals == std::string::npos) usage();
        const std::string name = rule.substr(0, equals);
        std::string action = rule.substr(equals + 1);
        bool on_argument = false;
        unsigned long argument = 0;
        if (const auto at = action.find('@'); at != std::string::npos) {
            on_argument = true;
            argument = std::strtoul(action.c_str() + at + 1, nullptr, 10);
            action.resize(at);
        }
        const unsigned result = action == "kill"
            ? SECCOMP_RET_KILL_PROCESS
            : SECCOMP_RET_ERRNO | (std::strtoul(action.c_str(), nullptr, 10) & SECCOMP_RET_DATA);
        const call* found = calls;
        while (found->number >= 0 && name != found->name) ++found;
        if (found->number < 0) continue;
        // Load the call's number; on a match, check the argument (its low
        // 32 bits) where the rule names one, then act.
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        if (on_argument) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                       static_cast<unsigned>(found->number), 0, 3));
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                       offsetof(struct seccomp_data, args[0])));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                       static_cast<unsigned>(argument), 0, 1));
        } else {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K,
                                       static_cast<unsigned>(found->number), 0, 1));
        }
        program.push_back(BPF_STMT(BPF_RET | BPF_K, result));
    }
    if (next + 1 >= argc) usage();
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog installed = {static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &installed) != 0) {
        std::perror("seccomp_run: the filter could not be set");
        return 2;
    }
    execvp(argv[next + 1], argv + next + 1);
    std::perror(argv[next + 1]);
    return 127;
}
