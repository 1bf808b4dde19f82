// SPDX-License-Identifier: MIT
// Each file is asked where it is as it is opened, never a table of mounts,
// which a mount made meanwhile or another mount namespace makes wrong.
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
#include <optional>

#include "services/file_clock.h"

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

}  // namespace

walked_file open_walked(const char* path, int flags) {
    // Whether openat2 works (Linux 5.6 on, and no seccomp filter refusing
    // it), and whether absolute names still keep to the root's mount.
    static bool walks = true;
    static bool walks_from_root = true;
    const bool absolute = path[0] == '/';
    bool maybe_refused = false;
    if (walks && (walks_from_root || !absolute)) {
        // The kernel sets O_LARGEFILE on a 64-bit system only.
        struct open_how how = {};
        how.flags = static_cast<std::uint64_t>(flags | O_LARGEFILE);
        // EXDEV where the walk crosses a mount; else the file is on its start's.
        how.resolve = RESOLVE_NO_XDEV;
        const long descriptor = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        if (descriptor >= 0) {
            return {static_cast<int>(descriptor),
                    absolute ? walk_start::root : walk_start::current_folder};
        }
        if (errno == ENOSYS) {
            walks = false;
        } else if (errno == EPERM) {
            // A filter's refusal, or the file's own: the open below tells.
            maybe_refused = true;
        } else if (errno == EXDEV) {
            // Most files are off the root's mount, as in a container.
            if (absolute) walks_from_root = false;
        } else {
            return {-1, walk_start::none};
        }
    }
    const int descriptor = open(path, flags);
    if (descriptor >= 0 && maybe_refused) walks = false;
    return {descriptor, walk_start::none};
}

file_clock clock_of(walked_file file) {
    // Each start's answer, so that later names walked from it cost no call.
    static std::optional<file_clock> of_start[3];
    std::optional<file_clock>& known = of_start[static_cast<int>(file.start)];
    if (file.start != walk_start::none && known) return *known;
    struct statfs status;
    if (fstatfs(file.descriptor, &status) != 0) return file_clock::file_system;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    const file_clock clock = std::ranges::find(kernel_dated_magics, type) ==
                                     std::end(kernel_dated_magics)
                                 ? file_clock::file_system
                                 : file_clock::this_machine;
    if (file.start != walk_start::none) known = clock;
    return clock;
}

}  // namespace nowstamp
