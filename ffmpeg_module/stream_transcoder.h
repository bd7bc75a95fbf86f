// The other streams of a video file, when they are not copied as they are:
// audio encoded again with the output container's usual codec (--audio
// encode), text subtitles converted to the container's text format
// (--subtitles convert). Each takes the input stream's packets in order
// and gives the output stream's packets.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>
#include <string>

namespace tavrik {

class StreamTranscoder {
public:
    using Emit = std::function<void(AVPacket*)>;
    virtual ~StreamTranscoder() = default;
    // One packet of the input stream (null: the end of it). Packets for
    // the output are handed to `emit`, their times in time_base().
    virtual void send(const AVPacket* packet, const Emit& emit) = 0;
    // The unit of the packets' times.
    virtual AVRational time_base() const = 0;
    // What it writes, for messages: "aac".
    virtual std::string codec_name() const = 0;
};

// The codec `container` usually holds streams of `type` in (AAC for MP4,
// mov_text for MP4's subtitles), or AV_CODEC_ID_NONE.
AVCodecID usual_codec(const AVOutputFormat* container, AVMediaType type);

// An encoder of the audio stream `in` of `source` (its index `index`,
// for messages) with the container's usual codec, and `out`'s parameters
// set from it. Throws UsageError when there is no such codec or encoder,
// Error when the stream cannot be decoded.
std::unique_ptr<StreamTranscoder> make_audio_encoder(const AVStream* in, const std::string& source, int index,
                                                     const AVOutputFormat* container, AVStream* out);

// A converter of the text subtitle stream `in` to the container's usual
// text subtitle codec; throws UsageError when the stream is not text or
// the container has no text subtitle codec.
std::unique_ptr<StreamTranscoder> make_subtitle_converter(const AVStream* in, const std::string& source, int index,
                                                          const AVOutputFormat* container, AVStream* out);

}  // namespace tavrik
