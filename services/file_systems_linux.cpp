// SPDX-License-Identifier: MIT
// Opening a name, and what the run learns of the file systems names lie on:
// whose clock dates their writes, whether a write open copies a file up, a
// server's "now". Each file is asked where it is as it is opened, never a
// table of mounts, which a mount made meanwhile or another mount namespace
// makes wrong.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "services/platform.h"

namespace nowstamp {

namespace {

// File systems whose writes the kernel dates, by the magic number fstatfs
// gives; any other has a clock of its own. Some headers lack the newer ones.
constexpr std::uint32_t kernel_dated_magics[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
    REISERFS_SUPER_MAGIC, NILFS_SUPER_MAGIC, TMPFS_MAGIC, RAMFS_MAGIC, MSDOS_SUPER_MAGIC,
    EXFAT_SUPER_MAGIC, ISOFS_SUPER_MAGIC, UDF_SUPER_MAGIC, SQUASHFS_MAGIC,
    EROFS_SUPER_MAGIC_V1, OVERLAYFS_SUPER_MAGIC, CRAMFS_MAGIC, EFIVARFS_MAGIC,
    PROC_SUPER_MAGIC, SYSFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEVPTS_SUPER_MAGIC, HUGETLBFS_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC,
    PSTOREFS_MAGIC, BPF_FS_MAGIC, BINFMTFS_MAGIC, NSFS_MAGIC, SELINUX_MAGIC,
    MINIX_SUPER_MAGIC, MINIX_SUPER_MAGIC2, MINIX2_SUPER_MAGIC, MINIX2_SUPER_MAGIC2,
    MINIX3_SUPER_MAGIC,
    0x3153464a,  // jfs
    0xca451a4e,  // bcachefs
    0x2fc12fc1,  // zfs
    0x7366746e,  // ntfs3
    0x5346544e,  // ntfs
    0x4244,      // hfs
    0x482b,      // hfsplus
    0x7275,      // romfs
    0x19800202,  // mqueue
    0x62656570,  // configfs
};

// The mount a name's walk began on, where the walk kept to it; each is the
// slot of its file system in the run's memo.
enum class walk_start { none, current_folder, root };

constexpr int read_write = O_RDWR | O_NOCTTY | O_NONBLOCK;
constexpr std::int64_t second = 1000000000;

// statx's id of a file's mount, never given to another mount (Linux 6.8),
// as a device number or an older mount id is; older headers lack both.
constexpr unsigned statx_mount_id_unique = 0x4000;
struct mount_of_file {
    std::uint32_t mask;
    std::uint8_t before_mount_id[140];
    std::uint64_t mount_id;
    std::uint8_t after_mount_id[104];
};
static_assert(sizeof(mount_of_file) == 256 && offsetof(mount_of_file, mount_id) == 0x90);

// What the run has learned of one file system.
struct file_system_facts {
    std::uint64_t mount;  // its mount's unique id; 0 for a start's
    bool known;
    file_clock clock;
    bool copies_up;  // an overlay copies a file up whole on a write open
    bool knows_now;
    std::int64_t server_ahead;  // the server's clock less this machine's steady one, in ns
};

// The slot of none (a file system kept only until the next), the two starts
// of a walk, then mounts by their id, each slot taken again in turn.
constexpr unsigned first_mount_slot = 3, slots = 11;

// Whether openat2 works: Linux 5.6 on, and no seccomp filter refusing it
// with whatever errno it likes. Until one has succeeded a failure may be the
// filter's; once one has, the others' errors are their files'.
enum class walk { untried, works, off };

struct run_memo {
    walk walks = walk::untried;
    int gives_mount_ids = -1;  // whether statx does: -1 until asked
    file_system_facts systems[slots] = {};
    unsigned next_mount = first_mount_slot;
    // For each start, the file system of the last file that would have been
    // walked from it but was not; slots where there was none.
    unsigned unwalked[3] = {slots, slots, slots};
};

// For each start, the folder whose own walk leaves the start's mount, so
// that names under it are not walked: a copy, as long as a path can be. All
// zero at the start, so that the program's file holds none of it.
struct crossing_folders {
    char name[3][PATH_MAX];
    std::size_t length[3];
};

// The run's memo, kept here alone: each answer spares the names after it a call.
run_memo& memo() {
    static run_memo run;
    return run;
}

crossing_folders& crossings() {
    static crossing_folders folders = {};
    return folders;
}

void learn_kind(file_system_facts* facts, int asked, const struct statfs& status) {
    // A file system that cannot be asked is taken to have a clock of its
    // own, whose slower stamp is right everywhere, and to copy up.
    const auto type = asked == 0 ? static_cast<std::uint32_t>(status.f_type) : 0;
    const bool dated = asked == 0 && std::ranges::find(kernel_dated_magics, type) !=
                                         std::end(kernel_dated_magics);
    facts->known = true;
    facts->clock = dated ? file_clock::this_machine : file_clock::file_system;
    facts->copies_up = asked != 0 || type == OVERLAYFS_SUPER_MAGIC;
    facts->knows_now = false;
}

// A start's file system, asked of the start itself before anything is
// opened from it, so that its first name is opened as its kind needs.
const file_system_facts& facts_of_start(walk_start start) {
    file_system_facts& facts = memo().systems[static_cast<int>(start)];
    if (!facts.known) {
        struct statfs status;
        learn_kind(&facts, statfs(start == walk_start::root ? "/" : ".", &status), status);
    }
    return facts;
}

// The unique id of the mount that holds an open file; 0 where the kernel
// gives none.
std::uint64_t mount_of(int descriptor) {
    run_memo& run = memo();
    if (run.gives_mount_ids == 0) return 0;
    mount_of_file found = {};
    const long asked = syscall(SYS_statx, descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                               statx_mount_id_unique, &found);
    // An emulator may pass the mask on without the id.
    const bool given =
        asked == 0 && (found.mask & statx_mount_id_unique) != 0 && found.mount_id != 0;
    if (run.gives_mount_ids < 0) run.gives_mount_ids = given ? 1 : 0;
    return given ? found.mount_id : 0;
}

// The file system of a file opened without a walk, expected on the one in
// slot expected. A server's files are found again by their mount, which
// keeps what the first taught of its "now"; any other file is asked its
// kind, which costs the same call.
unsigned file_system_of(int descriptor, unsigned expected) {
    run_memo& run = memo();
    file_system_facts& asked = run.systems[0];
    const bool by_mount = expected != 0 && expected < slots &&
                          run.systems[expected].clock == file_clock::file_system;
    if (!by_mount) {
        struct statfs status;
        learn_kind(&asked, fstatfs(descriptor, &status), status);
        if (asked.clock == file_clock::this_machine) return 0;
    }
    const std::uint64_t mount = mount_of(descriptor);
    for (unsigned slot = first_mount_slot; mount != 0 && slot < slots; ++slot) {
        if (run.systems[slot].known && run.systems[slot].mount == mount) return slot;
    }
    if (by_mount) {
        struct statfs status;
        learn_kind(&asked, fstatfs(descriptor, &status), status);
    }
    if (mount == 0) return 0;
    const unsigned slot = run.next_mount;
    run.next_mount = slot + 1 < slots ? slot + 1 : first_mount_slot;
    run.systems[slot] = asked;
    run.systems[slot].mount = mount;
    return slot;
}

struct walked_file {
    int descriptor;
    int error;  // errno where descriptor is -1
    walk_start start;  // the mount the walk kept to; none where not walked
};

// Asked after an openat2 failed before any had succeeded. A filter sees the
// call's number and arguments, never the name or flags they point to, so it
// refuses this walk of "/", which nothing else refuses, as it did that one.
bool walk_works() {
    struct open_how how = {};
    how.flags = O_PATH;
    const long probe = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (probe >= 0) close(static_cast<int>(probe));
    return probe >= 0;
}

long walk_to(const char* path, int flags) {
    // EXDEV where the walk crosses a mount; else the file is on its start's.
    struct open_how how = {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_XDEV;
    return syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
}

walked_file open_from(const char* path, int flags, walk_start start) {
    run_memo& run = memo();
    if (start != walk_start::none && run.walks != walk::off) {
        // The kernel sets O_LARGEFILE on a 64-bit system only.
        const long descriptor = walk_to(path, flags | O_LARGEFILE);
        if (descriptor >= 0) {
            run.walks = walk::works;
            return {static_cast<int>(descriptor), 0, start};
        }
        const int reason = errno;
        if (reason == EXDEV) return {-1, EXDEV, start};
        if (run.walks == walk::works || walk_works()) {
            run.walks = walk::works;
            return {-1, reason, start};
        }
        // As a name that crossed: the open is then chosen for no walk.
        run.walks = walk::off;
        return {-1, EXDEV, start};
    }
    const int descriptor = open(path, flags);
    return {descriptor, descriptor < 0 ? errno : 0, walk_start::none};
}

// After a name's walk from start left its mount: the first folder on its
// path whose own walk does, under which later names are opened unwalked.
void note_crossing(const char* path, walk_start start) {
    char* folder = crossings().name[static_cast<int>(start)];
    std::size_t& length = crossings().length[static_cast<int>(start)];
    length = 0;
    for (std::size_t end = 1; end < PATH_MAX - 1 && path[end] != '\0'; ++end) {
        if (path[end] != '/' || path[end - 1] == '/') continue;
        std::memcpy(folder, path, end);
        folder[end] = '\0';
        const long descriptor = walk_to(folder, O_PATH | O_DIRECTORY);
        if (descriptor < 0) {
            if (errno == EXDEV) {
                folder[end] = '/';
                length = end + 1;
            }
            return;
        }
        close(static_cast<int>(descriptor));
    }
}

// Whether path is walked from start: not once walks are off, nor under the
// folder known to leave start's mount.
bool walked_from(const char* path, walk_start start) {
    const crossing_folders& folders = crossings();
    const std::size_t length = folders.length[static_cast<int>(start)];
    return memo().walks != walk::off &&
           (length == 0 || std::strncmp(path, folders.name[static_cast<int>(start)], length) != 0);
}

// Opens path for reading only, then checks the file as the read-write open
// would have: a read lease lets it be read, and an overlay copies nothing up
// for a file it refuses. Setting times needs no write access to the open
// file. The name may have changed hands since any earlier open, so the file
// opened is checked. A lease is only ever on a regular file; for anything
// else, or where the check cannot be made, the lease's open gives EAGAIN and
// any other is made for reading and writing, as it would be without the check.
walked_file open_checked(const char* path, walk_start start, bool past_lease) {
    walked_file opened = open_from(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, start);
    if (opened.descriptor < 0) return opened;
    struct stat status;
    int refusal = 0;
    bool checked = fstat(opened.descriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (checked &&
        faccessat(opened.descriptor, "", R_OK | W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
        // Without faccessat2 (Linux 5.8), or behind a filter older than it
        // (EPERM), the check cannot be made. An immutable file gives EPERM
        // too: only there is asking whether the file exists answered.
        refusal = errno;
        checked = !(refusal == EINVAL || refusal == ENOSYS ||
                    (refusal == EPERM &&
                     faccessat(opened.descriptor, "", F_OK, AT_EMPTY_PATH) != 0));
    }
    if (checked && refusal == 0) return opened;
    close(opened.descriptor);
    if (checked) return {-1, refusal, opened.start};
    if (past_lease) return {-1, EAGAIN, opened.start};
    return open_from(path, read_write, opened.start);
}

}  // namespace

opened_file open_for_stamping(const char* path) {
    // O_NONBLOCK keeps a FIFO or a device from holding up the run, O_NOCTTY a
    // terminal from becoming ours. No O_CLOEXEC: nowstamp runs no program,
    // and musl would spend a fourth call a name making sure of it.
    run_memo& run = memo();
    const walk_start from = path[0] == '/' ? walk_start::root : walk_start::current_folder;
    walk_start start = walked_from(path, from) ? from : walk_start::none;
    walked_file opened;
    for (;;) {
        // Opened without a walk, a name is expected on the last such name's
        // file system; the first is asked by its name, which only ever costs
        // an open for reading more.
        const unsigned unwalked = run.unwalked[static_cast<int>(from)];
        file_system_facts guess = {};
        if (start == walk_start::none && unwalked == slots) {
            struct statfs status;
            learn_kind(&guess, statfs(path, &status), status);
        }
        const file_system_facts& expected = start != walk_start::none ? facts_of_start(start)
                                            : unwalked == slots       ? guess
                                                                      : run.systems[unwalked];
        const bool careful = expected.copies_up;
        opened = careful ? open_checked(path, start, false) : open_from(path, read_write, start);
        if (!careful && opened.error == EAGAIN) opened = open_checked(path, start, true);
        if (opened.error != EXDEV || opened.start == walk_start::none) break;
        if (run.walks != walk::off) note_crossing(path, opened.start);
        start = walk_start::none;
    }
    if (opened.descriptor < 0) {
        return {-1, file_clock::this_machine, static_cast<unsigned long>(opened.error), 0};
    }
    unsigned slot = static_cast<unsigned>(opened.start);
    if (opened.start == walk_start::none) {
        unsigned& unwalked = run.unwalked[static_cast<int>(from)];
        slot = file_system_of(opened.descriptor, unwalked);
        unwalked = slot;
    }
    return {opened.descriptor, run.systems[slot].clock, 0, slot};
}

int file_system_now(native_file file, unsigned file_system, std::int64_t* seconds) {
    // A server's "now", once learned from one file, goes on with this
    // machine's steady clock from the latest moment it can have been read: a
    // lower bound, so no later write looks older. A given time needs
    // ownership, so a caller who may only write is refused before any change.
    // Slot 0 is a file system not kept: it learns nothing for the next file.
    file_system_facts& facts = memo().systems[file_system];
    const bool kept = file_system != 0;
    struct timespec steady;
    if (kept && facts.knows_now) {
        if (clock_gettime(CLOCK_MONOTONIC, &steady) != 0) return -1;
        const std::int64_t now = facts.server_ahead + steady.tv_sec * second + steady.tv_nsec;
        *seconds = now / second - (now % second < 0 ? 1 : 0);
        return 0;
    }
    // Setting "now" needs only write access, setting a given time ownership:
    // a given time (the access time the file has) is tried first, which is
    // refused before anything changes. Not only where the caller is not the
    // owner: a server that squashes root refuses root on root's own file.
    const int descriptor = static_cast<int>(file);
    struct stat status;
    if (fstat(descriptor, &status) != 0) return -1;
    const struct timespec same[2] = {status.st_atim, {0, UTIME_OMIT}};
    if (futimens(descriptor, same) != 0) return -1;
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    struct stat stamped;
    if (futimens(descriptor, now) != 0 || clock_gettime(CLOCK_MONOTONIC, &steady) != 0 ||
        fstat(descriptor, &stamped) != 0) {
        return -1;
    }
    // The whole second, rounded down, also before 1970.
    *seconds = static_cast<std::int64_t>(stamped.st_mtim.tv_sec);
    // Learned where nanoseconds since 1970 hold the server's time.
    if (kept && std::abs(*seconds) < INT64_MAX / second / 2) {
        facts.server_ahead = *seconds * second + stamped.st_mtim.tv_nsec -
                             (steady.tv_sec * second + steady.tv_nsec);
        facts.knows_now = true;
    }
    return 0;
}

}  // namespace nowstamp
