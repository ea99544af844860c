/* Preloaded into the installer by the signal tests: the first sigaction(2) that gives SIGINT a
 * handler is held back for SLOW_SIGACTION_MS milliseconds, so that a signal sent meanwhile meets
 * the program in the middle of setting up its handling, as one sent in its first moment may. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

static int (*real_sigaction)(int, const struct sigaction*, struct sigaction*);
static int held;

int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    if (!real_sigaction)
        real_sigaction = (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
    const char* ms = getenv("SLOW_SIGACTION_MS");
    if (ms && !held && signal == SIGINT && action && action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
        held = 1;
        long total = atol(ms);
        struct timespec pause = {total / 1000, (total % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0) {
        }
    }
    return real_sigaction(signal, action, old);
}
