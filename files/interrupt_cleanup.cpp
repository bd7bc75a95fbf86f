#include "files/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/error.h"

namespace tavrik {

namespace {

// The signals that end a run by default and can be caught: an interrupt,
// a request to stop (kill, a hang-up, Ctrl-\), a CPU time limit, and the
// two whose default action ends a program that expects neither (SIGUSR1,
// SIGALRM). SIGXFSZ is not among them: it is ignored (main.cpp), so that
// a write past the file size limit fails with EFBIG like a full disk.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM};

// Fixed slots, so that the handler reads nothing that could be moving: a
// slot's path is written before it is marked used and only read while
// marked. A few are plenty: the commands write one file at a time, and
// demo keeps its dozen files and their folder until it is done.
constexpr int kSlots = 16;
struct Slot {
    std::atomic<bool> used{false};
    bool folder = false;  // removed with rmdir, after every file
    char path[PATH_MAX + 1];
};
Slot slots[kSlots];
std::mutex slots_mutex;  // between threads registering; never taken by the handler

std::atomic<int> held_depth{0};
std::atomic<int> pending_signal{0};

// Async-signal-safe: unlink, rmdir, sigaction, sigprocmask, raise and
// _exit only.
[[noreturn]] void remove_files_and_die(int sig) {
    for (Slot& slot : slots)
        if (slot.used.load() && !slot.folder) unlink(slot.path);
    for (Slot& slot : slots)
        if (slot.used.load() && slot.folder) rmdir(slot.path);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}

// The handler records the signal first and then looks whether it is held;
// SignalsHeld's end clears its hold first and then looks for a signal. With
// both orders sequentially consistent, at least one of the two sees the
// other, so a signal is never lost between them.
void on_signal(int sig) {
    pending_signal.store(sig);
    if (held_depth.load() == 0) remove_files_and_die(sig);
}

void install_handlers() {
    for (int sig : kSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // ignored on purpose by whoever started us
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace

void prepare_interrupt_cleanup() {
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
}

int remove_on_interrupt(const char* path, bool folder) {
    prepare_interrupt_cleanup();
    if (std::strlen(path) > PATH_MAX) throw Error(std::string("path too long: ") + path);
    std::lock_guard<std::mutex> lock(slots_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].used.load()) continue;
        std::strcpy(slots[i].path, path);
        slots[i].folder = folder;
        slots[i].used.store(true);
        return i;
    }
    throw Error("internal error: too many temporary files at once");
}

void forget_on_interrupt(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    std::lock_guard<std::mutex> lock(slots_mutex);
    slots[handle].used.store(false);
}

SignalsHeld::SignalsHeld() { held_depth.fetch_add(1); }

SignalsHeld::~SignalsHeld() {
    if (held_depth.fetch_sub(1) != 1) return;
    const int sig = pending_signal.load();
    if (sig != 0) remove_files_and_die(sig);
}

}  // namespace tavrik
