// Loaded with LD_PRELOAD into the release tool, this makes the file system
// behave as the installer must survive, without any hook in the installer:
// - ORVANE_FAULT_NO_EXCHANGE: renameat2 refuses RENAME_EXCHANGE with EINVAL,
//   as file systems without it do;
// - ORVANE_FAULT_RENAME_ONTO=NAME: the first renameat onto NAME fails with
//   EIO (later ones succeed);
// - ORVANE_FAULT_REPLACE_BEFORE_EXCHANGE: right before the first exchange,
//   its first folder is renamed away and a folder holding the file "intruder"
//   takes its name, as another user who may write the parent could do.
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
    static bool failed = false;
    const char* onto = getenv("ORVANE_FAULT_RENAME_ONTO");
    if (onto && !failed && strcmp(new_path, onto) == 0) {
        failed = true;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, 0));
}
