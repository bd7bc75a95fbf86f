#include "ffmpeg_module/av_output.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/error.h"
#include "ffmpeg_module/av_input.h"
#include "ffmpeg_module/container_fit.h"
#include "ffmpeg_module/encoder_choice.h"
#include "ffmpeg_module/encoder_log.h"
#include "ffmpeg_module/pixel_layout_map.h"

namespace tavrik {

namespace {

constexpr int kIoBufferSize = 1 << 16;

AVRational rational_of(const Ratio& r, AVRational fallback) {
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

namespace {

// The time base the video is encoded in. One tick a frame where the input
// declares a constant rate, so that the encoder's timing information (an
// H.264 or HEVC stream's VUI) states the real frame rate, and where the
// container counts time in frames (AVI writes one chunk a tick). The
// input's own time base where its frames may come at any time: a
// variable rate stays variable. Matroska and WebM inputs count in
// milliseconds and declare a rate whatever their timestamps do, so they
// keep their time base too.
AVRational video_time_base(const AVOutputFormat* container, const StreamInfo& info, const AvSource* source,
                           AVRational input_base) {
    AVRational rate = rational_of(info.frame_rate, AVRational{0, 1});
    bool constant = source == nullptr;  // YUV4MPEG2: a frame rate, no timestamps of its own
    if (source != nullptr) {
        const AVStream* in = source->video_stream();
        const bool declared = in->r_frame_rate.num > 0 && in->r_frame_rate.den > 0;
        constant = declared && av_cmp_q(in->r_frame_rate, in->avg_frame_rate) == 0 &&
                   av_cmp_q(in->time_base, AVRational{1, 1000}) != 0;
        if (declared) rate = in->r_frame_rate;
    }
    const bool counts_frames = std::strcmp(container->name, "avi") == 0;
    if (rate.num <= 0 || rate.den <= 0 || !(constant || counts_frames)) return input_base;
    return av_inv_q(rate);
}

// Whether `codec` opens, with `c`'s settings and `options`, for 64x64
// frames on one thread.
bool starts_for_small_frames(const AVCodecContext& c, const AVCodec* codec,
                             const std::vector<std::pair<std::string, std::string>>& options) {
    AvCodecContextPtr small(avcodec_alloc_context3(codec));
    if (!small) return true;
    small->width = 64;
    small->height = 64;
    small->pix_fmt = c.pix_fmt;
    small->time_base = c.time_base;
    small->framerate = c.framerate;
    small->color_range = c.color_range;
    small->flags = c.flags;
    AVDictionary* settings = nullptr;
    set_encoder_defaults(codec, small.get(), &settings);
    for (const auto& [key, value] : options) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
    av_dict_set_int(&settings, "threads", 1, 0);
    const int r = open_encoder(small.get(), codec, &settings);
    av_dict_free(&settings);
    take_libav_error();
    return r >= 0;
}

}  // namespace

AvSink::AvSink(const AVOutputFormat* container, const FrameFormat& output, const StreamInfo& info,
               AvSource* source, const OutputOptions& options)
    : format_(output), info_(info), source_(source) {
    quiet_libav_log();
    if ((container->flags & AVFMT_NOFILE) != 0 || container->video_codec == AV_CODEC_ID_NONE)
        throw UsageError("the " + std::string(container->name) + " container does not hold video written to a file");
    AVFormatContext* muxer = nullptr;
    int r = avformat_alloc_output_context2(&muxer, container, nullptr, nullptr);
    if (r < 0 || muxer == nullptr) throw std::bad_alloc();
    muxer_.reset(muxer);

    const AVPixelFormat wanted =
        options.pixel_format.empty() ? AV_PIX_FMT_NONE : output_pixel_format(options.pixel_format);
    const EncoderChoice choice = choose_encoder(options.encoder.codec, info, output, container, wanted);
    // A refusal from here on frees the open encoder, whose deleter ends it
    // first (end_encoder).
    start_encoder(choice, options.encoder);
    set_up_streams(options);
}

void AvSink::set_up_streams(const OutputOptions& options) {
    const AVCodecContext* c = encoder_.get();
    int r = 0;

    video_ = avformat_new_stream(muxer_.get(), nullptr);
    if (video_ == nullptr) throw std::bad_alloc();
    input_of_.push_back(-1);
    r = avcodec_parameters_from_context(video_->codecpar, c);
    if (r < 0) throw std::bad_alloc();
    video_->time_base = c->time_base;
    video_->avg_frame_rate = c->framerate;
    video_->sample_aspect_ratio = c->sample_aspect_ratio;
    if (source_ != nullptr) {
        const AVStream* in = source_->video_stream();
        av_dict_copy(&video_->metadata, in->metadata, 0);
        video_->disposition = in->disposition;
        copy_side_data(in, video_, false);
        if (!options.video_only) {
            add_other_streams(options);
            add_chapters_and_metadata();
        }
    }
    check_streams_fit();

    // Frames in another layout than the filter's go through libswscale,
    // at the same size, range and matrix.
    if (c->pix_fmt != pixel_format_of(format_, false) && c->pix_fmt != pixel_format_of(format_, true)) {
        const AVPixelFormat from = pixel_format_of(format_, false);
        scaler_.reset(sws_getContext(format_.width, format_.height, from, format_.width, format_.height, c->pix_fmt,
                                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr));
        if (!scaler_)
            throw UsageError("cannot convert " + pixel_format_name(from) + " to " + pixel_format_name(c->pix_fmt));
        const int* matrix = sws_getCoefficients(info_.matrix == AVCOL_SPC_UNSPECIFIED || info_.matrix == AVCOL_SPC_RGB
                                                    ? SWS_CS_DEFAULT
                                                    : info_.matrix);
        const int range = format_.full_range ? 1 : 0;
        sws_setColorspaceDetails(scaler_.get(), matrix, range, matrix, range, 0, 1 << 16, 1 << 16);
        staged_ = make_frame();
        staged_->format = from;
        staged_->width = format_.width;
        staged_->height = format_.height;
        if (av_frame_get_buffer(staged_.get(), 0) < 0) throw std::bad_alloc();
    }
    packet_ = make_packet();
}


// An encoder is ended before it is freed, also when nothing was written:
// some (SVT-AV1) otherwise wait forever for the end of the stream, which
// they cannot reach without a frame: one blank frame goes first then.
void AvSink::start_encoder(const EncoderChoice& choice, const EncoderOptions& options) {
    encoder_.reset(avcodec_alloc_context3(choice.codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* c = encoder_.get();
    const AVOutputFormat* container = muxer_->oformat;
    c->width = format_.width;
    c->height = format_.height;
    c->pix_fmt = choice.pixel_format;
    source_base_ = rational_of(info_.time_base, AVRational{1, 25});
    c->time_base = video_time_base(container, info_, source_, source_base_);
    c->framerate = rational_of(info_.frame_rate, AVRational{0, 1});
    c->sample_aspect_ratio = rational_of(info_.sample_aspect, AVRational{0, 1});
    c->color_range = format_.full_range ? AVCOL_RANGE_JPEG : static_cast<AVColorRange>(info_.range == 2 ? 1 : info_.range);
    c->colorspace = static_cast<AVColorSpace>(info_.matrix);
    c->color_primaries = static_cast<AVColorPrimaries>(info_.primaries);
    c->color_trc = static_cast<AVColorTransferCharacteristic>(info_.transfer);
    c->chroma_sample_location = static_cast<AVChromaLocation>(info_.chroma_location);
    c->field_order = field_order_of(info_.interlacing);
    if (container->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* settings = nullptr;
    set_encoder_defaults(choice.codec, c, &settings);
    for (const auto& [key, value] : options.options) av_dict_set(&settings, key.c_str(), value.c_str(), 0);
    const bool threads_asked = std::any_of(options.options.begin(), options.options.end(),
                                           [](const auto& o) { return o.first == "threads"; });
    if (!threads_asked && library_thread_budget() > 0) av_dict_set_int(&settings, "threads", library_thread_budget(), 0);
    take_libav_error();
    int r = open_encoder(c, choice.codec, &settings);
    if (r < 0 && info_.frame_rate.known() && av_cmp_q(c->time_base, av_inv_q(c->framerate)) != 0) {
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
    // When the system lets fewer threads start (a limit on processes or on
    // address space), the encoder's own threads back off: fewer, then one.
    const int first_threads = library_thread_budget() > 0 ? library_thread_budget() : std::clamp(av_cpu_count(), 1, 16);
    for (int threads = first_threads / 2; r < 0 && !threads_asked && threads >= 1; threads /= 2) {
        AVDictionary* again = nullptr;
        set_encoder_defaults(choice.codec, c, &again);
        for (const auto& [key, value] : options.options) av_dict_set(&again, key.c_str(), value.c_str(), 0);
        av_dict_set_int(&again, "threads", threads, 0);
        take_libav_error();
        const int retry = open_encoder(c, choice.codec, &again);
        if (retry >= 0) {
            av_dict_free(&settings);
            settings = again;
            r = retry;
        } else {
            av_dict_free(&again);
        }
    }
    if (r < 0) {
        av_dict_free(&settings);
        const std::string why = libav_error_text(r);
        // An external encoder says only that it failed: when it starts with
        // the same options for small frames on one thread, what it lacked
        // for these frames is memory.
        if (r == AVERROR(ENOMEM) ||
            ((r == AVERROR_EXTERNAL || r == AVERROR(EAGAIN)) && starts_for_small_frames(*c, choice.codec, options.options)))
            throw Error("out of memory: encoder " + std::string(choice.codec->name) + " cannot start for " +
                        std::to_string(c->width) + "x" + std::to_string(c->height) + " frames (" + why + ")");
        throw UsageError("encoder " + std::string(choice.codec->name) + " cannot start: " + why);
    }
    if (const AVDictionaryEntry* left = av_dict_get(settings, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        const std::string key = left->key;
        av_dict_free(&settings);
        throw UsageError("--codec-option " + key + ": encoder " + choice.codec->name + " has no such option");
    }
    av_dict_free(&settings);
    // The frames are laid out for the pixel format and size chosen here;
    // an option that changed them (pixel_format, video_size) would have
    // the encoder read them as something else.
    if (c->pix_fmt != choice.pixel_format)
        throw UsageError("--codec-option: the options given set encoder " + std::string(choice.codec->name) +
                         "'s pixel format to " + pixel_format_name(c->pix_fmt) + ", but its frames are " +
                         pixel_format_name(choice.pixel_format) + " (ask for another layout with --pix-fmt)");
    if (c->width != format_.width || c->height != format_.height)
        throw UsageError("--codec-option: the options given set encoder " + std::string(choice.codec->name) +
                         "'s frame size to " + std::to_string(c->width) + "x" + std::to_string(c->height) +
                         ", but its frames are " + std::to_string(format_.width) + "x" +
                         std::to_string(format_.height) + " (tavrik does not scale)");
}

void AvSink::add_other_streams(const OutputOptions& options) {
    const AVFormatContext* in = source_->format_context();
    const AVOutputFormat* container = muxer_->oformat;
    others_.resize(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (static_cast<int>(i) == source_->video_index()) continue;
        const AVStream* from = in->streams[i];
        others_[i].input_base = from->time_base;
        const AVCodecParameters* par = from->codecpar;
        const AVMediaType type = par->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_DATA &&
            type != AVMEDIA_TYPE_ATTACHMENT && type != AVMEDIA_TYPE_VIDEO)
            continue;
        const StreamTreatment treatment = type == AVMEDIA_TYPE_AUDIO      ? options.audio
                                          : type == AVMEDIA_TYPE_SUBTITLE ? options.subtitles
                                                                          : StreamTreatment::kCopy;
        if (treatment == StreamTreatment::kLeaveOut) continue;
        if (par->codec_id == AV_CODEC_ID_NONE) {
            std::fprintf(stderr, "tavrik: note: stream %u of %s (%s of no known codec) is not copied\n", i,
                         source_->name().c_str(), av_get_media_type_string(type));
            continue;
        }
        if (!source_->stream_known(static_cast<int>(i))) continue;  // its packets are dropped as read
        AVStream* to = avformat_new_stream(muxer_.get(), nullptr);
        if (to == nullptr) throw std::bad_alloc();
        others_[i].output = to->index;
        input_of_.push_back(static_cast<int>(i));
        if (treatment == StreamTreatment::kTranscode && type == AVMEDIA_TYPE_AUDIO) {
            others_[i].transcoder = make_audio_encoder(from, source_->name(), static_cast<int>(i), container, to);
        } else if (treatment == StreamTreatment::kTranscode) {
            others_[i].transcoder = make_subtitle_converter(from, source_->name(), static_cast<int>(i), container, to);
        } else {
            if (avcodec_parameters_copy(to->codecpar, par) < 0) throw std::bad_alloc();
            to->codecpar->codec_tag = 0;
            to->time_base = from->time_base;
            to->avg_frame_rate = from->avg_frame_rate;
            to->r_frame_rate = from->r_frame_rate;
            to->sample_aspect_ratio = from->sample_aspect_ratio;
            copy_side_data(from, to, true);
        }
        to->disposition = from->disposition;
        av_dict_copy(&to->metadata, from->metadata, 0);
    }
    source_->keep_other_packets();
}

void AvSink::add_chapters_and_metadata() {
    const AVFormatContext* in = source_->format_context();
    av_dict_copy(&muxer_->metadata, in->metadata, 0);
    if (in->nb_chapters > 0) {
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
}

// Every stream is checked against the container before the file is made:
// what libavformat says of its codec, settled where it does not know, and
// then the muxer's header with the stream alone, and with all of them.
void AvSink::check_streams_fit() {
    const AVOutputFormat* container = muxer_->oformat;
    for (unsigned i = 0; i < muxer_->nb_streams; ++i) {
        // An audio stream whose first packets come late in the file may
        // still lack what every container needs of it.
        const AVCodecParameters* par = muxer_->streams[i]->codecpar;
        if (input_of_[i] >= 0 && par->codec_type == AVMEDIA_TYPE_AUDIO &&
            (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
            throw UsageError("stream " + std::to_string(input_of_[i]) + " of " + source_->name() + " (audio, " +
                             avcodec_get_name(par->codec_id) +
                             ") cannot be written: its sample rate and channels are not known when the file is "
                             "opened (it may start partway through): --audio none leaves it out");
        if (container_fit(container, par->codec_id) == Fit::kNo) refuse_stream(i);
        // MOV and MP4 store raw video in packed layouts (2vuy, yuvs, raw
        // RGB) only: planar frames would go under a tag no reader takes.
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
        const bool quicktime = std::strcmp(container->name, "mov") == 0 || std::strcmp(container->name, "mp4") == 0;
        if (par->codec_id == AV_CODEC_ID_RAWVIDEO && quicktime && layout != nullptr &&
            (layout->flags & AV_PIX_FMT_FLAG_PLANAR) != 0)
            refuse_stream(i);
        if (try_container_header(muxer_.get(), {static_cast<int>(i)}) < 0) refuse_stream(i);
    }
    std::vector<int> all(muxer_->nb_streams);
    for (unsigned i = 0; i < muxer_->nb_streams; ++i) all[i] = static_cast<int>(i);
    if (muxer_->nb_streams > 1 && try_container_header(muxer_.get(), all) < 0)
        throw UsageError("the " + std::string(container->name) + " container cannot hold the video with the " +
                         std::to_string(muxer_->nb_streams - 1) + " other streams of " + source_->name() +
                         " together: leave some out (--audio none, --subtitles none), or write .mkv");
}

void AvSink::refuse_stream(int output_stream) const {
    const AVOutputFormat* container = muxer_->oformat;
    const std::string holds = "the " + std::string(container->name) + " container cannot hold ";
    const AVCodecParameters* par = muxer_->streams[output_stream]->codecpar;
    const int input = input_of_[output_stream];
    if (input < 0) {
        std::string video = std::string(avcodec_get_name(par->codec_id)) + " video";
        if (par->codec_id == AV_CODEC_ID_RAWVIDEO)
            video += " in " + pixel_format_name(static_cast<AVPixelFormat>(par->format));
        throw UsageError(holds + video + " (encoder " + encoder_name() +
                         "): choose another --codec, or another container");
    }
    const AVMediaType type = par->codec_type;
    const OtherStream& other = others_[input];
    std::string what = holds + "stream " + std::to_string(input) + " of " + source_->name() + " (" +
                       av_get_media_type_string(type) + ", " + avcodec_get_name(par->codec_id) + ")";
    if (other.transcoder) what += " as " + other.transcoder->codec_name();
    if (type == AVMEDIA_TYPE_AUDIO) {
        const AVCodecID usual = usual_codec(container, AVMEDIA_TYPE_AUDIO);
        if (!other.transcoder && usual != AV_CODEC_ID_NONE)
            what += std::string(": --audio encode writes it as ") + avcodec_get_name(usual) + ",";
        else
            what += ":";
        throw UsageError(what + " --audio none leaves it out");
    }
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        const AVCodecID usual = usual_codec(container, AVMEDIA_TYPE_SUBTITLE);
        const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
        const bool text = d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
        if (!other.transcoder && usual != AV_CODEC_ID_NONE && text)
            what += std::string(": --subtitles convert writes it as ") + avcodec_get_name(usual) + ",";
        else
            what += ":";
        throw UsageError(what + " --subtitles none leaves it out");
    }
    throw UsageError(what + "; write .mkv, or a container that can");
}

std::string AvSink::encoder_name() const { return encoder_->codec->name; }

int AvSink::write_bytes(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<AvSink*>(opaque);
    if (std::fwrite(buffer, 1, static_cast<size_t>(size), self->file_) != static_cast<size_t>(size))
        return AVERROR(errno ? errno : EIO);
    return size;
}

int64_t AvSink::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<AvSink*>(opaque);
    std::FILE* f = self->file_;
    if (whence & AVSEEK_SIZE) {
        if (std::fflush(f) != 0) return AVERROR(errno);
        const off_t here = ftello(f);
        if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return AVERROR(errno);
        const off_t size = ftello(f);
        fseeko(f, here, SEEK_SET);
        return size;
    }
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
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    muxer_->pb = io_.get();
    take_libav_error();
    const int r = avformat_write_header(muxer_.get(), nullptr);
    if (r < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(r));
    header_written_ = true;
    if (source_ != nullptr) source_->set_overflow([this] { write_all_copied_packets(); });
}

AvSink::~AvSink() {
    // The reading thread may no longer hand packets over.
    if (source_ != nullptr) source_->set_overflow(nullptr);
}

// Called by the reading thread when the input's kept packets reach their
// bound while the video lags: they are written now, and the muxer's own
// interleaving queue, which would hold them until a video packet comes,
// is emptied too, so that nothing holds them.
void AvSink::write_all_copied_packets() {
    const std::lock_guard<std::mutex> lock(muxer_mutex_);
    write_copied_packets(AV_NOPTS_VALUE, AVRational{1, 1});
    take_libav_error();
    const int r = av_interleaved_write_frame(muxer_.get(), nullptr);
    if (r < 0) throw Error("cannot write " + name_ + " at frame " + std::to_string(frames_) + ": " + libav_error_text(r));
}

void AvSink::write_packet(AVPacket* packet, const char* what) {
    const int r = av_interleaved_write_frame(muxer_.get(), packet);
    if (r < 0)
        throw Error("cannot write " + name_ + " at frame " + std::to_string(frames_) + " (" + what +
                    "): " + libav_error_text(r));
}

// Packets of the other streams up to `limit`, in the output's streams:
// copied, or through their encoder. A stream that appeared in the input
// after the output was set up has no output stream: its packets are left
// out, with one notice.
void AvSink::write_copied_packets(int64_t limit, AVRational limit_base) {
    if (source_ == nullptr) return;
    while (AvPacketPtr p = source_->take_packet(limit, limit_base)) {
        const int index = p->stream_index;
        if (index < 0 || static_cast<size_t>(index) >= others_.size()) {
            if (!late_stream_noted_)
                std::fprintf(stderr, "tavrik: note: %s: streams that start partway through (stream %d) are left out\n",
                             source_->name().c_str(), index);
            late_stream_noted_ = true;
            continue;
        }
        const OtherStream& stream = others_[index];
        if (stream.output < 0) continue;
        if (stream.transcoder) {
            stream.transcoder->send(p.get(), [&](AVPacket* q) {
                write_other_packet(q, stream, stream.transcoder->time_base());
            });
            continue;
        }
        write_other_packet(p.get(), stream, stream.input_base);
    }
}

void AvSink::write_other_packet(AVPacket* packet, const OtherStream& stream, AVRational base) {
    av_packet_rescale_ts(packet, base, muxer_->streams[stream.output]->time_base);
    packet->stream_index = stream.output;
    packet->pos = -1;
    write_packet(packet, stream.transcoder ? "encoding a stream" : "copying a stream");
}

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
        // A frame's length, for the containers that store it (encoders of
        // constant-rate video often leave it unset).
        if (packet_->duration == 0 && encoder_->framerate.num > 0)
            packet_->duration = av_rescale_q(1, av_inv_q(encoder_->framerate), encoder_->time_base);
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        packet_->stream_index = video_->index;
        write_packet(packet_.get(), "video");
    }
}

// A frame's planes, as the pipeline keeps them, into an AVFrame of the
// filter's layout.
void AvSink::copy_planes(const PackedFrame& frame, AVFrame* to) const {
    const size_t sample = format_.bytes_per_sample();
    for (int p = 0; p < format_.plane_count(); ++p) {
        const size_t row_bytes = static_cast<size_t>(format_.plane_width(p)) * sample;
        const uint8_t* from = frame.bytes() + format_.plane_offset(p);
        // Alpha is the last plane here and plane 3 in libav's planar formats.
        const int to_plane = p == format_.colour_plane_count() ? 3 : p;
        for (int32_t y = 0; y < format_.plane_height(p); ++y)
            std::memcpy(to->data[to_plane] + static_cast<ptrdiff_t>(y) * to->linesize[to_plane], from + y * row_bytes,
                        row_bytes);
    }
}

void AvSink::write_frame(const PackedFrame& frame, const FrameInfo& info) {
    const std::lock_guard<std::mutex> lock(muxer_mutex_);
    AvFramePtr f = make_frame();
    f->format = encoder_->pix_fmt;
    f->width = format_.width;
    f->height = format_.height;
    if (av_frame_get_buffer(f.get(), 0) < 0) throw std::bad_alloc();
    if (scaler_) {
        copy_planes(frame, staged_.get());
        if (sws_scale(scaler_.get(), staged_->data, staged_->linesize, 0, format_.height, f->data, f->linesize) <= 0)
            throw Error("cannot convert frame " + std::to_string(frames_) + " to " + pixel_format_name(encoder_->pix_fmt));
    } else {
        copy_planes(frame, f.get());
    }
    // The input's timestamp, in the encoder's time base; one frame on from
    // the last when it has none or would not move forward.
    int64_t pts = info.pts == FrameInfo::kNoTimestamp
                      ? AV_NOPTS_VALUE
                      : av_rescale_q(info.pts, source_base_, encoder_->time_base);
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
    write_copied_packets(pts, encoder_->time_base);
    encode(f.get());
    ++frames_;
}

void AvSink::finish() {
    const std::lock_guard<std::mutex> lock(muxer_mutex_);
    encode(nullptr);
    write_copied_packets(AV_NOPTS_VALUE, AVRational{1, 1});
    for (const OtherStream& stream : others_)
        if (stream.transcoder)
            stream.transcoder->send(nullptr, [&](AVPacket* q) {
                write_other_packet(q, stream, stream.transcoder->time_base());
            });
    take_libav_error();
    int r = av_write_trailer(muxer_.get());
    if (r < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(r));
    avio_flush(io_.get());
    if (io_->error < 0) throw Error("cannot write " + name_ + ": " + libav_error_text(io_->error));
}

}  // namespace tavrik
