/*
 * Writes filtered frames into a container through libavformat. guess_container picks the muxer,
 * and the constructor opens the encoder and makes the video stream. When a source is given, the
 * constructor also mirrors the source's other streams, metadata and chapters, and has the source
 * keep their packets. open attaches a FILE through a custom AVIO context and writes the header.
 * Each write_frame copies planes into an AVFrame, gives it a rising pts, sends out the kept
 * packets due before it, and encodes it. finish drains the encoder and the kept packets and writes
 * the trailer, so the calls must come in the order constructor, open, write_frame, finish.
 */
#include "av_output.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstring>
#include <new>

#include "av_input.h"
#include "encoder_choice.h"
#include "encoder_log.h"
#include "error.h"
#include "pixel_layout_map.h"

namespace tavrik {

namespace {

// Size of the buffer that the muxer's output passes through before write_bytes hands it to the
// FILE.
constexpr int kIoBufferSize = 1 << 16;

AVRational rational_of(const Ratio& r, AVRational fallback) {
    // An unknown ratio, or one whose terms do not fit in int, takes the fallback: 1/90000 passes
    // as it is, while a numerator of 2^32 gives the fallback.
    if (!r.known() || r.num > INT32_MAX || r.den > INT32_MAX) return fallback;
    return AVRational{static_cast<int>(r.num), static_cast<int>(r.den)};
}

AVFieldOrder field_order_of(const std::string& interlacing) {
    if (interlacing == "p") return AV_FIELD_PROGRESSIVE;
    if (interlacing == "t") return AV_FIELD_TT;
    if (interlacing == "b") return AV_FIELD_BB;
    return AV_FIELD_UNKNOWN;
}

// Stream side data that describes the picture rather than the input's
// encoding, kept on the video stream.
const AVPacketSideDataType kKeptVideoSideData[] = {
    AV_PKT_DATA_DISPLAYMATRIX, AV_PKT_DATA_STEREO3D, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
    AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_PKT_DATA_SPHERICAL};

// With `all` false, only the picture-describing types listed above are copied; copied streams pass
// true and keep every entry. Each entry is a new allocation on `to`, filled with memcpy.
void copy_side_data(const AVStream* from, AVStream* to, bool all) {
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData& sd = from->side_data[i];
        bool keep = all;
        for (AVPacketSideDataType t : kKeptVideoSideData) keep |= sd.type == t;
        if (!keep) continue;
        uint8_t* data = av_stream_new_side_data(to, sd.type, sd.size);
        if (data == nullptr) throw std::bad_alloc();
        std::memcpy(data, sd.data, sd.size);
    }
}

}  // namespace

// A forced name wins and must name a muxer. Otherwise only the last path part is looked at, and a
// name with no usable extension returns null so the caller chooses: "out/clip.mp4" gives MP4,
// while "dir.d/clip", ".mkv" and "clip." all give null.
const AVOutputFormat* guess_container(const std::string& path, const std::string& forced) {
    if (!forced.empty()) {
        const AVOutputFormat* f = av_guess_format(forced.c_str(), nullptr, nullptr);
        if (f == nullptr) throw UsageError("--container " + forced + ": no such container (ffmpeg -muxers lists them)");
        return f;
    }
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return nullptr;
    const AVOutputFormat* f = av_guess_format(nullptr, path.c_str(), nullptr);
    if (f == nullptr)
        throw UsageError("cannot tell a container from the name " + path + " (name one with --container)");
    return f;
}

AvSink::AvSink(const AVOutputFormat* container, const FrameFormat& output, const StreamInfo& info,
               AvSource* source, const EncoderOptions& options)
    : format_(output), info_(info), source_(source) {
    quiet_libav_log();
    // Frames reach the file through a FILE, so a container doing its own I/O, or one with no
    // default video codec, is refused.
    if ((container->flags & AVFMT_NOFILE) != 0 || container->video_codec == AV_CODEC_ID_NONE)
        throw UsageError("the " + std::string(container->name) + " container does not hold video written to a file");
    AVFormatContext* muxer = nullptr;
    int r = avformat_alloc_output_context2(&muxer, container, nullptr, nullptr);
    if (r < 0 || muxer == nullptr) throw std::bad_alloc();
    muxer_.reset(muxer);

    const EncoderChoice choice = choose_encoder(options.codec, info, output, container);
    encoder_.reset(avcodec_alloc_context3(choice.codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* c = encoder_.get();
    c->width = output.width;
    c->height = output.height;
    c->pix_fmt = choice.pixel_format;
    // The encoder starts in the source's own time base, so write_frame's rescale of input
    // timestamps is the identity unless the retry below changes the time base.
    source_base_ = rational_of(info.time_base, AVRational{1, 25});
    c->time_base = source_base_;
    c->framerate = rational_of(info.frame_rate, AVRational{0, 1});
    c->sample_aspect_ratio = rational_of(info.sample_aspect, AVRational{0, 1});
    // Full-range output forces JPEG range. Otherwise the input's code 2 is written as 1, and other
    // codes pass unchanged.
    c->color_range = output.full_range ? AVCOL_RANGE_JPEG : static_cast<AVColorRange>(info.range == 2 ? 1 : info.range);
    c->colorspace = static_cast<AVColorSpace>(info.matrix);
    c->color_primaries = static_cast<AVColorPrimaries>(info.primaries);
    c->color_trc = static_cast<AVColorTransferCharacteristic>(info.transfer);
    c->chroma_sample_location = static_cast<AVChromaLocation>(info.chroma_location);
    c->field_order = field_order_of(info.interlacing);
    if (container->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* settings = nullptr;
    set_encoder_defaults(choice.codec, c, &settings);
    for (const auto& [key, value] : options.options) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
    // Clears a stale log line, so a failure message names only what opening this encoder logged.
    take_libav_error();
    r = open_encoder(c, choice.codec, &settings);
    // The retry changes the time base to one tick per frame: a 30000/1001 frame rate gives a time
    // base of 1001/30000. The options are set again into a fresh dictionary, and the dictionary of
    // whichever open succeeded is kept for the leftover check below.
    if (r < 0 && info.frame_rate.known()) {
        // Some encoders (MPEG-1 and -2 video) take a standard frame rate's
        // time base only: one tick per frame then.
        AVDictionary* again = nullptr;
        set_encoder_defaults(choice.codec, c, &again);
        for (const auto& [key, value] : options.options) av_dict_set(&again, key.c_str(), value.c_str(), 0);
        c->time_base = av_inv_q(c->framerate);
        const int second = open_encoder(c, choice.codec, &again);
        if (second >= 0) {
            av_dict_free(&settings);
            settings = again;
            r = second;
        } else {
            av_dict_free(&again);
        }
    }
    if (r < 0) {
        av_dict_free(&settings);
        throw UsageError("encoder " + std::string(choice.codec->name) + " cannot start: " + libav_error_text(r));
    }
    // An entry still in the dictionary after a successful open is taken as one the encoder did not
    // use, and the first such entry is reported as an unknown --codec-option.
    if (const AVDictionaryEntry* left = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        const std::string key = left->key;
        av_dict_free(&settings);
        throw UsageError("--codec-option " + key + ": encoder " + choice.codec->name + " has no such option");
    }
    av_dict_free(&settings);

    video_ = avformat_new_stream(muxer_.get(), nullptr);
    if (video_ == nullptr) throw std::bad_alloc();
    r = avcodec_parameters_from_context(video_->codecpar, c);
    if (r < 0) throw std::bad_alloc();
    // This time base is only a request: avformat_write_header may change it, which is why encode
    // rescales each packet to video_->time_base when it writes.
    video_->time_base = c->time_base;
    video_->avg_frame_rate = c->framerate;
    video_->sample_aspect_ratio = c->sample_aspect_ratio;
    // The output's video keeps the input video's tags, disposition and picture side data. The
    // other streams are added after the video, so the video is always output stream 0.
    if (source_ != nullptr) {
        const AVStream* in = source_->video_stream();
        av_dict_copy(&video_->metadata, in->metadata, 0);
        video_->disposition = in->disposition;
        copy_side_data(in, video_, false);
        add_copied_streams();
    }
    packet_ = make_packet();
}

void AvSink::add_copied_streams() {
    const AVFormatContext* in = source_->format_context();
    // stream_map_ is indexed by input stream, and -1 marks a stream that is not written: the video
    // itself, other media types and codecs that are not known. write_copied_packets skips packets
    // of such streams.
    stream_map_.assign(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (static_cast<int>(i) == source_->video_index()) continue;
        const AVStream* from = in->streams[i];
        const AVCodecParameters* par = from->codecpar;
        const AVMediaType type = par->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA &&
            type != AVMEDIA_TYPE_ATTACHMENT && type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (par->codec_id == AV_CODEC_ID_NONE) {
            std::fprintf(stderr, "tavrik: note: stream %u of %s (%s of no known codec) is not copied\n", i,
                         source_->name().c_str(), av_get_media_type_string(type));
            continue;
        }
        // avformat_query_codec returns 0 when the container cannot hold the codec, which stops the
        // run before any file is made. A negative (unknown) answer is let through.
        if (avformat_query_codec(muxer_->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            throw UsageError("the " + std::string(muxer_->oformat->name) + " container cannot hold stream " +
                             std::to_string(i) + " of " + source_->name() + " (" + av_get_media_type_string(type) +
                             ", " + avcodec_get_name(par->codec_id) + "); write .mkv, or a container that can");
        AVStream* to = avformat_new_stream(muxer_.get(), nullptr);
        if (to == nullptr) throw std::bad_alloc();
        if (avcodec_parameters_copy(to->codecpar, par) < 0) throw std::bad_alloc();
        // The input container's codec tag may mean something else in the output's, so it is
        // cleared and the muxer picks its own.
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->disposition = from->disposition;
        to->avg_frame_rate = from->avg_frame_rate;
        to->r_frame_rate = from->r_frame_rate;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
        av_dict_copy(&to->metadata, from->metadata, 0);
        copy_side_data(from, to, true);
        stream_map_[i] = to->index;
    }
    av_dict_copy(&muxer_->metadata, in->metadata, 0);
    if (in->nb_chapters > 0) {
        // nb_chapters grows only after each chapter's allocation succeeds, so if a later
        // allocation throws, the muxer's array holds only allocated, zero-filled entries.
        muxer_->chapters = static_cast<AVChapter**>(av_calloc(in->nb_chapters, sizeof(AVChapter*)));
        if (muxer_->chapters == nullptr) throw std::bad_alloc();
        for (unsigned i = 0; i < in->nb_chapters; ++i) {
            const AVChapter* from = in->chapters[i];
            auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (to == nullptr) throw std::bad_alloc();
            muxer_->chapters[muxer_->nb_chapters++] = to;
            to->id = from->id;
            to->time_base = from->time_base;
            to->start = from->start;
            to->end = from->end;
            av_dict_copy(&to->metadata, from->metadata, 0);
        }
    }
    // Packets read before this point were dropped; only now, with stream_map_ complete, does the
    // source start keeping them.
    source_->keep_other_packets();
}

std::string AvSink::encoder_name() const { return encoder_->codec->name; }

// Reports success with the full byte count. A short fwrite becomes a negative AVERROR code from
// errno, or EIO when errno is 0.
int AvSink::write_bytes(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<AvSink*>(opaque);
    if (std::fwrite(buffer, 1, static_cast<size_t>(size), self->file_) != static_cast<size_t>(size))
        return AVERROR(errno ? errno : EIO);
    return size;
}

int64_t AvSink::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AvSink*>(opaque);
    std::FILE* f = self->file_;
    // AVSEEK_SIZE asks for the file's size rather than a move: the buffered data is flushed, the
    // end is found, and the old position is restored.
    if (whence & AVSEEK_SIZE) {
        if (std::fflush(f) != 0) return AVERROR(errno);
        const off_t here = ftello(f);
        if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return AVERROR(errno);
        const off_t size = ftello(f);
        fseeko(f, here, SEEK_SET);
        return size;
    }
    // AVSEEK_FORCE is only a hint, so it is removed to leave a plain SEEK_SET, SEEK_CUR or
    // SEEK_END for fseeko.
    whence &= ~AVSEEK_FORCE;
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
    return ftello(f);
}

void AvSink::open(std::FILE* file, const std::string& name) {
    file_ = file;
    name_ = name;
    // A device or a pipe cannot seek: a container that must go back to
    // its start to finish (MP4) then says so.
    const bool seekable = fseeko(file, 0, SEEK_CUR) == 0;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &AvSink::write_bytes,
                                 seekable ? &AvSink::seek : nullptr));
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    // Without this flag the muxer does not go back in the file, so a container that needs to
    // rewrite its start fails in write_header or the trailer.
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    muxer_->pb = io_.get();
    take_libav_error();
    const int r = avformat_write_header(muxer_.get(), nullptr);
    if (r < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(r));
    header_written_ = true;
}

void AvSink::write_packet(AVPacket* packet, const char* what) {
    const int r = av_interleaved_write_frame(muxer_.get(), packet);
    if (r < 0)
        throw Error("cannot write " + name_ + " at frame " + std::to_string(frames_) + " (" + what +
                    "): " + libav_error_text(r));
}

// Packets of the copied streams up to `limit`, in the output's streams.
void AvSink::write_copied_packets(int64_t limit, AVRational limit_base) {
    if (source_ == nullptr) return;
    // Each kept packet is moved to its output stream: for example, an audio packet at 48000 in
    // 1/48000 written to a 1/1000 stream gets 1000. pos is reset because the input's byte offset
    // means nothing in the output.
    while (AvPacketPtr p = source_->take_packet(limit, limit_base)) {
        const int to = stream_map_[p->stream_index];
        if (to < 0) continue;
        const AVRational from_base = source_->format_context()->streams[p->stream_index]->time_base;
        av_packet_rescale_ts(p.get(), from_base, muxer_->streams[to]->time_base);
        p->stream_index = to;
        p->pos = -1;
        write_packet(p.get(), "copying a stream");
    }
}

// encode(nullptr) starts the flush. Packets are then received until EAGAIN (more input needed) or
// EOF (fully drained). EOF from send_frame means the encoder was already flushed and is passed
// over.
void AvSink::encode(const AVFrame* frame) {
    take_libav_error();
    int r = avcodec_send_frame(encoder_.get(), frame);
    if (r < 0 && r != AVERROR_EOF)
        throw Error("encoder " + encoder_name() + " failed at frame " + std::to_string(frames_) + " of " + name_ +
                    ": " + libav_error_text(r));
    for (;;) {
        r = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0)
            throw Error("encoder " + encoder_name() + " failed at frame " + std::to_string(frames_) + " of " +
                        name_ + ": " + libav_error_text(r));
        // Converts to the stream's time base, which avformat_write_header may have changed from
        // the one set in the constructor.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        packet_->stream_index = video_->index;
        write_packet(packet_.get(), "video");
    }
}

void AvSink::write_frame(const PackedFrame& frame, const FrameInfo& info) {
    AvFramePtr f = make_frame();
    f->format = encoder_->pix_fmt;
    f->width = format_.width;
    f->height = format_.height;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
    const size_t sample = format_.bytes_per_sample();
    // Rows are copied one by one because the AVFrame's linesize can be wider than the packed row.
    // The plane just after the colour planes goes to data[3]: with one colour plane, plane 1 lands
    // in slot 3.
    for (int p = 0; p < format_.plane_count(); ++p) {
        const size_t row_bytes = static_cast<size_t>(format_.plane_width(p)) * sample;
        const uint8_t* from = frame.bytes() + format_.plane_offset(p);
        const int to_plane = p == format_.colour_plane_count() ? 3 : p;
        for (int32_t y = 0; y < format_.plane_height(p); ++y)
            std::memcpy(f->data[to_plane] + static_cast<ptrdiff_t>(y) * f->linesize[to_plane], from + y * row_bytes,
                        row_bytes);
    }
    // The input's timestamp, in the encoder's time base; one frame on from
    // the last when it has none or would not move forward.
    int64_t pts = info.pts == FrameInfo::kNoTimestamp
                      ? AV_NOPTS_VALUE
                      : av_rescale_q(info.pts, source_base_, encoder_->time_base);
    // At 25 fps with a 1/90000 time base the step is 3600. A frame with no timestamp, or with one
    // not past 7200, that follows pts 7200 gets 10800. A first frame with no timestamp gets 0, and
    // without a frame rate the step is one tick.
    if (pts == AV_NOPTS_VALUE || (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_)) {
        const int64_t step = encoder_->framerate.num > 0
                                 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base))
                                 : 1;
        pts = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ + step;
    }
    last_pts_ = pts;
    f->pts = pts;
    f->sample_aspect_ratio = encoder_->sample_aspect_ratio;
    f->color_range = encoder_->color_range;
    f->colorspace = encoder_->colorspace;
    f->color_primaries = encoder_->color_primaries;
    f->color_trc = encoder_->color_trc;
    f->chroma_location = encoder_->chroma_sample_location;
    if (info.interlaced >= 0) {
        f->interlaced_frame = info.interlaced;
        f->top_field_first = info.top_field_first ? 1 : 0;
    }
    // Kept packets whose decoding time is before this frame's pts are written first, so the copied
    // streams advance alongside the video.
    write_copied_packets(pts, encoder_->time_base);
    encode(f.get());
    ++frames_;
}

void AvSink::finish() {
    // The encoder is drained first so its last packets are written. Then all remaining kept
    // packets go out, with no limit, and then the trailer. avio_flush pushes the buffered bytes
    // through write_bytes, and io_->error catches a write failure that the trailer did not report.
    encode(nullptr);
    write_copied_packets(AV_NOPTS_VALUE, AVRational{1, 1});
    take_libav_error();
    int r = av_write_trailer(muxer_.get());
    if (r < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(r));
    avio_flush(io_.get());
    if (io_->error < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(io_->error));
}

}  // namespace tavrik
