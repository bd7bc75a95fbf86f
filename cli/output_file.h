// An output that never looks complete unless it is: a named file is written
// to a temporary file beside it and renamed over the name only by commit();
// if commit() is never reached (an error, an exception) the temporary file
// is removed. "-" writes to standard output directly.
#pragma once

#include <cstdio>
#include <string>

namespace tavrik {

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // How messages refer to it: the path, or "standard output".
    const std::string& name() const { return name_; }
    // Flushes, closes and moves the file into place; throws Error on failure.
    void commit();

private:
    std::string path_;
    std::string temp_path_;
    std::string name_;
    std::FILE* file_ = nullptr;
    bool is_stdout_ = false;
};

// Opens a named input file, or standard input for "-"; throws Error.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::FILE* file() const { return file_; }
    const std::string& name() const { return name_; }
    // Size in bytes of a regular file, or -1 (standard input, pipes).
    long long size() const { return size_; }

private:
    std::FILE* file_ = nullptr;
    std::string name_;
    bool is_stdin_ = false;
    long long size_ = -1;
};

}  // namespace tavrik
