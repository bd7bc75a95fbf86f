#include "media/media_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/av_library.h"
#include "common/error.h"
#include "common/warning.h"
#include "media/y4m_stream.h"

namespace tavrik {

namespace {

constexpr char kY4mMagic[] = "YUV4MPEG2";
constexpr size_t kMagicSize = sizeof kY4mMagic - 1;

bool has_y4m_extension(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
}

// Whether the file name's last part has an extension: a dot neither
// first nor last in it (as guess_container in av_output.h reads it).
bool has_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot != std::string::npos && dot != 0 && dot + 1 != base.size();
}

// Nothing, or a regular file, at `path` (links followed): not a device,
// FIFO or descriptor.
bool regular_or_missing(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
}

// A pipe's first bytes, read to tell its kind, put back in front of the
// rest for the YUV4MPEG2 reader.
struct Prefixed {
    InputFile* input;
    std::string prefix;
    size_t used = 0;
};

ssize_t prefixed_read(void* cookie, char* buffer, size_t size) {
    auto* p = static_cast<Prefixed*>(cookie);
    if (p->used < p->prefix.size()) {
        const size_t n = std::min(size, p->prefix.size() - p->used);
        std::memcpy(buffer, p->prefix.data() + p->used, n);
        p->used += n;
        return static_cast<ssize_t>(n);
    }
    // What the pipe has now, not a whole buffer's worth: a frame is
    // taken as soon as it has arrived.
    return p->input->read_some(buffer, size);
}

int prefixed_close(void* cookie) {
    delete static_cast<Prefixed*>(cookie);
    return 0;
}

}  // namespace

MediaInput::MediaInput(const std::string& path, std::optional<int> stream, bool allow_playlists) : file_(path) {
    const bool y4m_name = path == "-" || has_y4m_extension(path);
    if (y4m_name) {
        if (stream) throw UsageError("--stream chooses a stream of a video file; " + file_.name() + " is YUV4MPEG2");
        source_ = std::make_unique<Y4mSource>(file_.stream(), file_.name(), file_.size());
        return;
    }
    if (file_.size() >= 0) {
        // A regular file: its first bytes are looked at where they are.
        char magic[kMagicSize] = {};
        const ssize_t n = pread(fileno(file_.file()), magic, kMagicSize, 0);
        if (n == 0 || (n == static_cast<ssize_t>(kMagicSize) && std::memcmp(magic, kY4mMagic, kMagicSize) == 0)) {
            source_ = std::make_unique<Y4mSource>(file_.file(), file_.name(), file_.size());
            return;
        }
        auto av = av_library().open_input(file_, file_.name(), "", true, stream, allow_playlists);
        av_ = av.get();
        source_ = std::move(av);
        return;
    }
    // A pipe or a device: its first bytes are read, and given back.
    // Read from the descriptor, past any stdio buffer, which is not used
    // from here on.
    std::string prefix(kMagicSize, '\0');
    size_t got = 0;
    while (got < kMagicSize) {
        const ssize_t n = file_.read_some(prefix.data() + got, kMagicSize - got);
        if (n < 0) throw Error("cannot read " + file_.name() + ": " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    prefix.resize(got);
    if (prefix.empty() || prefix == kY4mMagic) {
        auto* cookie = new Prefixed{&file_, prefix};
        prefixed_ = fopencookie(cookie, "rb", cookie_io_functions_t{prefixed_read, nullptr, nullptr, prefixed_close});
        if (prefixed_ == nullptr) {
            delete cookie;
            throw std::bad_alloc();
        }
        source_ = std::make_unique<Y4mSource>(prefixed_, file_.name(), -1);
        return;
    }
    auto av = av_library().open_input(file_, file_.name(), prefix, false, stream, allow_playlists);
    av_ = av.get();
    source_ = std::move(av);
}

MediaInput::~MediaInput() {
    source_.reset();
    if (prefixed_ != nullptr) std::fclose(prefixed_);
}

MediaOutput::MediaOutput(const std::string& path, const OutputOptions& options, MediaInput& input,
                         const FrameFormat& format, const OutputRules& rules) {
    const FrameSource& source = input.source();
    bool container = false;
    if (path == "-") {
        if (!options.container.empty() && options.container != "yuv4mpegpipe")
            throw UsageError("--container " + options.container + ": standard output takes YUV4MPEG2 only");
    } else if (options.container.empty() ? has_extension(path) && !has_y4m_extension(path)
                                          : options.container != "yuv4mpegpipe") {
        // Only a name libavformat may know loads the module: one without
        // an extension is YUV4MPEG2 without asking it.
        container = av_library().writes_container(path, options.container);
    }
    if (!container) {
        if (!options.encoder.codec.empty() || !options.encoder.options.empty() || !options.pixel_format.empty())
            throw UsageError("--codec, --codec-option and --pix-fmt apply to video file outputs; " +
                             (path == "-" ? std::string("standard output") : path) + " is written as YUV4MPEG2");
        // A video file read into a file named without an extension: say
        // what it gets, as uncompressed frames take a lot of room.
        if (path != "-" && options.container.empty() && !has_y4m_extension(path) && input.av_source() != nullptr &&
            regular_or_missing(path))
            note(path + " has no extension: it is written as YUV4MPEG2, uncompressed (name it .mkv, .mp4, ... "
                        "or give --container for a video file)");
        file_ = std::make_unique<OutputFile>(path, rules);
        sink_ = std::make_unique<Y4mSink>(file_->file(), file_->name(), y4m_output_header(source.info(), format));
        return;
    }
    auto sink = av_library().make_sink(path, options.container, format, source.info(), input.av_source(), options);
    file_ = std::make_unique<OutputFile>(path, rules);
    sink->open(file_->file(), file_->name());
    sink_ = std::move(sink);
}

MediaOutput::~MediaOutput() {
    // The sink writes into the file: it goes first.
    sink_.reset();
}

void MediaOutput::commit() {
    sink_->finish();
    file_->commit();
}

}  // namespace tavrik
