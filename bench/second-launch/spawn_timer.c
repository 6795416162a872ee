/* Starts a program RUNS times with posix_spawn and prints, for each run, the wall time from the
 * spawn to the end of the process in nanoseconds, its peak resident memory in KiB and its exit
 * code.
 * usage: spawn_timer RUNS PROGRAM [ARG...] */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    int runs = atoi(argv[1]);
    for (int i = 0; i < runs; ++i) {
        long long start = now_ns();
        pid_t pid;
        if (posix_spawn(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) return 1;
        int status;
        struct rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid) return 1;
        long long elapsed = now_ns() - start;
        printf("%lld %ld %d\n", elapsed, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return 0;
}
