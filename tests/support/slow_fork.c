/* Preloaded into a clipboard helper by the clipboard tests: the child of fork(2) waits
 * SLOW_FORK_CHILD_MS milliseconds before it goes on, as a child that a loaded machine runs late
 * would; the parent returns at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

pid_t fork(void) {
    static pid_t (*real_fork)(void);
    if (!real_fork) real_fork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    pid_t pid = real_fork();
    const char* delay = getenv("SLOW_FORK_CHILD_MS");
    if (pid == 0 && delay) {
        long ms = atol(delay);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return pid;
}
