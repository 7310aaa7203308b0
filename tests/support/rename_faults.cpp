// Makes the file system behave as the shell must survive, without any hook in
// the shell: loaded with LD_PRELOAD into the release tool, or linked into a
// test program, where it takes the place of the C library's functions. Each
// fault is off until its variable is set:
// - ORVANE_FAULT_NO_EXCHANGE: renameat2 refuses RENAME_EXCHANGE with EINVAL,
//   as file systems without it do;
// - ORVANE_FAULT_EXCHANGE_FAILS: renameat2 fails RENAME_EXCHANGE with EIO, a
//   file system that has the exchange but fails it;
// - ORVANE_FAULT_SLOW_EXCHANGE: the first exchange waits a second before it
//   is made, so that what happens after the swap is told apart in time from
//   the unpacking before it;
// - ORVANE_FAULT_NO_NOREPLACE: renameat2 refuses RENAME_NOREPLACE with
//   EINVAL, and ORVANE_FAULT_NO_LINK: linkat refuses with EPERM, as vfat
//   through FUSE, VirtualBox shared folders and some network file systems do;
// - ORVANE_FAULT_NO_RENAME_OVER: renameat onto a name that exists fails with
//   EPERM, as on file systems that cannot replace a file by renaming;
// - ORVANE_FAULT_RENAME_ONTO=NAME: the first renameat onto NAME fails with
//   EIO, or the first ORVANE_FAULT_RENAME_FAILURES of them (later ones
//   succeed);
// - ORVANE_FAULT_REPLACE_BEFORE_EXCHANGE: right before the first exchange,
//   its first folder is renamed away and a folder holding the file "intruder"
//   takes its name, as another user who may write the parent could do;
// - ORVANE_FAULT_NO_TOUCH: utimensat fails with EPERM.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) && getenv("ORVANE_FAULT_NO_EXCHANGE")) {
        errno = EINVAL;
        return -1;
    }
    if ((flags & RENAME_EXCHANGE) && getenv("ORVANE_FAULT_EXCHANGE_FAILS")) {
        errno = EIO;
        return -1;
    }
    static bool slowed = false;
    if ((flags & RENAME_EXCHANGE) && !slowed && getenv("ORVANE_FAULT_SLOW_EXCHANGE")) {
        slowed = true;
        sleep(1);
    }
    if ((flags & RENAME_NOREPLACE) && getenv("ORVANE_FAULT_NO_NOREPLACE")) {
        errno = EINVAL;
        return -1;
    }
    static bool replaced = false;
    if ((flags & RENAME_EXCHANGE) && !replaced && getenv("ORVANE_FAULT_REPLACE_BEFORE_EXCHANGE")) {
        replaced = true;
        char moved[4096];
        snprintf(moved, sizeof moved, "%s.moved", old_path);
        syscall(SYS_renameat2, old_dir, old_path, old_dir, moved, 0);
        mkdirat(old_dir, old_path, 0755);
        const int folder = openat(old_dir, old_path, O_RDONLY | O_DIRECTORY);
        close(openat(folder, "intruder", O_WRONLY | O_CREAT, 0644));
        close(folder);
    }
    return static_cast<int>(syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

extern "C" int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) {
    static int failed = 0;
    const char* onto = getenv("ORVANE_FAULT_RENAME_ONTO");
    const char* failures = getenv("ORVANE_FAULT_RENAME_FAILURES");
    if (onto && failed < (failures ? atoi(failures) : 1) && strcmp(new_path, onto) == 0) {
        ++failed;
        errno = EIO;
        return -1;
    }
    struct stat existing;
    if (getenv("ORVANE_FAULT_NO_RENAME_OVER") &&
        fstatat(new_dir, new_path, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, 0));
}

extern "C" int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
    if (getenv("ORVANE_FAULT_NO_TOUCH")) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_utimensat, dir, path, times, flags));
}

extern "C" int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
                      int flags) {
    if (getenv("ORVANE_FAULT_NO_LINK")) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_linkat, old_dir, old_path, new_dir, new_path, flags));
}
