// SPDX-License-Identifier: MIT
// A test file server: a FUSE file system in memory whose clock runs a set
// offset off this machine's, and which dates writes, new files and "now" by
// that clock, as an NFS server dates them by its own. The offset, in
// nanoseconds, is read from a file outside the mount whenever the clock is,
// so a test can move the server's clock without waiting. Where the word
// root_squash follows it there, root is served as the unprivileged user
// 65534, as an NFS server squashes root: it opens and dates only what that
// user may, and sets a time of its own choosing only on that user's files.
//
//     file_server OFFSET-FILE MOUNTPOINT [FUSE OPTIONS...]
//
// One folder, its root; files in it only. libfuse 3's high-level API hands
// "now" (FUSE_SET_ATTR_*_NOW) on as UTIME_NOW, which libfuse 2's did not.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct file {
    std::string data;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    struct timespec accessed = {};
    struct timespec modified = {};
    struct timespec changed = {};
};

std::map<std::string, file> files;
const char* offset_file = nullptr;

// The offset file's offset, and whether it says root_squash.
long long read_offset(bool* squash) {
    long long offset = 0;
    char word[16] = "";
    if (FILE* in = std::fopen(offset_file, "r")) {
        if (std::fscanf(in, "%lld %15s", &offset, word) < 1) offset = 0;
        std::fclose(in);
    }
    *squash = strcmp(word, "root_squash") == 0;
    return offset;
}

struct timespec server_now() {
    bool squash = false;
    long long offset = read_offset(&squash);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long nanoseconds = now.tv_sec * 1000000000LL + now.tv_nsec + offset;
    long long seconds = nanoseconds / 1000000000LL;
    long long rest = nanoseconds % 1000000000LL;
    if (rest < 0) {
        rest += 1000000000LL;
        --seconds;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

file* find(const char* path) {
    auto found = files.find(path);
    return found == files.end() ? nullptr : &found->second;
}

int get_attributes(const char* path, struct stat* status, struct fuse_file_info*) {
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    status->st_mode = S_IFREG | found->mode;
    status->st_nlink = 1;
    status->st_uid = found->owner;
    status->st_gid = found->group;
    status->st_size = static_cast<off_t>(found->data.size());
    status->st_atim = found->accessed;
    status->st_mtim = found->modified;
    status->st_ctim = found->changed;
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                struct fuse_file_info*, enum fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& entry : files) {
        fill(buffer, entry.first.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int create(const char* path, mode_t mode, struct fuse_file_info*) {
    if (find(path) != nullptr) return -EEXIST;
    struct fuse_context* caller = fuse_get_context();
    file made;
    made.mode = mode & 07777 & ~caller->umask;
    made.owner = caller->uid;
    made.group = caller->gid;
    made.accessed = made.modified = made.changed = server_now();
    files[path] = made;
    return 0;
}

constexpr uid_t squashed_user = 65534;

// Whether the caller is root and squashed.
bool squashed() {
    bool squash = false;
    read_offset(&squash);
    return squash && fuse_get_context()->uid == 0;
}

// Whether the squashed user may do what the permission bits in want (read
// 4, write 2) say to found: its owner's bits where it owns it, else the
// others'.
bool squashed_user_may(const file& found, mode_t want) {
    const mode_t bits = found.owner == squashed_user ? (found.mode >> 6) : found.mode;
    return (bits & want) == want;
}

int open_file(const char* path, struct fuse_file_info* info) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    const int access = info->flags & O_ACCMODE;
    const mode_t want = access == O_RDONLY ? 4 : access == O_WRONLY ? 2 : 6;
    if (squashed() && !squashed_user_may(*found, want)) return -EACCES;
    return 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset,
              struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    if (static_cast<size_t>(offset) >= found->data.size()) return 0;
    size_t taken = found->data.size() - static_cast<size_t>(offset);
    if (taken > size) taken = size;
    memcpy(buffer, found->data.data() + offset, taken);
    return static_cast<int>(taken);
}

int write_file(const char* path, const char* bytes, size_t size, off_t offset,
               struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    size_t end = static_cast<size_t>(offset) + size;
    if (found->data.size() < end) found->data.resize(end);
    memcpy(&found->data[static_cast<size_t>(offset)], bytes, size);
    found->modified = found->changed = server_now();
    return static_cast<int>(size);
}

int resize_file(const char* path, off_t size, struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    found->data.resize(static_cast<size_t>(size));
    found->modified = found->changed = server_now();
    return 0;
}

int remove_file(const char* path) {
    return files.erase(path) == 1 ? 0 : -ENOENT;
}

int change_mode(const char* path, mode_t mode, struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    found->mode = mode & 07777;
    found->changed = server_now();
    return 0;
}

int change_owner(const char* path, uid_t owner, gid_t group, struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    if (owner != static_cast<uid_t>(-1)) found->owner = owner;
    if (group != static_cast<gid_t>(-1)) found->group = group;
    found->changed = server_now();
    return 0;
}

// "Now" is the server's clock; an explicit time is taken as it is.
int set_times(const char* path, const struct timespec times[2], struct fuse_file_info*) {
    file* found = find(path);
    if (found == nullptr) return -ENOENT;
    if (squashed()) {
        // Any time but "now" only on the user's own files, "now" on those it
        // may write; refused, nothing changes.
        for (int i = 0; i < 2; ++i) {
            const long given = times[i].tv_nsec;
            if (given != UTIME_NOW && given != UTIME_OMIT && found->owner != squashed_user) {
                return -EPERM;
            }
            if (given == UTIME_NOW && found->owner != squashed_user &&
                !squashed_user_may(*found, 2)) {
                return -EACCES;
            }
        }
    }
    const struct timespec now = server_now();
    struct timespec* targets[2] = {&found->accessed, &found->modified};
    for (int i = 0; i < 2; ++i) {
        if (times[i].tv_nsec == UTIME_NOW) {
            *targets[i] = now;
        } else if (times[i].tv_nsec != UTIME_OMIT) {
            *targets[i] = times[i];
        }
    }
    found->changed = now;
    return 0;
}

// Every attribute is asked for afresh, so what a test reads is the server's.
void* start(struct fuse_conn_info*, struct fuse_config* config) {
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OFFSET-FILE MOUNTPOINT [FUSE OPTIONS...]\n", argv[0]);
        return 2;
    }
    // fuse_main changes to the root folder; the offset file is read from there.
    offset_file = realpath(argv[1], nullptr);
    if (offset_file == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    struct fuse_operations operations = {};
    operations.getattr = get_attributes;
    operations.unlink = remove_file;
    operations.chmod = change_mode;
    operations.chown = change_owner;
    operations.truncate = resize_file;
    operations.open = open_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.readdir = read_folder;
    operations.init = start;
    operations.create = create;
    operations.utimens = set_times;
    // In the foreground, one thread: fuse_main's arguments less the offset file.
    std::vector<char*> arguments = {argv[0], argv[2], const_cast<char*>("-f"),
                                    const_cast<char*>("-s")};
    for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations,
                     nullptr);
}
