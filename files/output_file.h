// files/: the paths a user names. It owns inputs whose reads can be
// stopped (stoppable_input.h), outputs that never destroy what stands at a
// path (this header) and their removal on an interrupt
// (interrupt_cleanup.h). It may include common/ only.
//
// Output paths, written so that nothing that stands at a path is destroyed
// and no half-written file is left behind:
// - "-" is standard output.
// - A regular file, new or existing, is written to a temporary file in the
//   same folder (name.tavrik-XXXXXX) and moved over the name by commit()
//   only when complete. An existing file keeps its permissions and owner.
//   If it has other hard links, or its owner cannot be kept, the finished
//   output is instead copied into the existing file, so that every link
//   sees it; the temporary file still holds the output until then. A file
//   we may write in a folder we may not (a read-only folder) takes the copy
//   route too, its temporary file in $TMPDIR or /tmp.
// - A symbolic link is followed: its target gets the output, the link stays.
// - Anything else (a character device such as /dev/null, a FIFO, a block
//   device) is opened and written directly, as is a descriptor of this
//   process named by a path (/dev/stdout, /dev/fd/N, what a shell's
//   process substitution >(...) gives).
// If commit() is never reached (an error, an exception) the temporary file
// is removed; a SIGINT, SIGTERM, SIGHUP and the like remove it too
// (interrupt_cleanup.h).
// Before anything is made, the output is checked against the rules of
// OutputRules: never an input file, by whatever name (a hard or symbolic
// link); an existing regular file only replaced when allowed (-y), or when
// the user says so on the terminal.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/stoppable_input.h"

namespace tavrik {

// Whether an existing regular file at an output path is replaced.
enum class Overwrite {
    ask,     // asked on the terminal; refused when standard input is not one
    always,  // -y, --overwrite
    never,   // -n
};

// A file as the system knows it, whatever name reaches it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // how messages refer to it
};

// The regular file at `path` (links followed), or "-": standard input.
// Nothing for anything else or nothing at all.
std::optional<FileIdentity> identify_input(const std::string& path);

struct OutputRules {
    Overwrite overwrite = Overwrite::ask;
    // The files being read: never written, by any name.
    std::vector<FileIdentity> inputs;
    // Standard input is read as data (an input named -): it cannot take
    // an answer.
    bool standard_input_read = false;
};

// Whether an existing `what` (a file, the demo's files in a folder) may be
// replaced under `rules`: asks on the terminal as ffmpeg does ("File 'x'
// already exists. Overwrite? [y/N]") when it must; throws UsageError when
// it may not.
void allow_replacing(const std::string& what, const OutputRules& rules);

class OutputFile {
public:
    // Opens the output; throws Error naming the path when it cannot be
    // written (a folder, a missing folder, no permission), UsageError when
    // `rules` refuse it (an input, an existing file not to be replaced).
    OutputFile(const std::string& path, const OutputRules& rules);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // How messages refer to it: the path, or "standard output".
    const std::string& name() const { return name_; }
    // Flushes, closes and puts the file in place; throws Error on failure
    // (the temporary file is then removed and an existing file untouched).
    void commit();

private:
    // How the output reaches its path.
    enum class Route {
        standard_output,
        direct,      // opened and written in place: a device, a FIFO, a descriptor
        replace,     // a temporary file renamed over the target
        copy_into,   // a temporary file copied into the existing target
    };

    void open_temporary(const std::string& target);
    void discard_temporary();
    void copy_into_target(int temp_fd);

    Route route_ = Route::standard_output;
    std::string name_;
    std::string target_;     // the file that gets the output (links followed)
    std::string temp_path_;  // empty when none
    int interrupt_handle_ = -1;
    std::FILE* file_ = nullptr;
};

// Opens a named input file, or standard input for "-"; throws Error.
// Anything but a regular file (a pipe, a FIFO, a terminal, a device) is read
// through a StoppableInput, so that a read waiting for data can be cut short
// by stop_reading(): through stream() or read_some(), not file() itself.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // The file as opened (its descriptor is fileno(file())).
    std::FILE* file() const { return file_; }
    // A stdio stream to read it by: file() for a regular file, else one
    // whose waits stop_reading() cuts short.
    std::FILE* stream();
    // What the file has now, up to `size` bytes, as read(2) on its
    // descriptor; -1 with ECANCELED after stop_reading().
    ssize_t read_some(void* buffer, size_t size);
    const std::string& name() const { return name_; }
    // The file read, when it is a regular file.
    std::optional<FileIdentity> identity() const;
    // Size in bytes of a regular file, or -1 (standard input, pipes).
    long long size() const { return size_; }
    // Makes a read that waits for data, and every later read through
    // stream() or read_some(), fail at once (a regular file never waits);
    // safe from any thread.
    void stop_reading();

private:
    std::unique_ptr<StoppableInput> stoppable_;  // null for a regular file
    std::FILE* file_ = nullptr;
    bool opened_ = false;  // file_ was opened here (not standard input)
    std::string name_;
    long long size_ = -1;
};

}  // namespace tavrik
