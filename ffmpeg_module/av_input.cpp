#include "ffmpeg_module/av_input.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/error.h"
#include "ffmpeg_module/container_end.h"
#include "ffmpeg_module/pixel_layout_map.h"
#include "files/positioned_read.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace tavrik {

namespace {

constexpr int kIoBufferSize = 1 << 16;

Ratio ratio_of(AVRational r) { return r.den > 0 && r.num > 0 ? Ratio{r.num, r.den} : Ratio{}; }

// A field of libav's parameters that holds an enum, as the integer a file
// put there: libav copies some of them from the file unchecked, and a value
// the enum does not name may not be loaded as the enum. Values outside
// [0, end) become `unknown`.
template <typename Enum>
int enum_field(const Enum& field, int end, int unknown) {
    static_assert(sizeof(Enum) == sizeof(int), "libav's enums are ints");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value >= 0 && value < end ? value : unknown;
}

const char* interlacing_of(int order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE: return "p";
        case AV_FIELD_TT:
        case AV_FIELD_TB: return "t";
        case AV_FIELD_BB:
        case AV_FIELD_BT: return "b";
        default: return "";
    }
}

// The libswscale coefficients of a matrix (H.273 code point); BT.601 for
// those it has none for, as libswscale itself assumes.
const int* coefficients_of(int matrix) {
    return sws_getCoefficients(matrix == AVCOL_SPC_RGB || matrix == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : matrix);
}

}  // namespace

// Reads go straight to the descriptor: a pipe's bytes are passed on as
// they arrive, and a file's position is the one libavformat set.
int AvSource::read_packet(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<AvSource*>(opaque);
    if (self->prefix_used_ < self->prefix_.size()) {
        const size_t n = std::min(static_cast<size_t>(size), self->prefix_.size() - self->prefix_used_);
        std::memcpy(buffer, self->prefix_.data() + self->prefix_used_, n);
        self->prefix_used_ += n;
        return static_cast<int>(n);
    }
    const ssize_t n = self->input_.read_some(buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    return AVERROR(errno);
}

int64_t AvSource::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AvSource*>(opaque);
    const int fd = fileno(self->input_.file());
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : at;
}

AvSource::AvSource(InputFile& input, const std::string& name, std::string prefix, bool seekable,
                   std::optional<int> stream, bool allow_playlists)
    : name_(name), input_(input), prefix_(std::move(prefix)) {
    quiet_libav_log();
    take_libav_error();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) throw std::bad_alloc();
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &AvSource::read_packet, nullptr,
                                 seekable ? &AvSource::seek : nullptr));
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) throw std::bad_alloc();
    context->pb = io_.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The input itself is read through io_, by no protocol. A format that
    // refers to other files, when allowed, reaches only local files and
    // pipes, never a network address; otherwise no protocol at all, and
    // every other file a format would open is refused, as a second guard
    // behind the refusal of such formats below. The whitelist is handed
    // on to the contexts such formats open.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", allow_playlists ? "file,pipe" : "", 0);
    if (!allow_playlists) context->io_open = &AvSource::refuse_open;
    // QuickTime files may name other files to read tracks from; never.
    av_dict_set(&options, "enable_drefs", "0", 0);
    // Told apart first: a file of no known kind, and one of a known kind
    // that cannot be opened (an MP4 cut before its index).
    const AVInputFormat* kind = nullptr;
    int r = av_probe_input_buffer2(io_.get(), &kind, nullptr, nullptr, 0, 0);
    if (r < 0 || kind == nullptr) {
        av_dict_free(&options);
        avformat_free_context(context);
        if (r == AVERROR_INVALIDDATA || kind == nullptr)
            throw Error("cannot read " + name_ + ": not a video file that libavformat knows, nor a YUV4MPEG2 stream");
        fail("cannot read", r);
    }
    if (!allow_playlists && opens_other_files(*kind)) {
        av_dict_free(&options);
        avformat_free_context(context);
        throw Error(name_ + " is a playlist or list of other files (" +
                    (kind->long_name ? kind->long_name : kind->name) +
                    "): tavrik reads only the file it is given; --allow-playlists lets it read the local files "
                    "this one names");
    }
    // The name lets a playlist find the files it names beside it; the file
    // itself is read through io_.
    r = avformat_open_input(&context, name_.c_str(), kind, &options);  // frees the context when it fails
    av_dict_free(&options);
    if (r < 0) {
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        throw Error(name_ + " is damaged or truncated at frame 0: " + libav_error_text(r));
    }
    format_context_.reset(context);
    r = avformat_find_stream_info(format_context_.get(), nullptr);
    if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (r < 0) fail("cannot read", r);
    // What the output copies is fixed now: streams that appear later,
    // or whose parameters are still unknown, are not copied.
    known_streams_.assign(format_context_->nb_streams, AVRational{0, 0});
    for (unsigned i = 0; i < format_context_->nb_streams; ++i) {
        const AVStream* s = format_context_->streams[i];
        if (parameters_known(*s->codecpar)) known_streams_[i] = s->time_base;
    }

    if (stream) {
        if (*stream < 0 || *stream >= static_cast<int>(format_context_->nb_streams) ||
            format_context_->streams[*stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--stream " + std::to_string(*stream) + ": stream " + std::to_string(*stream) + " of " +
                             name_ + " is no video stream (it has " + std::to_string(format_context_->nb_streams) +
                             " streams, counted from 0)");
        video_index_ = *stream;
    } else {
        video_index_ = av_find_best_stream(format_context_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video_index_ < 0) throw Error(name_ + " has no video stream");
    }
    const AVStream* st = format_context_->streams[video_index_];
    const AVCodecParameters* par = st->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        throw Error("cannot decode " + name_ + ": no decoder for its video codec (" +
                    avcodec_get_name(par->codec_id) + ")");
    check_frame_size(par->width, par->height);
    open_decoder(codec, *st);
    decoded_ = make_frame();
    converted_ = make_frame();
    packet_ = make_packet();

    // The layout frames go to the filter in: the first frame's, when the
    // file's start does not say it (a video whose first frame comes after
    // much of other streams).
    int width = par->width, height = par->height;
    auto source_format = static_cast<AVPixelFormat>(par->format);
    auto range = static_cast<AVColorRange>(enum_field(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED));
    auto matrix = static_cast<AVColorSpace>(enum_field(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED));
    if (source_format == AV_PIX_FMT_NONE || width <= 0 || height <= 0) {
        if (!decode_next()) throw Error("cannot read " + name_ + ": its video has no frame");
        pending_ = true;
        width = decoded_->width;
        height = decoded_->height;
        source_format = static_cast<AVPixelFormat>(decoded_->format);
        if (range == AVCOL_RANGE_UNSPECIFIED)
            range = static_cast<AVColorRange>(enum_field(decoded_->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED));
        if (matrix == AVCOL_SPC_UNSPECIFIED)
            matrix = static_cast<AVColorSpace>(enum_field(decoded_->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED));
        if (source_format == AV_PIX_FMT_NONE)
            throw Error("cannot read " + name_ + ": the pixel format of its video is unknown");
    }
    if (width <= 0 || height <= 0) throw Error("cannot read " + name_ + ": its video has no frame size");
    check_frame_size(width, height);
    format_.width = width;
    format_.height = height;
    const bool full = range == AVCOL_RANGE_JPEG;
    info_.matrix = matrix;
    info_.range = range;
    FrameFormat probe;
    if (!handled_layout(source_format, full, format_)) {
        nearest_layout(source_format, format_);
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source_format);
        const bool rgb = d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
        // RGB becomes YUV with the stream's matrix (BT.601 when it names
        // none), at limited range; YUV keeps its range.
        format_.full_range = rgb ? false : full;
        if (rgb) info_.range = AVCOL_RANGE_MPEG;
        if (rgb && (info_.matrix == AVCOL_SPC_RGB || info_.matrix == AVCOL_SPC_UNSPECIFIED))
            info_.matrix = AVCOL_SPC_SMPTE170M;
        std::fprintf(stderr, "tavrik: note: %s: video in %s is converted to %s, a layout the filter takes, and written so\n",
                     name_.c_str(), pixel_format_name(source_format).c_str(),
                     pixel_format_name(pixel_format_of(format_)).c_str());
    }
    pixel_format_ = handled_layout(source_format, full, probe) ? source_format : pixel_format_of(format_);

    info_.time_base = ratio_of(st->time_base);
    info_.frame_rate = ratio_of(st->avg_frame_rate);
    if (!info_.frame_rate.known()) info_.frame_rate = ratio_of(st->r_frame_rate);
    info_.sample_aspect = ratio_of(st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio);
    info_.interlacing = interlacing_of(enum_field(par->field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN));
    info_.primaries = enum_field(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    info_.transfer = enum_field(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    info_.chroma_location = enum_field(par->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    info_.codec = avcodec_get_name(par->codec_id);
    if (st->nb_frames > 0) {
        info_.frame_count = st->nb_frames;
    } else if (info_.frame_rate.known()) {
        double seconds = -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            seconds = st->duration * av_q2d(st->time_base);
        else if (format_context_->duration > 0)
            seconds = format_context_->duration / static_cast<double>(AV_TIME_BASE);
        if (seconds > 0)
            info_.frame_count = static_cast<int64_t>(seconds * info_.frame_rate.num / info_.frame_rate.den + 0.5);
    }
    std::lock_guard<std::mutex> lock(kept_mutex_);
    opening_ = false;
}

void AvSource::check_frame_size(int width, int height) const {
    if (width > kMaxDimension || height > kMaxDimension || int64_t{width} * height > kMaxPixels)
        throw Error("frame size " + std::to_string(width) + "x" + std::to_string(height) + " of " + name_ +
                    " is too large (at most " + std::to_string(kMaxDimension) + " a side, " +
                    std::to_string(kMaxPixels) + " pixels)");
}

// The decoder with its own threads: one per processor, in frames (each
// thread holds a frame of its own) while that many frames fit in
// kDecoderMemory, else in slices of one frame. When the system lets fewer
// threads start (a limit on processes or address space), fewer, then one.
void AvSource::open_decoder(const AVCodec* codec, const AVStream& stream) {
    const AVCodecParameters* par = stream.codecpar;
    const int budget = library_thread_budget();
    const int processors = budget > 0 ? budget : std::clamp(av_cpu_count(), 1, 16);
    const size_t frame_bytes = static_cast<size_t>(std::max(par->width, 1)) * static_cast<size_t>(std::max(par->height, 1)) * 8;
    // Under a limit on address space, frames take at most a quarter of it.
    size_t memory = kDecoderMemory;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<size_t>(memory, static_cast<size_t>(limit.rlim_cur / 4));
    const bool frames_fit = frame_bytes * static_cast<size_t>(processors) <= memory;
    int first_error = 0;
    for (int threads = processors;; threads = threads > 2 ? threads / 2 : threads - 1) {
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) throw std::bad_alloc();
        int r = avcodec_parameters_to_context(decoder_.get(), par);
        if (r < 0) fail("cannot decode", r);
        decoder_->pkt_timebase = stream.time_base;
        decoder_->thread_count = threads;
        decoder_->thread_type = frames_fit ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        take_libav_error();
        r = avcodec_open2(decoder_.get(), codec, nullptr);
        if (r >= 0) return;
        if (first_error == 0) first_error = r;
        if (threads <= 1) {
            if (first_error == AVERROR(ENOMEM) || r == AVERROR(ENOMEM) || r == AVERROR(EAGAIN)) throw std::bad_alloc();
            fail("cannot decode", first_error);
        }
    }
}

// What a stream's packets need to be copied into another file.
bool AvSource::parameters_known(const AVCodecParameters& par) {
    if (par.codec_id == AV_CODEC_ID_NONE) return false;
    switch (par.codec_type) {
        case AVMEDIA_TYPE_AUDIO: return par.sample_rate > 0 && par.ch_layout.nb_channels > 0;
        case AVMEDIA_TYPE_VIDEO: return par.width > 0 && par.height > 0;
        default: return true;
    }
}

// Formats that read other files or addresses named in the file: playlists
// and manifests (HLS, DASH, IMF), concatenation lists, subtitle indexes
// that read their data file (VobSub), Magic Lantern's numbered parts,
// session descriptions (SDP, RTSP, SAP), and every format that reads by
// name instead of from the given input (image sequences).
bool AvSource::opens_other_files(const AVInputFormat& kind) {
    if (kind.flags & AVFMT_NOFILE) return true;
    static const char* const kNames[] = {"hls", "dash", "imf", "concat", "vobsub", "mlv", "sdp", "rtsp", "rtp", "sap"};
    for (const char* name : kNames)
        if (std::strcmp(kind.name, name) == 0) return true;
    return false;
}

// Every further file a format asks for, refused.
int AvSource::refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

std::string AvSource::stream_type(int index) const {
    if (index >= 0 && index < static_cast<int>(format_context_->nb_streams))
        if (const char* t = av_get_media_type_string(format_context_->streams[index]->codecpar->codec_type)) return t;
    return "stream";
}

// Why a regular file ends before its structure says, once it has been
// read to its end (empty: it does not, or its structure does not say).
// Worked out once: the demuxer has read all there is by then.
const std::string& AvSource::ends_before_its_structure() {
    if (structure_checked_ || !io_->seekable) return structure_cut_;
    structure_checked_ = true;
    const int fd = fileno(input_.file());
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return structure_cut_;
    structure_cut_ = cut_short_by_structure(format_context_->iformat->name, static_cast<int64_t>(st.st_size),
                                            [fd](int64_t offset, uint8_t* buffer, size_t size) {
                                                return read_at(fd, buffer, size, static_cast<off_t>(offset));
                                            });
    return structure_cut_;
}

// Whether a packet just read was cut short by the end of the file: the
// demuxer has read all there is, and either says the packet is short of
// the size it declared (AV_PKT_FLAG_CORRUPT), or it is what an MPEG-TS
// demuxer holds of the video's last packet when the file ends inside a
// transport packet (it cannot tell whether that packet is whole: its size
// is not declared for video).
bool AvSource::cut_by_the_end(const AVPacket& packet) {
    if (!format_context_->pb->eof_reached) return false;
    if ((packet.flags & AV_PKT_FLAG_CORRUPT) != 0) return true;
    return packet.stream_index == video_index_ && std::strcmp(format_context_->iformat->name, "mpegts") == 0 &&
           !ends_before_its_structure().empty();
}

bool AvSource::stream_known(int index) const {
    return index >= 0 && index < static_cast<int>(known_streams_.size()) && known_streams_[index].den != 0;
}

void AvSource::fail(const std::string& what, int code) const {
    throw Error(what + " " + name_ + ": " + libav_error_text(code));
}

void AvSource::keep_other_packets() {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    keep_others_ = true;
}

AvPacketPtr AvSource::take_packet(int64_t limit, AVRational limit_base) {
    std::lock_guard<std::mutex> lock(kept_mutex_);
    if (kept_.empty()) return nullptr;
    const AVPacket* p = kept_.front().get();
    if (limit != AV_NOPTS_VALUE) {
        const int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (t != AV_NOPTS_VALUE && av_compare_ts(t, p->time_base, limit, limit_base) > 0) return nullptr;
    }
    AvPacketPtr taken = std::move(kept_.front());
    kept_.pop_front();
    kept_bytes_ -= kept_cost(*taken);
    return taken;
}

// Memory a kept packet holds: its data and padding, the packet, its
// buffer's reference, and the queue's share.
size_t AvSource::kept_cost(const AVPacket& packet) {
    return static_cast<size_t>(std::max(packet.size, 0)) + AV_INPUT_BUFFER_PADDING_SIZE + sizeof(AVPacket) + 128;
}

// A packet of another stream than the video: kept for the output, or
// dropped when no output copies it. Past the bound, the kept packets are
// handed to the output at once.
void AvSource::keep_or_drop(AVPacket& packet) {
    const int index = packet.stream_index;
    if (!stream_known(index)) {
        if (index >= 0 && !told_unknown_) {
            told_unknown_ = true;
            std::fprintf(stderr,
                         "tavrik: note: %s: stream %d (%s) starts partway through the file or has no known format at "
                         "its start: its packets are not copied\n",
                         name_.c_str(), index, stream_type(index).c_str());
        }
        av_packet_unref(&packet);
        return;
    }
    bool over = false, opening = false;
    {
        std::lock_guard<std::mutex> lock(kept_mutex_);
        if (!keep_others_ && !opening_) {
            kept_.clear();
            kept_bytes_ = 0;
            av_packet_unref(&packet);
            return;
        }
        AvPacketPtr kept = make_packet();
        av_packet_move_ref(kept.get(), &packet);
        kept->time_base = known_streams_[index];
        kept_bytes_ += kept_cost(*kept);
        kept_.push_back(std::move(kept));
        opening = opening_;
        over = kept_bytes_ > (opening ? kOpeningPacketBytes : kKeptPacketBytes);
    }
    if (!over) return;
    if (!overflow_ || opening)
        throw Error("cannot read " + name_ + ": more than " +
                    std::to_string((opening ? kOpeningPacketBytes : kKeptPacketBytes) >> 20) +
                    " MiB of other streams' packets come before its " +
                    (frames_ == 0 ? std::string("first video frame") : "next video frame") +
                    ", which is needed to go on");
    overflow_();
}

// Reads until the decoder gives a frame (into decoded_); false at the end.
bool AvSource::decode_next() {
    const auto damaged_because = [this](const std::string& why) {
        throw DamagedInput(name_ + " is damaged or truncated at frame " + std::to_string(frames_) + ": " + why,
                           frames_);
    };
    const auto damaged = [&](int code) {
        if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
        damaged_because(libav_error_text(code));
    };
    // Where the file fails (a packet cut short, a read error), the frames
    // the decoder still holds are taken out first, and the damage (the
    // first one found) is reported after them.
    const auto drain_then_fail_because = [this](const std::string& why) {
        if (damage_.empty()) damage_ = why;
        if (!draining_) avcodec_send_packet(decoder_.get(), nullptr);
        draining_ = true;
    };
    const auto drain_then_fail = [&](int code) {
        if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
        drain_then_fail_because(libav_error_text(code));
    };
    for (;;) {
        int r = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (r == 0) return true;
        if (r == AVERROR_EOF && !damage_.empty()) damaged_because(damage_);
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) damaged(r);
        r = av_read_frame(format_context_.get(), packet_.get());
        if (r == AVERROR_EOF) {
            if (format_context_->pb->error < 0) {
                drain_then_fail(format_context_->pb->error);
                continue;
            }
            // A file that ends before its own structure says (a Matroska
            // cluster cut in half, which the demuxer drops as if the file
            // ended there): the frames read are given, then the damage.
            if (damage_.empty()) damage_ = ends_before_its_structure();
            r = avcodec_send_packet(decoder_.get(), nullptr);
            if (r < 0 && r != AVERROR_EOF) damaged(r);
            draining_ = true;
            continue;
        }
        if (r < 0) {
            drain_then_fail(r);
            continue;
        }
        if (cut_by_the_end(*packet_)) {
            const int index = packet_->stream_index;
            const std::string why = "the file ends inside a packet of its stream " + std::to_string(index) + " (" +
                                    stream_type(index) + ")";
            av_packet_unref(packet_.get());
            // A video packet cut short holds part of a frame at most: the
            // frames before it are the last ones given. Another stream's
            // is left out, and the frames still to come are read.
            if (index == video_index_)
                drain_then_fail_because(why);
            else if (damage_.empty())
                damage_ = why;
            continue;
        }
        if (packet_->stream_index == video_index_) {
            r = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (r < 0) drain_then_fail(r);
            continue;
        }
        keep_or_drop(*packet_);
    }
}

bool AvSource::read_frame(PackedFrame& frame, FrameInfo& info) {
    const auto damaged = [this](int code) {
        throw DamagedInput(name_ + " is damaged or truncated at frame " + std::to_string(frames_) + ": " +
                               libav_error_text(code),
                           frames_);
    };
    if (pending_) {
        pending_ = false;
    } else if (!decode_next()) {
        return false;
    }
    if (decoded_->decode_error_flags != 0 || (decoded_->flags & AV_FRAME_FLAG_CORRUPT) != 0)
        damaged(AVERROR_INVALIDDATA);
    info = FrameInfo();
    info.pts = decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp : decoded_->pts;
    if (info.pts == AV_NOPTS_VALUE) info.pts = FrameInfo::kNoTimestamp;
    info.interlaced = decoded_->interlaced_frame ? 1 : 0;
    info.top_field_first = decoded_->top_field_first != 0;
    import_frame(*decoded_, frame);
    av_frame_unref(decoded_.get());
    ++frames_;
    return true;
}

// The decoded frame's planes into `frame`, as the stream pipeline keeps
// them: one after another, without padding.
void AvSource::import_frame(const AVFrame& decoded, PackedFrame& frame) {
    if (decoded.width != format_.width || decoded.height != format_.height)
        throw Error("the frame size of " + name_ + " changes at frame " + std::to_string(frames_) + " (from " +
                    std::to_string(format_.width) + "x" + std::to_string(format_.height) + " to " +
                    std::to_string(decoded.width) + "x" + std::to_string(decoded.height) + ")");
    const AVFrame* from = &decoded;
    if (decoded.format != pixel_format_) {
        const auto source_format = static_cast<AVPixelFormat>(decoded.format);
        SwsContext* scaler = sws_getCachedContext(scaler_.release(), decoded.width, decoded.height, source_format, format_.width,
                                       format_.height, pixel_format_,
                                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                       nullptr, nullptr, nullptr);
        scaler_.reset(scaler);
        if (!scaler_)
            throw Error("cannot convert frame " + std::to_string(frames_) + " of " + name_ + " from " +
                        pixel_format_name(source_format) + " to " + pixel_format_name(pixel_format_));
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(source_format);
        const bool source_full = decoded.color_range == AVCOL_RANGE_JPEG ||
                                 (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0);
        sws_setColorspaceDetails(scaler_.get(), coefficients_of(decoded.colorspace), source_full ? 1 : 0,
                                 coefficients_of(info_.matrix), format_.full_range ? 1 : 0, 0, 1 << 16, 1 << 16);
        if (converted_->format != pixel_format_ || converted_->width != format_.width ||
            converted_->height != format_.height) {
            av_frame_unref(converted_.get());
            converted_->format = pixel_format_;
            converted_->width = format_.width;
            converted_->height = format_.height;
            if (av_frame_get_buffer(converted_.get(), 0) < 0) throw std::bad_alloc();
        }
        const int rows = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, decoded.height, converted_->data,
                                   converted_->linesize);
        if (rows <= 0)
            throw Error("cannot convert frame " + std::to_string(frames_) + " of " + name_ + " from " +
                        pixel_format_name(source_format) + " to " + pixel_format_name(pixel_format_));
        from = converted_.get();
    }
    frame.allocate(format_);
    const size_t sample = format_.bytes_per_sample();
    for (int p = 0; p < format_.plane_count(); ++p) {
        const size_t row_bytes = static_cast<size_t>(format_.plane_width(p)) * sample;
        uint8_t* to = frame.bytes() + format_.plane_offset(p);
        // Alpha is the last plane here and plane 3 in libav's planar formats.
        const int source_plane = p == format_.colour_plane_count() ? 3 : p;
        for (int32_t y = 0; y < format_.plane_height(p); ++y)
            std::memcpy(to + y * row_bytes, from->data[source_plane] + static_cast<ptrdiff_t>(y) * from->linesize[source_plane],
                        row_bytes);
    }
}

}  // namespace tavrik
