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
    std::string pattern = path + ".tavrik-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) throw Error("cannot write " + path + ": " + reason());
    temp_path_ = buffer.data();
    fchmod(fd, 0666 & ~current_umask());  // mkstemp makes 0600; give the usual mode
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        std::string why = reason();
        close(fd);
        unlink(temp_path_.c_str());
        throw Error("cannot write " + path + ": " + why);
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
    std::FILE* f = file_;
    file_ = nullptr;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::string why = reason();
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        why = reason();
    }
    if (ok && std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        ok = false;
        why = reason();
    }
    if (!ok) {
        unlink(temp_path_.c_str());
        throw Error("cannot write " + path_ + ": " + why);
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
