// SPDX-License-Identifier: MIT
// Whose clock dates a file's writes on Linux. The kernel dates them with this
// machine's clock on a disk or in memory; a network file system's server, or
// a FUSE daemon, dates them with its own. Each file is asked where it is, as
// it is opened, never a table of mounts, which a mount made during the run
// or another mount namespace makes wrong. Telling the two apart must not cost
// the common case anything: a name is opened with RESOLVE_NO_XDEV, so the
// kernel's own walk of it fails with EXDEV where it crosses a mount (a mount
// below the start, a symbolic link into another, /proc/PID/root, a bind
// mount), and otherwise the file is on the mount the walk began on: the
// current folder's for a relative name, the root's for an absolute one. Each
// of those is asked its kind once, with one fstatfs of the first file opened
// on it. Any other file is opened as ever and asked with fstatfs.
#include "services/mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace nowstamp {

namespace {

// File systems whose writes the kernel dates: disks, memory, and its own, by
// the magic number fstatfs gives. Any other, and any not known here, has a
// clock of its own. Some headers lack the newer ones.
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

bool says_own_clock(int descriptor, bool* own_clock) {
    struct statfs status;
    if (fstatfs(descriptor, &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    *own_clock = std::ranges::find(kernel_dated_magics, type) == std::end(kernel_dated_magics);
    return true;
}

// A mount a walk starts on: whether names are still walked from it, and
// its kind once a file on it has been asked.
enum class kind { unknown, kernel_dated, own_clock };
struct start {
    bool walked = true;
    kind clock = kind::unknown;
};
start current_folder;
start root_folder;

// Whether the kernel walks names for us: openat2 came with Linux 5.6, and a
// seccomp filter may refuse it with any errno it likes. Until one openat2
// has succeeded, a failure may be the filter's; once one has, the errors of
// the others are their files'.
enum class walk { untried, works, off };
walk walks = walk::untried;

// Whether openat2 works at all, asked after one failed before any had
// succeeded. A filter sees the call's number and arguments, never the name
// or the flags they point to, so it refuses this walk of "/", which nothing
// else refuses, as it refused that one. errno is kept.
bool walk_works() {
    const int reason = errno;
    struct open_how how = {};
    how.flags = O_PATH;
    const long probe = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (probe >= 0) close(static_cast<int>(probe));
    errno = reason;
    return probe >= 0;
}

// The latest descriptor opened, and the mount its walk kept to, if it did.
int opened = -1;
start* opened_on = nullptr;

}  // namespace

int open_file(const char* path, int flags) {
    opened = -1;
    opened_on = nullptr;
    start* from = path[0] == '/' ? &root_folder : &current_folder;
    if (walks != walk::off && from->walked) {
        // The kernel sets O_LARGEFILE on a 64-bit system only; a 32-bit
        // program's open sets it itself.
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(flags | O_LARGEFILE);
        how.resolve = RESOLVE_NO_XDEV;
        const long descriptor = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        if (descriptor >= 0) {
            walks = walk::works;
            opened = static_cast<int>(descriptor);
            opened_on = from;
            return opened;
        }
        if (errno == EXDEV) {
            // An absolute name leaves the root's mount where most files
            // are elsewhere, as in a container: later ones are not walked.
            if (from == &root_folder) from->walked = false;
        } else if (walks == walk::works || walk_works()) {
            walks = walk::works;
            return -1;
        } else {
            walks = walk::off;
        }
    }
    return open(path, flags);
}

bool file_system_has_own_clock(int descriptor) {
    start* on = descriptor == opened ? opened_on : nullptr;
    if (on != nullptr && on->clock != kind::unknown) return on->clock == kind::own_clock;
    bool own_clock = true;
    if (says_own_clock(descriptor, &own_clock) && on != nullptr) {
        on->clock = own_clock ? kind::own_clock : kind::kernel_dated;
    }
    return own_clock;
}

}  // namespace nowstamp
