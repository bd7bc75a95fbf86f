// The entry of tavrik_av.so: AvLibrary (av_library.h) on the libav-backed
// readers and writers. The tests link this file into their programs, where
// av_library() takes it without loading anything.
#include <cstring>

#include "ffmpeg_module/av_input.h"
#include "ffmpeg_module/av_output.h"
#include "ffmpeg_module/display_rotation.h"
#include "ffmpeg_module/pixel_layout_map.h"
#include "media/av_library.h"

namespace tavrik {

int AvSource::rotation() const { return display_rotation(*video_stream()); }

bool AvSource::holds_more_than_video() const {
    return format_context_->nb_streams > 1 || format_context_->nb_chapters > 0;
}

namespace {

// The container for a name, YUV4MPEG2 being none (it is written by the tool
// itself).
const AVOutputFormat* container_for(const std::string& path, const std::string& forced) {
    const AVOutputFormat* container = guess_container(path, forced);
    if (container != nullptr && std::strcmp(container->name, "yuv4mpegpipe") == 0) return nullptr;
    return container;
}

class LinkedLibrary final : public AvLibrary {
public:
    std::unique_ptr<AvFile> open_input(InputFile& input, const std::string& name, const std::string& prefix,
                                       bool seekable, std::optional<int> stream, bool allow_playlists) override {
        return std::make_unique<AvSource>(input, name, prefix, seekable, stream, allow_playlists);
    }
    bool writes_container(const std::string& path, const std::string& forced) override {
        return container_for(path, forced) != nullptr;
    }
    std::unique_ptr<AvFileSink> make_sink(const std::string& path, const std::string& forced,
                                          const FrameFormat& output, const StreamInfo& info, AvFile* source,
                                          const OutputOptions& options) override {
        // Every AvFile is made by open_input above.
        return std::make_unique<AvSink>(container_for(path, forced), output, info, static_cast<AvSource*>(source),
                                        options);
    }
    int pixel_format_depth(const std::string& name) override {
        return tavrik::pixel_format_depth(output_pixel_format(name));
    }
    void nearest_layout(const std::string& pixel_format, FrameFormat& format) override {
        tavrik::nearest_layout(output_pixel_format(pixel_format), format);
    }
};

}  // namespace

}  // namespace tavrik

extern "C" __attribute__((visibility("default"))) tavrik::AvLibrary* tavrik_av_library() {
    static tavrik::LinkedLibrary library;
    return &library;
}
