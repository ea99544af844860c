/* Preloaded into the installer by the memory tests: write(2) to a regular file is held back to the
 * rate in SLOW_WRITE_BYTES_PER_SECOND, as a slow disk would be; other writes (pipes, sockets, the
 * terminal) pass at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static ssize_t (*real_write)(int, const void*, size_t);

ssize_t write(int fd, const void* data, size_t n) {
    if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    struct stat st;
    const char* rate = getenv("SLOW_WRITE_BYTES_PER_SECOND");
    if (rate && n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        double seconds = (double)n / atof(rate);
        struct timespec pause = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return real_write(fd, data, n);
}
