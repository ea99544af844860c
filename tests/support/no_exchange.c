/* Preloaded into the installer by the temporary-file tests: renameat2(2) refuses RENAME_EXCHANGE
 * with EINVAL, as file systems without it do, and notes each refusal as a line in the file that
 * NO_EXCHANGE_LOG names; other renames pass. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
    if (flags & RENAME_EXCHANGE) {
        const char* log = getenv("NO_EXCHANGE_LOG");
        int fd = log ? open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
        if (fd >= 0) {
            char line[4096];
            int n = snprintf(line, sizeof line, "%s\n", newpath);
            if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
            close(fd);
        }
        errno = EINVAL;
        return -1;
    }
    if (!real_renameat2)
        real_renameat2 = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}
