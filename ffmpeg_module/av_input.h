// Any video file libavformat reads, as a frame source: the chosen video
// stream decoded (with the decoder's own threads) into a layout the filter
// handles, converted by libswscale when it is none of them. The file's
// other packets are handed on untouched to an output that copies them.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_module/av_common.h"
#include "files/output_file.h"
#include "media/av_library.h"
#include "media/frame_stream.h"

namespace tavrik {

class AvSource : public AvFile {
public:
    // Opens the file `input`: `prefix` holds bytes already read from
    // it (a pipe's first bytes, looked at to tell YUV4MPEG2 apart), and a
    // seekable file must have no prefix. `stream` chooses the video stream
    // by its index in the file; unset, the best one as ffmpeg picks it.
    // Throws Error naming `name`; UsageError for a `stream` that is no
    // video stream.
    // Nothing but `input` is read: formats that open other files (playlists,
    // concatenation lists, manifests) are refused unless `allow_playlists`,
    // and then they reach only local files and pipes, never a network
    // address. The kind is told from the content, not the name.
    // When the video's pixel format is not known from the file's start, the
    // first frame is decoded here, so that the layout is the video's own.
    // Reads go through input.read_some, so that stopping the input's
    // reading cuts short a wait for a pipe's data.
    AvSource(InputFile& input, const std::string& name, std::string prefix, bool seekable, std::optional<int> stream,
             bool allow_playlists = false);
    ~AvSource() override = default;
    AvSource(const AvSource&) = delete;
    AvSource& operator=(const AvSource&) = delete;

    const std::string& name() const override { return name_; }
    const FrameFormat& format() const override { return format_; }
    const StreamInfo& info() const override { return info_; }
    bool read_frame(PackedFrame& frame, FrameInfo& info) override;
    int rotation() const override;
    bool holds_more_than_video() const override;

    // Frame `n` (from 0) as read_frame would give it after n others; later
    // read_frame calls give the frames after it. It must be the source's
    // first read. A file is sought to the keyframe before the frame and
    // decoded from there (its packets before are read but not decoded),
    // when its timestamps show which keyframe that is; else it is decoded
    // from the start. False when the input has n frames or fewer
    // (frames_read() says how many). The other streams' packets read on
    // the way are dropped. Defined in av_seek.cpp.
    bool read_frame_at(int64_t n, PackedFrame& frame, FrameInfo& info) override;
    // Frames given so far, counting those passed over by read_frame_at.
    int64_t frames_read() const override { return frames_; }
    // Frames the last read_frame_at decoded, the one it gave included.
    int64_t frames_decoded_to_reach() const override { return decoded_to_reach_; }

    // For an output that copies the rest of the file. The context may be
    // read only before frames are read on another thread: reading may add
    // streams to it.
    const AVFormatContext* format_context() const { return format_context_.get(); }
    const AVStream* video_stream() const { return format_context_->streams[video_index_]; }
    int video_index() const { return video_index_; }
    // Whether the packets of stream `index` can be copied: a stream the
    // file had when it was opened, with its parameters known then. Packets
    // of streams that appear later are dropped as they are read (one
    // notice says so). Fixed once the source is made; safe from any thread.
    bool stream_known(int index) const;
    // From now on the packets of every other known stream are kept for
    // take_packet (until then they are dropped as they are read, but for
    // those read while the first frame was decoded to learn its layout).
    void keep_other_packets();
    // The oldest kept packet whose decoding time is before `limit` (in
    // `limit_base`; AV_NOPTS_VALUE: any), or null. Its time_base is set to
    // its stream's. Safe from another thread than the one reading frames.
    AvPacketPtr take_packet(int64_t limit, AVRational limit_base);
    // Kept packets are bounded: when they take more than kKeptPacketBytes
    // while the video lags behind (a long stretch of subtitles or audio
    // before the next video frame), the reading thread calls `overflow`,
    // which must take them all (take_packet with no limit) and write them
    // ahead of the video, as a muxer interleaving by time does. Without
    // one, the read fails. Set before frames are read.
    void set_overflow(std::function<void()> overflow) { overflow_ = std::move(overflow); }
    static constexpr size_t kKeptPacketBytes = size_t{4} << 20;
    // While the first frame is decoded to learn the video's layout, before
    // any output can take them: then the read fails past this.
    static constexpr size_t kOpeningPacketBytes = size_t{64} << 20;

private:
    [[noreturn]] void fail(const std::string& what, int code) const;
    // read_frame_at's steps (av_seek.cpp).
    struct PacketMark;
    bool scan_packets(int64_t n, std::vector<PacketMark>& marks);
    bool go_to_packet(const std::vector<PacketMark>& marks, size_t target);
    void import_frame(const AVFrame& decoded, PackedFrame& frame);
    bool decode_next();
    void keep_or_drop(AVPacket& packet);
    void open_decoder(const AVCodec* codec, const AVStream& stream);
    void check_frame_size(int width, int height) const;
    static bool parameters_known(const AVCodecParameters& par);
    static bool opens_other_files(const AVInputFormat& kind);
    static int refuse_open(AVFormatContext* context, AVIOContext** io, const char* url, int flags,
                           AVDictionary** options);
    static size_t kept_cost(const AVPacket& packet);
    std::string stream_type(int index) const;
    const std::string& ends_before_its_structure();
    bool cut_by_the_end(const AVPacket& packet);
    // Frames the decoder's threads may hold at once, in bytes.
    static constexpr size_t kDecoderMemory = size_t{768} << 20;
    static int read_packet(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    std::string name_;
    InputFile& input_;
    std::string prefix_;
    size_t prefix_used_ = 0;
    // Members are freed in reverse: the decoder, the file, then its I/O.
    AvIoPtr io_;
    AvInputPtr format_context_;
    AvCodecContextPtr decoder_;
    int video_index_ = -1;
    FrameFormat format_;
    AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;  // what frames are given in
    StreamInfo info_;
    AvFramePtr decoded_, converted_;
    AvPacketPtr packet_;
    struct ScalerFree {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };
    std::unique_ptr<SwsContext, ScalerFree> scaler_;
    bool draining_ = false;
    bool pending_ = false;  // decoded_ holds a frame read_frame has not given yet
    std::string damage_;  // why the file ended early, reported after its last frames
    bool structure_checked_ = false;
    std::string structure_cut_;  // ends_before_its_structure(), once worked out
    int64_t frames_ = 0;
    int64_t decoded_to_reach_ = 0;
    // Per stream of the file as opened: its time base, or {0, 0} when its
    // packets are not copied. Never changed after the constructor.
    std::vector<AVRational> known_streams_;
    bool told_unknown_ = false;

    std::mutex kept_mutex_;
    bool keep_others_ = false;
    bool opening_ = true;  // packets read while the source is made are kept
    std::deque<AvPacketPtr> kept_;
    size_t kept_bytes_ = 0;
    std::function<void()> overflow_;
};

}  // namespace tavrik
