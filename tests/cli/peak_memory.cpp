// peak_memory REPORT PROGRAM [ARG...]: runs PROGRAM and writes its peak
// resident memory in KiB to the file REPORT; exits as PROGRAM did.
//
// A test cannot read a child's peak from its own wait4(): Linux counts in a
// program's peak the peak of the process that started it, up to the exec,
// and a test process is large. This small program starts the measured one
// with fork() and exec(), so the figure is the program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory REPORT PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 125;
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 125;
    std::fprintf(report, "%ld\n", usage.ru_maxrss);
    std::fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
