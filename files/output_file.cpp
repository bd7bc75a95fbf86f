#include "files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "files/interrupt_cleanup.h"
#include "common/text_encoding.h"

namespace tavrik {

namespace {

constexpr long kProcFilesystem = 0x9fa0;  // PROC_SUPER_MAGIC
constexpr int kMaxLinkHops = 40;          // as the kernel allows

std::string reason() { return std::strerror(errno); }

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Why a file cannot be made at `path` when its folder is at fault: the
// folder is missing, or is something else; empty when it is neither.
std::string folder_problem(const std::string& path) {
    const std::string folder = parent_of(path);
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : folder + " is not a folder";
    if (errno == ENOENT) return "the folder " + folder + " does not exist";
    if (errno == ENOTDIR && folder != path) return folder_problem(folder);
    return "";
}

// The error of a path that cannot be reached, in these words when its
// folder is at fault.
std::string path_error(const std::string& path, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        const std::string problem = folder_problem(path);
        if (!problem.empty()) return problem;
    }
    return std::strerror(error);
}

// Refuses to write a regular file (or a descriptor's) that is being read.
void refuse_input(const struct stat& st, const std::string& name, const OutputRules& rules) {
    if (!S_ISREG(st.st_mode)) return;
    for (const FileIdentity& input : rules.inputs) {
        if (input.device != st.st_dev || input.inode != st.st_ino) continue;
        const std::string where = name == input.name ? name + " is the input"
                                                     : name + " is the input " + input.name + " by another name";
        throw UsageError(where + ": tavrik never writes over its input (give another output name)");
    }
}

// What stands at an output path once symbolic links are followed.
struct Destination {
    enum Kind { missing, regular, directory, other, own_descriptor, foreign_link } kind;
    std::string path;  // the last path reached
    struct stat st {};
    int descriptor = -1;  // own_descriptor: the descriptor it names
};

// Links inside /proc (/dev/fd/N and /dev/stdout lead there) are not paths
// to follow but handles on open files. One in this process's own
// descriptor folder names descriptor N.
int own_descriptor(const std::string& link) {
    std::vector<char> buffer(PATH_MAX + 1);
    if (realpath(parent_of(link).c_str(), buffer.data()) == nullptr) return -1;
    const std::string folder = buffer.data();
    const std::string self = "/proc/" + std::to_string(getpid());
    const bool ours = folder == self + "/fd" ||
                      (folder.compare(0, self.size() + 6, self + "/task/") == 0 &&
                       folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0);
    const std::string number = base_of(link);
    if (!ours || !all_digits(number)) return -1;
    const int fd = std::atoi(number.c_str());
    return fcntl(fd, F_GETFD) == -1 ? -1 : fd;
}

Destination find_destination(const std::string& path, const std::string& name) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        Destination d;
        d.path = current;
        if (lstat(current.c_str(), &d.st) != 0) {
            if (errno != ENOENT) throw Error("cannot write " + name + ": " + path_error(current, errno));
            d.kind = Destination::missing;
            return d;
        }
        if (!S_ISLNK(d.st.st_mode)) {
            d.kind = S_ISREG(d.st.st_mode)   ? Destination::regular
                     : S_ISDIR(d.st.st_mode) ? Destination::directory
                                             : Destination::other;
            return d;
        }
        struct statfs fs {};
        if (statfs(parent_of(current).c_str(), &fs) == 0 && fs.f_type == kProcFilesystem) {
            d.descriptor = own_descriptor(current);
            d.kind = d.descriptor >= 0 ? Destination::own_descriptor : Destination::foreign_link;
            return d;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0) throw Error("cannot write " + name + ": " + reason());
        if (static_cast<size_t>(n) >= target.size())
            throw Error("cannot write " + name + ": a symbolic link's target is too long");
        const std::string next(target.data(), static_cast<size_t>(n));
        current = next[0] == '/' ? next : parent_of(current) + "/" + next;
    }
    throw Error("cannot write " + name + ": too many levels of symbolic links");
}

// Where a temporary file goes when the output's own folder takes none.
std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? dir : "/tmp";
}

// Writes all of `size` bytes at `offset`; false with errno set on failure.
bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Reads the answer to a question on standard input as ffmpeg does: yes
// when the line starts with y or Y.
bool answered_yes() {
    int c = std::getchar();
    const bool yes = c == 'y' || c == 'Y';
    while (c != '\n' && c != EOF) c = std::getchar();
    return yes;
}

}  // namespace

std::optional<FileIdentity> identify_input(const std::string& path) {
    struct stat st {};
    const bool found = path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, path == "-" ? "standard input" : path};
}

void allow_replacing(const std::string& what, const OutputRules& rules) {
    switch (rules.overwrite) {
        case Overwrite::always:
            return;
        case Overwrite::never:
            throw UsageError(what + " already exists: not replaced (-n)");
        case Overwrite::ask:
            break;
    }
    if (rules.standard_input_read || !isatty(STDIN_FILENO))
        throw UsageError(what + " already exists: give -y (--overwrite) to replace it, or another name");
    std::fflush(stdout);
    std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", printable(what).c_str());
    std::fflush(stderr);
    if (!answered_yes()) throw UsageError(what + " already exists: not replaced");
}

OutputFile::OutputFile(const std::string& path, const OutputRules& rules) {
    if (path == "-") {
        route_ = Route::standard_output;
        name_ = "standard output";
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) == 0) refuse_input(st, name_, rules);
        file_ = stdout;
        return;
    }
    name_ = path;
    const Destination d = find_destination(path, name_);
    switch (d.kind) {
        case Destination::directory:
            throw Error("cannot write " + name_ + ": it is a directory");
        case Destination::own_descriptor:
        case Destination::foreign_link:
        case Destination::other: {
            // Written in place. A descriptor of our own is taken as it is
            // (its position, its append mode), not opened anew; one that
            // leads to an input file is refused, as that file would be.
            struct stat st {};
            if (d.kind == Destination::own_descriptor && fstat(d.descriptor, &st) == 0) refuse_input(st, name_, rules);
            const int fd = d.kind == Destination::own_descriptor
                               ? fcntl(d.descriptor, F_DUPFD_CLOEXEC, 0)
                               : open(d.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) throw Error("cannot write " + name_ + ": " + reason());
            file_ = fdopen(fd, "wb");
            if (file_ == nullptr) {
                const int error = errno;
                close(fd);
                throw Error("cannot write " + name_ + ": " + std::strerror(error));
            }
            route_ = Route::direct;
            return;
        }
        case Destination::missing:
            target_ = d.path;
            route_ = Route::replace;
            open_temporary(target_);
            // mkstemp makes 0600; a new output gets the usual mode.
            fchmod(fileno(file_), 0666 & ~current_umask());
            return;
        case Destination::regular: {
            refuse_input(d.st, name_, rules);
            // A file we may not write is refused, though the folder would let
            // us replace it.
            if (access(d.path.c_str(), W_OK) != 0) throw Error("cannot write " + name_ + ": " + reason());
            allow_replacing(name_, rules);
            target_ = d.path;
            // A file we may write in a folder we may not: no temporary file
            // can stand beside it, so the output is put together in the
            // system's temporary folder and copied into the file at the end.
            if (access(parent_of(d.path).c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)) {
                open_temporary(temporary_folder() + "/" + base_of(d.path));
                route_ = Route::copy_into;
                return;
            }
            open_temporary(target_);
            const int fd = fileno(file_);
            struct stat temp {};
            bool kept = fstat(fd, &temp) == 0;
            if (kept && (temp.st_uid != d.st.st_uid || temp.st_gid != d.st.st_gid))
                kept = fchown(fd, d.st.st_uid, d.st.st_gid) == 0;
            if (kept) kept = fchmod(fd, d.st.st_mode & 07777) == 0;
            // Renaming would cut the other hard links off the new content,
            // or give the file another owner: copy into it instead.
            route_ = (d.st.st_nlink > 1 || !kept) ? Route::copy_into : Route::replace;
            return;
        }
    }
}

void OutputFile::open_temporary(const std::string& target) {
    // In the target's folder, so that the rename is atomic and the copy
    // needs no other file system's space. The name is built in place, so
    // that nothing allocates between creating the file and owning it: a
    // failed allocation cannot leave it behind.
    temp_path_ = target + ".tavrik-XXXXXX";
    if (base_of(target).size() + 14 > NAME_MAX) temp_path_ = parent_of(target) + "/.tavrik-XXXXXX";
    prepare_interrupt_cleanup();
    SignalsHeld held;  // between creating it and registering it for removal
    const int fd = mkostemp(temp_path_.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        temp_path_.clear();
        if (error == EACCES)
            throw Error("cannot write " + name_ + ": the folder " + parent_of(target) + " is read-only to this user");
        throw Error("cannot write " + name_ + ": " + path_error(target, error));
    }
    try {
        interrupt_handle_ = remove_on_interrupt(temp_path_.c_str());
    } catch (...) {
        close(fd);
        unlink(temp_path_.c_str());
        temp_path_.clear();
        throw;
    }
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        close(fd);
        discard_temporary();
        throw Error("cannot write " + name_ + ": " + std::strerror(error));
    }
}

void OutputFile::discard_temporary() {
    if (temp_path_.empty()) return;
    unlink(temp_path_.c_str());
    forget_on_interrupt(interrupt_handle_);
    interrupt_handle_ = -1;
    temp_path_.clear();
}

OutputFile::~OutputFile() {
    if (route_ == Route::standard_output) return;
    if (file_ != nullptr) std::fclose(file_);
    discard_temporary();
}

void OutputFile::commit() {
    if (route_ == Route::standard_output) {
        if (std::fflush(stdout) != 0) throw Error("cannot write standard output: " + reason());
        return;
    }
    // Errors are kept as numbers until the temporary file is dealt with:
    // a message allocates, and may fail.
    std::FILE* f = file_;
    file_ = nullptr;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int error = ok ? 0 : errno;
    if (route_ == Route::copy_into && ok) {
        try {
            copy_into_target(fileno(f));
        } catch (...) {
            std::fclose(f);
            throw;
        }
    }
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (route_ == Route::direct) {
        if (!ok) throw Error("cannot write " + name_ + ": " + std::strerror(error));
        return;
    }
    if (ok && route_ == Route::replace) {
        SignalsHeld held;  // the rename and forgetting the temporary name go together
        if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
            ok = false;
            error = errno;
        } else {
            forget_on_interrupt(interrupt_handle_);
            interrupt_handle_ = -1;
            temp_path_.clear();
        }
    }
    discard_temporary();
    if (!ok) throw Error("cannot write " + name_ + ": " + std::strerror(error));
}

// Copies the finished temporary file into the existing target, which keeps
// its inode, links, owner and permissions. Signals wait until the copy is
// done, so an interrupt cannot leave the target half old, half new. Space
// is reserved first where the file system can, so a full disk is found
// before the target is touched; if writing fails even so, the temporary
// file, which holds the complete output, is kept and named.
void OutputFile::copy_into_target(int temp_fd) {
    SignalsHeld held;
    struct stat temp {};
    if (fstat(temp_fd, &temp) != 0) throw Error("cannot write " + name_ + ": " + reason());
    const int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out < 0) throw Error("cannot write " + name_ + ": " + reason());
    struct stat existing {};
    if (fstat(out, &existing) == 0 && temp.st_size > existing.st_size &&
        fallocate(out, FALLOC_FL_KEEP_SIZE, 0, temp.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        close(out);
        throw Error("cannot write " + name_ + ": " + std::strerror(error) + " (it is left as it was)");
    }
    std::vector<char> buffer(size_t{1} << 20);
    off_t offset = 0;
    bool ok = true;
    while (ok && offset < temp.st_size) {
        const ssize_t n = pread(temp_fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        ok = write_all_at(out, buffer.data(), static_cast<size_t>(n), offset);
        offset += n;
    }
    if (ok) ok = ftruncate(out, temp.st_size) == 0;
    int error = ok ? 0 : errno;
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    const char* why = std::strerror(error);
    if (!ok) {
        // Keep the complete output; the target may now be damaged.
        std::string kept = std::move(temp_path_);
        temp_path_.clear();
        forget_on_interrupt(interrupt_handle_);
        interrupt_handle_ = -1;
        throw Error("cannot write " + name_ + ": " + std::string(why) + " (the complete output is in " + kept + ")");
    }
}

InputFile::InputFile(const std::string& path) {
    struct stat st {};
    if (path == "-") {
        name_ = "standard input";
        file_ = stdin;
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return;
        stoppable_ = std::make_unique<StoppableInput>(STDIN_FILENO);
        return;
    }
    name_ = path;
    if (stat(path.c_str(), &st) != 0) throw Error("cannot open " + path + ": " + reason());
    if (S_ISDIR(st.st_mode)) throw Error("cannot read " + path + ": it is a directory");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw Error("cannot open " + path + ": " + reason());
    opened_ = true;
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<long long>(st.st_size);
        return;
    }
    try {
        stoppable_ = std::make_unique<StoppableInput>(fileno(file_));
    } catch (...) {
        std::fclose(file_);
        throw;
    }
}

InputFile::~InputFile() {
    stoppable_.reset();
    if (opened_) std::fclose(file_);
}

std::optional<FileIdentity> InputFile::identity() const {
    struct stat st {};
    if (file_ == nullptr || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, name_};
}

std::FILE* InputFile::stream() { return stoppable_ ? stoppable_->stream() : file_; }

ssize_t InputFile::read_some(void* buffer, size_t size) {
    if (stoppable_) return stoppable_->read_some(buffer, size);
    for (;;) {
        const ssize_t n = read(fileno(file_), buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

void InputFile::stop_reading() {
    if (stoppable_) stoppable_->stop();
}

}  // namespace tavrik
