// SPDX-License-Identifier: MIT
// Whose clock dates a file's writes on Linux. The kernel dates them with this
// machine's clock on a disk or in memory; a network file system's server, or
// a FUSE daemon, dates them with its own. Telling the two apart must not
// cost the common case anything. Reading the mount table costs more than a
// whole stamp (tens of microseconds, even for twenty mounts), so the first
// file opened is asked alone, with one fstatfs, and the table is read once,
// at the second; where it lists only file systems of the kernel's, no later
// file is asked about at all. Otherwise each file's device is looked up in
// it. Every table is of fixed size, so no name costs an allocation.
#include "services/mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace nowstamp {

namespace {

// File systems whose writes the kernel dates: disks, memory, and its own.
// Any other type, and any type not known here, has a clock of its own.
constexpr const char* kernel_dated_types[] = {
    "ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs", "nilfs2", "bcachefs",
    "zfs", "tmpfs", "ramfs", "vfat", "msdos", "exfat", "ntfs3", "ntfs", "hfs", "hfsplus",
    "udf", "iso9660", "squashfs", "erofs", "overlay", "minix", "cramfs", "romfs", "efivarfs",
    "proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "mqueue", "hugetlbfs",
    "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "binfmt_misc",
    "fusectl", "rpc_pipefs", "nfsd", "nsfs", "selinuxfs",
};

// The same file systems by the magic number fstatfs gives, for a device the
// mount table does not list. Some headers lack the newer ones.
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

// A device and whether its file system dates writes with its own clock.
struct device_clock {
    dev_t device;
    bool own_clock;
};

// Far more mounts than a machine usually has; a table longer than this is
// treated as one that cannot be read.
constexpr int most_mounts = 1024;
device_clock mounts[most_mounts];
int mount_count = 0;

// Devices the mount table did not list, as a file reached through another
// mount namespace is on, each asked once with fstatfs.
constexpr int most_unlisted = 64;
device_clock unlisted[most_unlisted];
int unlisted_count = 0;

// Before the first file, no file has been asked about; after it, the table
// is still to be read.
enum class mount_table { first_file, unread, kernel_dated_only, listed, unreadable };
mount_table table = mount_table::first_file;

bool is_kernel_dated_type(const char* type, std::size_t length) {
    return std::ranges::any_of(kernel_dated_types, [&](const char* known) {
        return std::strlen(known) == length && std::memcmp(known, type, length) == 0;
    });
}

// Reads one line of /proc/self/mountinfo at a time, a byte at a time, so a
// line may end in any read. The fields are split by single spaces (a space
// in a path is written \040): the third is the device, major:minor, and the
// type follows the lone "-" that ends the optional fields.
struct line_reader {
    int field = 0;
    std::size_t field_length = 0;
    bool dash = false;
    int type_field = -1;
    unsigned major = 0;
    unsigned minor = 0;
    bool in_minor = false;
    char type[32] = {};
    std::size_t type_length = 0;
};

// Ends a line; returns 0, or -1 when the table is full.
int end_line(line_reader* line, bool* changing, bool* own_clocks) {
    if (line->type_field >= 0 && line->field > line->type_field) {
        if (mount_count == most_mounts) return -1;
        // A longer name than the buffer holds is no type of the kernel's.
        const bool kernel_dated = line->type_length < sizeof line->type &&
                                  is_kernel_dated_type(line->type, line->type_length);
        // An automount can bring in a file system of any kind during the run.
        if (line->type_length == 6 && std::memcmp(line->type, "autofs", 6) == 0) {
            *changing = true;
        } else if (!kernel_dated) {
            *own_clocks = true;
        }
        mounts[mount_count++] = {makedev(line->major, line->minor), !kernel_dated};
    }
    *line = line_reader{};
    return 0;
}

void take_byte(line_reader* line, char byte) {
    if (byte == ' ') {
        if (line->type_field < 0 && line->field >= 6 && line->dash) {
            line->type_field = line->field + 1;
        }
        ++line->field;
        line->field_length = 0;
        line->dash = false;
        return;
    }
    line->dash = line->field_length == 0 && byte == '-';
    ++line->field_length;
    if (line->field == 2) {
        if (byte == ':') {
            line->in_minor = true;
        } else if (byte >= '0' && byte <= '9') {
            unsigned& number = line->in_minor ? line->minor : line->major;
            number = number * 10 + static_cast<unsigned>(byte - '0');
        }
    } else if (line->field == line->type_field) {
        if (line->type_length < sizeof line->type) line->type[line->type_length] = byte;
        ++line->type_length;
    }
}

mount_table read_mount_table() {
    mount_count = 0;
    int file = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (file < 0) return mount_table::unreadable;
    line_reader line;
    bool changing = false;
    bool own_clocks = false;
    bool read_whole = false;
    bool full = false;
    char bytes[4096];
    while (!full) {
        ssize_t got = read(file, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            read_whole = got == 0;
            break;
        }
        for (ssize_t i = 0; i < got && !full; ++i) {
            if (bytes[i] == '\n') {
                full = end_line(&line, &changing, &own_clocks) != 0;
            } else {
                take_byte(&line, bytes[i]);
            }
        }
    }
    close(file);
    if (!read_whole || mount_count == 0) return mount_table::unreadable;
    return changing || own_clocks ? mount_table::listed : mount_table::kernel_dated_only;
}

const device_clock* find(const device_clock* devices, int count, dev_t device) {
    for (int i = 0; i < count; ++i) {
        if (devices[i].device == device) return &devices[i];
    }
    return nullptr;
}

// Asks the file system itself. One that cannot tell is given the slower
// stamp, which is right on every file system.
bool file_system_says_own_clock(int descriptor) {
    struct statfs status;
    if (fstatfs(descriptor, &status) != 0) return true;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return std::ranges::find(kernel_dated_magics, type) == std::end(kernel_dated_magics);
}

// The same, for a device the table did not list, which is then asked no more.
bool asked_has_own_clock(int descriptor, dev_t device) {
    const bool own_clock = file_system_says_own_clock(descriptor);
    if (unlisted_count < most_unlisted) unlisted[unlisted_count++] = {device, own_clock};
    return own_clock;
}

bool device_has_own_clock(int descriptor, dev_t device) {
    if (table == mount_table::listed) {
        if (const device_clock* found = find(mounts, mount_count, device)) {
            return found->own_clock;
        }
    }
    if (const device_clock* found = find(unlisted, unlisted_count, device)) {
        return found->own_clock;
    }
    if (table == mount_table::listed) {
        // A mount made since the table was read, as an automount's: read it
        // again, once for this device, since afterwards it is listed or
        // asked about.
        if (read_mount_table() == mount_table::unreadable) {
            table = mount_table::unreadable;
        } else if (const device_clock* found = find(mounts, mount_count, device)) {
            return found->own_clock;
        }
    }
    return asked_has_own_clock(descriptor, device);
}

}  // namespace

int file_system_has_own_clock(int descriptor, struct stat* status, bool* own_clock) {
    if (table == mount_table::first_file) {
        // A run of one name, the most common, never pays for the table.
        table = mount_table::unread;
        *own_clock = file_system_says_own_clock(descriptor);
        return *own_clock && fstat(descriptor, status) != 0 ? -1 : 0;
    }
    if (table == mount_table::unread) table = read_mount_table();
    if (table == mount_table::kernel_dated_only) {
        *own_clock = false;
        return 0;
    }
    if (fstat(descriptor, status) != 0) return -1;
    *own_clock = device_has_own_clock(descriptor, status->st_dev);
    return 0;
}

}  // namespace nowstamp
