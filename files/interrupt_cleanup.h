// What a SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1 or SIGALRM
// does to a run that is writing files: the temporary files (and folders)
// registered here are removed, and then the program dies of the same
// signal, so that its caller sees the usual status (a shell's 130 after
// Ctrl-C). A signal the program was started with ignored (nohup's SIGHUP)
// stays ignored.
#pragma once

namespace tavrik {

// Installs the handlers (once): before a file that needs them is created,
// or a signal between its creation and its registration would find the
// default action still in place.
void prepare_interrupt_cleanup();
// Registers a path to remove if one of those signals stops the program
// (installing the handlers if that was not done): a file, or with
// `folder` a folder, removed after the files if it is empty by then.
// Returns a handle for forget_on_interrupt. Throws Error when too many
// paths are registered.
int remove_on_interrupt(const char* path, bool folder = false);
// Unregisters a path (after it was renamed or removed).
void forget_on_interrupt(int handle);

// While one of these exists, the signals wait: one that arrives meanwhile
// takes effect, with its removals, when the last SignalsHeld ends. For
// steps that must not be cut in two, such as creating a temporary file and
// registering it, or moving a finished file into place.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace tavrik
