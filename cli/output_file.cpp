#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error.h"

namespace tavrik {

namespace {

std::string reason() { return std::strerror(errno); }

mode_t current_umask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        is_stdout_ = true;
        name_ = "standard output";
        file_ = stdout;
        return;
    }
    name_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Error("cannot write " + path + ": it is a directory");
    // The temporary file sits in the same directory so the rename is atomic.
    // Nothing allocates between creating the file and owning it, so a
    // failed allocation cannot leave it behind.
    temp_path_ = path + ".tavrik-XXXXXX";
    int fd = mkstemp(temp_path_.data());
    if (fd < 0) throw Error("cannot write " + path + ": " + reason());
    fchmod(fd, 0666 & ~current_umask());  // mkstemp makes 0600; give the usual mode
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temp_path_.c_str());
        throw Error("cannot write " + path + ": " + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (is_stdout_ || file_ == nullptr) return;
    std::fclose(file_);
    unlink(temp_path_.c_str());
}

void OutputFile::commit() {
    if (is_stdout_) {
        if (std::fflush(stdout) != 0) throw Error("cannot write standard output: " + reason());
        return;
    }
    // The error is kept as a number until the temporary file is gone: the
    // message allocates, and may fail.
    std::FILE* f = file_;
    file_ = nullptr;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int error = ok ? 0 : errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp_path_.c_str());
        throw Error("cannot write " + path_ + ": " + std::strerror(error));
    }
}

InputFile::InputFile(const std::string& path) {
    if (path == "-") {
        is_stdin_ = true;
        name_ = "standard input";
        file_ = stdin;
        return;
    }
    name_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw Error("cannot open " + path + ": " + reason());
    if (S_ISDIR(st.st_mode)) throw Error("cannot read " + path + ": it is a directory");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw Error("cannot open " + path + ": " + reason());
    if (S_ISREG(st.st_mode)) size_ = static_cast<long long>(st.st_size);
}

InputFile::~InputFile() {
    if (!is_stdin_ && file_ != nullptr) std::fclose(file_);
}

}  // namespace tavrik
