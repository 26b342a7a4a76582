// Preloaded into the agent by its tests: each time the agent asks inotify
// to watch the folder CADENSOR_TEST_WATCH_AGAIN_FOLDER again (its first
// watch aside), a new file "again-<n>" is made in that folder right before
// the watch is added, up to CADENSOR_TEST_WATCH_AGAIN_FILES files. So a
// file comes exactly while a folder trigger's watch is being rebuilt.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int inotify_add_watch(int fd, const char* path, uint32_t mask) {
    static int (*real)(int, const char*, uint32_t);
    static atomic_int calls;
    if (!real) real = (int (*)(int, const char*, uint32_t))dlsym(RTLD_NEXT, "inotify_add_watch");

    const char* folder = getenv("CADENSOR_TEST_WATCH_AGAIN_FOLDER");
    const char* files = getenv("CADENSOR_TEST_WATCH_AGAIN_FILES");
    if (folder && files && path) {
        // The agent names the folder by its descriptor (/proc/self/fd/N).
        char named[PATH_MAX];
        ssize_t length = readlink(path, named, sizeof named - 1);
        if (length >= 0) {
            named[length] = '\0';
        } else {
            snprintf(named, sizeof named, "%s", path);
        }
        if (strcmp(named, folder) == 0) {
            int call = atomic_fetch_add(&calls, 1);
            if (call >= 1 && call <= atoi(files)) {
                char file[PATH_MAX];
                snprintf(file, sizeof file, "%s/again-%d", folder, call);
                int made = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (made >= 0) close(made);
            }
        }
    }
    return real(fd, path, mask);
}
