/* Preloaded into the installer by the process tests: posix_spawnp(3) waits SLOW_SPAWN_MS
 * milliseconds before it starts the program, as a cold start of a large program would, after
 * creating the file SLOW_SPAWN_READY names, so that a test knows the start is under way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static int (*real_spawnp)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                              char* const[], char* const[]);
    if (!real_spawnp)
        real_spawnp = (int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                               char* const[], char* const[]))dlsym(RTLD_NEXT, "posix_spawnp");
    const char* delay = getenv("SLOW_SPAWN_MS");
    const char* ready = getenv("SLOW_SPAWN_READY");
    if (delay) {
        if (ready) {
            int fd = open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        }
        long ms = atol(delay);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return real_spawnp(pid, file, actions, attributes, argv, envp);
}
