#include "ffmpeg_module/encoder_log.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ffmpeg_module/av_common.h"

namespace tavrik {

namespace {

// x265's log level: its errors only. A level the user set in x265-params
// stays.
void quiet_x265(AVDictionary** settings) {
    const AVDictionaryEntry* given = av_dict_get(*settings, "x265-params", nullptr, 0);
    std::string params = given != nullptr ? given->value : "";
    AVDictionary* parsed = nullptr;
    const bool readable = av_dict_parse_string(&parsed, params.c_str(), "=", ":", 0) >= 0;
    const bool has_level = av_dict_get(parsed, "log-level", nullptr, 0) != nullptr;
    av_dict_free(&parsed);
    if (!readable || has_level) return;  // a malformed list is x265's to refuse
    params += std::string(params.empty() ? "" : ":") + "log-level=error";
    av_dict_set(settings, "x265-params", params.c_str(), 0);
}

// Standard error, sent to a file in memory while this lives: what a
// library writes there itself is kept aside instead of shown.
class StandardErrorAside {
public:
    StandardErrorAside() {
        std::fflush(stderr);
        memory_ = memfd_create("tavrik-encoder-log", MFD_CLOEXEC);
        saved_ = memory_ >= 0 ? dup(STDERR_FILENO) : -1;
        if (saved_ < 0 || dup2(memory_, STDERR_FILENO) < 0) restore();
    }
    ~StandardErrorAside() {
        restore();
        if (memory_ >= 0) close(memory_);
    }
    StandardErrorAside(const StandardErrorAside&) = delete;
    StandardErrorAside& operator=(const StandardErrorAside&) = delete;

    // Puts standard error back; what was written meanwhile stays readable.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    // The last line that says it is an error ("x264 [error]: ..."), from
    // its text after the tag; empty when none.
    std::string last_error() const {
        if (memory_ < 0) return "";
        char buffer[8192];
        const ssize_t n = pread(memory_, buffer, sizeof buffer - 1, 0);
        if (n <= 0) return "";
        buffer[n] = '\0';
        std::string found;
        for (char* line = std::strtok(buffer, "\n"); line != nullptr; line = std::strtok(nullptr, "\n")) {
            const char* tag = std::strstr(line, "[error]");
            if (tag == nullptr) continue;
            tag += std::strlen("[error]");
            while (*tag == ':' || *tag == ' ') ++tag;
            found = tag;
        }
        while (!found.empty() && (found.back() == '\r' || found.back() == ' ')) found.pop_back();
        return found;
    }

private:
    int memory_ = -1;
    int saved_ = -1;
};

}  // namespace

int open_encoder(AVCodecContext* context, const AVCodec* codec, AVDictionary** settings) {
    if (libav_log_shown()) return avcodec_open2(context, codec, settings);
    const std::string name = codec->name;
    if (name == "libx265") quiet_x265(settings);
    // SVT-AV1 reads its log level from the environment when an encoder
    // starts; "1" is its error level.
    if (name == "libsvtav1") setenv("SVT_LOG", "1", 0);
    int r;
    std::string error;
    {
        StandardErrorAside aside;
        r = avcodec_open2(context, codec, settings);
        aside.restore();
        if (r < 0) error = aside.last_error();
    }
    // Logged as libav's own last error, so that the failure's message,
    // which reads it, says what the encoder said.
    if (!error.empty()) av_log(nullptr, AV_LOG_ERROR, "%s\n", error.c_str());
    return r;
}

}  // namespace tavrik
