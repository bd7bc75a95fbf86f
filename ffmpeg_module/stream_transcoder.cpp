/*
 * Decodes one input audio or text-subtitle stream and encodes it again with the codec the output
 * container usually holds, handing each encoded packet to a callback. For audio, each packet goes
 * through the decoder, then a resampler into the encoder's rate, layout and sample format, then a
 * sample queue cut into frames of the encoder's size, and finally the encoder. A null packet
 * drains these stages in that order. Subtitles are decoded one packet at a time, their timing is
 * moved onto the packet, and each event is encoded into a fixed buffer. usual_codec picks the
 * codec both constructors use, and the two factory functions hand the classes out only as
 * StreamTranscoder.
 */
#include "ffmpeg_module/stream_transcoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "common/error.h"
#include "ffmpeg_module/av_common.h"
#include "ffmpeg_module/container_fit.h"

namespace tavrik {

namespace {

// The rate lossy audio is encoded at: transparent for AAC, Vorbis, Opus,
// AC-3 and MP2 at 96 kb/s a channel (192 for stereo), within what each
// of them takes for up to 5.1 channels.
constexpr int64_t kBitsPerChannel = 96000;
// Caps the per-channel rate: six channels give 6 × 96000 = 576000, clamped to 384000, while stereo
// keeps 192000.
constexpr int64_t kMostBits = 384000;

// Returns null for AV_CODEC_ID_NONE without a lookup, so callers treat "no usual codec" and "no
// encoder available" alike.
const AVCodec* encoder_for(AVCodecID id) { return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id); }

// True only when the codec's descriptor marks it as text subtitles; an id with no descriptor gives
// false.
bool text_codec(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// Opens a decoder with the stream's own parameters. It throws Error naming the stream and source
// when no decoder exists or opening fails.
AvCodecContextPtr open_decoder(const AVStream* in, const std::string& source, int index) {
    const AVCodec* codec = avcodec_find_decoder(in->codecpar->codec_id);
    if (codec == nullptr)
        throw Error("cannot decode stream " + std::to_string(index) + " of " + source + ": no decoder for " +
                    avcodec_get_name(in->codecpar->codec_id));
    AvCodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    int r = avcodec_parameters_to_context(c.get(), in->codecpar);
    if (r >= 0) {
        // Set before opening; resample later reads it back to convert the first frame's timestamp
        // into the encoder's time base.
        c->pkt_timebase = in->time_base;
        take_libav_error();
        r = avcodec_open2(c.get(), codec, nullptr);
    }
    // r holds whichever of the two calls failed; both give the same message.
    if (r < 0)
        throw Error("cannot decode stream " + std::to_string(index) + " of " + source + ": " + libav_error_text(r));
    return c;
}

// Owns the decoder, resampler, sample queue and encoder for one stream; send drives data through
// them, and next_pts_ numbers the frames.
class AudioEncoder : public StreamTranscoder {
public:
    AudioEncoder(const AVStream* in, const std::string& source, int index, const AVOutputFormat* container,
                 AVStream* out)
        : source_(source), index_(index) {
        // The same choice usual_codec reports to callers, so a container without one is refused
        // before anything is opened.
        const AVCodecID id = usual_codec(container, AVMEDIA_TYPE_AUDIO);
        const AVCodec* codec = encoder_for(id);
        if (codec == nullptr)
            throw UsageError("the " + std::string(container->name) + " container has no audio codec to encode stream " +
                             std::to_string(index) + " of " + source + " with: --audio none leaves it out");
        decoder_ = open_decoder(in, source, index);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw std::bad_alloc();
        AVCodecContext* e = encoder_.get();
        const AVCodecParameters* par = in->codecpar;
        // A stream that gives no rate (0) is treated as 48000 before it is matched against the
        // encoder's list.
        e->sample_rate = choose_rate(codec, par->sample_rate > 0 ? par->sample_rate : 48000);
        choose_layout(codec, par->ch_layout, &e->ch_layout);
        e->sample_fmt = choose_sample_format(codec, decoder_->sample_fmt);
        const AVCodecDescriptor* d = avcodec_descriptor_get(id);
        // A bit rate is set only for lossy codecs, or ones without a descriptor; lossless ones
        // such as FLAC keep the encoder's default.
        if (d == nullptr || (d->props & AV_CODEC_PROP_LOSSLESS) == 0)
            e->bit_rate = std::min<int64_t>(kBitsPerChannel * e->ch_layout.nb_channels, kMostBits);
        // One tick per sample, so next_pts_ can advance by a frame's sample count.
        e->time_base = AVRational{1, e->sample_rate};
        if (container->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        take_libav_error();
        const int r = avcodec_open2(e, codec, nullptr);
        if (r < 0)
            throw UsageError("encoder " + std::string(codec->name) + " cannot encode stream " + std::to_string(index) +
                             " of " + source + ": " + libav_error_text(r));
        // Must follow avcodec_open2, because the encoder fills in its header data only when
        // opened.
        if (avcodec_parameters_from_context(out->codecpar, e) < 0) throw std::bad_alloc();
        out->time_base = e->time_base;
        // Starts with room for one sample; resample grows it before every write.
        fifo_ = av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 1);
        if (fifo_ == nullptr) throw std::bad_alloc();
        decoded_ = make_frame();
        packet_ = make_packet();
    }
    ~AudioEncoder() override {
        av_audio_fifo_free(fifo_);
        swr_free(&resampler_);
    }

    // A non-null packet is decoded, and every whole frame queued so far is encoded. A null packet
    // also drains the resampler, encodes the short remainder and then drains the encoder.
    void send(const AVPacket* packet, const Emit& emit) override {
        int r = avcodec_send_packet(decoder_.get(), packet);
        // A damaged audio packet is skipped, as a player would.
        if (r < 0 && r != AVERROR_EOF && packet == nullptr) failed("decoding", r);
        for (;;) {
            r = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            // For an ordinary packet, a receive error ends this packet's loop without failing the
            // run.
            if (r < 0) {
                if (packet == nullptr) failed("decoding", r);
                break;
            }
            resample(decoded_.get());
            // Clears decoded_ so the same frame can be reused for the next receive.
            av_frame_unref(decoded_.get());
            encode_whole_frames(emit, false);
        }
        if (packet != nullptr) return;
        // The resampler exists only once a frame was decoded; its buffered samples must reach the
        // queue before the last partial frame is cut.
        if (resampler_ != nullptr) resample(nullptr);
        encode_whole_frames(emit, true);
        encode(nullptr, emit);
    }

    AVRational time_base() const override { return encoder_->time_base; }
    std::string codec_name() const override { return encoder_->codec->name; }

private:
    // The input's rate where the encoder takes it, else the nearest one
    // above it, else the highest.
    static int choose_rate(const AVCodec* codec, int rate) {
        // A null list means any rate is taken. With {44100, 48000, 96000}, an input of 32000 gives
        // 44100 and 192000 gives 96000.
        if (codec->supported_samplerates == nullptr) return rate;
        int above = 0, below = 0;
        for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
            if (*r == rate) return rate;
            if (*r > rate && (above == 0 || *r < above)) above = *r;
            if (*r < rate && *r > below) below = *r;
        }
        return above != 0 ? above : below;
    }

    // A native-order input layout is kept. Otherwise the default layout for its channel count is
    // used, or stereo when the count is unknown. The result is an exact match in the encoder's
    // list, else stereo, else the list's first entry.
    static void choose_layout(const AVCodec* codec, const AVChannelLayout& in, AVChannelLayout* out) {
        AVChannelLayout wanted{};
        if (in.order == AV_CHANNEL_ORDER_NATIVE)
            av_channel_layout_copy(&wanted, &in);
        else
            av_channel_layout_default(&wanted, in.nb_channels > 0 ? in.nb_channels : 2);
        if (codec->ch_layouts == nullptr) {
            *out = wanted;
            return;
        }
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const AVChannelLayout* found = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l)
            if (av_channel_layout_compare(l, &wanted) == 0) found = l;
        for (const AVChannelLayout* l = codec->ch_layouts; found == nullptr && l->nb_channels != 0; ++l)
            if (av_channel_layout_compare(l, &stereo) == 0) found = l;
        if (found == nullptr) found = codec->ch_layouts;
        av_channel_layout_uninit(&wanted);
        if (av_channel_layout_copy(out, found) < 0) throw std::bad_alloc();
    }

    static AVSampleFormat choose_sample_format(const AVCodec* codec, AVSampleFormat decoded) {
        // Keeps the decoder's format when the encoder lists none or lists it; otherwise the
        // encoder's first, which the resampler converts to.
        if (codec->sample_fmts == nullptr) return decoded;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == decoded) return decoded;
        return codec->sample_fmts[0];
    }

    [[noreturn]] void failed(const char* what, int code) const {
        throw Error("cannot encode the audio of stream " + std::to_string(index_) + " of " + source_ + " (" + what +
                    "): " + libav_error_text(code));
    }

    // Decoded samples (null: what the resampler still holds) into the
    // queue, in the encoder's format; the first frame's time starts the count.
    void resample(const AVFrame* frame) {
        AVCodecContext* e = encoder_.get();
        // Built from the first decoded frame, because the decoded format, layout and rate are
        // known only then; later frames are taken to match.
        if (frame != nullptr && resampler_ == nullptr) {
            const int r = swr_alloc_set_opts2(&resampler_, &e->ch_layout, e->sample_fmt, e->sample_rate,
                                              const_cast<AVChannelLayout*>(&frame->ch_layout),
                                              static_cast<AVSampleFormat>(frame->format),
                                              frame->sample_rate, 0, nullptr);
            if (r < 0 || swr_init(resampler_) < 0) failed("resampling", r < 0 ? r : AVERROR(EINVAL));
            const int64_t t = frame->best_effort_timestamp;
            // Example: 90000 at a packet time base of 1/90000 is one second, so 48000 at 1/48000;
            // a missing timestamp starts the count at 0.
            next_pts_ = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, decoder_->pkt_timebase, e->time_base);
        }
        if (resampler_ == nullptr) return;
        const int in_samples = frame != nullptr ? frame->nb_samples : 0;
        // An upper bound on the output from in_samples plus what the resampler holds; zero when a
        // flush finds nothing left.
        const int room = swr_get_out_samples(resampler_, in_samples);
        if (room <= 0) return;
        // Grows the queue to hold everything already queued plus this output, so the write cannot
        // run short.
        if (av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + room) < 0) throw std::bad_alloc();
        uint8_t** planes = nullptr;
        // Temporary planes in the encoder's format. Both the sample buffer (planes[0]) and the
        // pointer array are freed before any throw.
        if (av_samples_alloc_array_and_samples(&planes, nullptr, e->ch_layout.nb_channels, room, e->sample_fmt, 0) < 0)
            throw std::bad_alloc();
        const uint8_t** input = frame != nullptr ? const_cast<const uint8_t**>(frame->extended_data) : nullptr;
        const int got = swr_convert(resampler_, planes, room, input, in_samples);
        if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), got);
        av_freep(&planes[0]);
        av_freep(&planes);
        if (got < 0) failed("resampling", got);
    }

    // Frames of the encoder's size from the queue; at the end, the rest.
    void encode_whole_frames(const Emit& emit, bool last) {
        AVCodecContext* e = encoder_.get();
        // An encoder with frame_size 0 takes any size; the queue is then cut into 1024-sample
        // chunks.
        const int size = e->frame_size > 0 ? e->frame_size : 1024;
        // Unless last is set, a remainder shorter than size stays queued for the next packet.
        while (av_audio_fifo_size(fifo_) >= size || (last && av_audio_fifo_size(fifo_) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo_));
            AvFramePtr f = make_frame();
            // A short last frame is padded with silence where the encoder
            // takes only whole ones.
            const bool whole = e->frame_size > 0 && (e->codec->capabilities &
                                                     (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) == 0;
            // Example: frame_size 1024, 300 samples left at the end, and an encoder without
            // small-last-frame support. The frame holds 1024 samples, the last 724 silent, and
            // next_pts_ advances by 1024.
            f->nb_samples = whole ? size : n;
            f->format = e->sample_fmt;
            f->sample_rate = e->sample_rate;
            if (av_channel_layout_copy(&f->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(f.get(), 0) < 0)
                throw std::bad_alloc();
            if (whole && n < size)
                av_samples_set_silence(f->extended_data, 0, size, e->ch_layout.nb_channels, e->sample_fmt);
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(f->extended_data), n);
            f->pts = next_pts_;
            next_pts_ += f->nb_samples;
            encode(f.get(), emit);
        }
    }

    // A null frame drains the encoder; AVERROR_EOF from the send means it was already drained.
    void encode(const AVFrame* frame, const Emit& emit) {
        int r = avcodec_send_frame(encoder_.get(), frame);
        if (r < 0 && r != AVERROR_EOF) failed("encoding", r);
        for (;;) {
            r = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) failed("encoding", r);
            // packet_ is unreferenced right after, so emit must take anything it keeps before
            // returning.
            emit(packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    std::string source_;
    int index_;
    AvCodecContextPtr decoder_, encoder_;
    // Null until the first decoded frame.
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AvFramePtr decoded_;
    AvPacketPtr packet_;
    // In the encoder's time base, so it counts samples, padding included.
    int64_t next_pts_ = 0;
};

// Turns each text subtitle packet into at most one packet of the container's text codec, with
// times in microseconds (AV_TIME_BASE_Q).
class SubtitleConverter : public StreamTranscoder {
public:
    SubtitleConverter(const AVStream* in, const std::string& source, int index, const AVOutputFormat* container,
                      AVStream* out)
        : source_(source), index_(index), in_base_(in->time_base) {
        const AVCodecID from = in->codecpar->codec_id;
        // Picture subtitles are refused before any codec is opened.
        if (!text_codec(from))
            throw UsageError("stream " + std::to_string(index) + " of " + source + " (" + avcodec_get_name(from) +
                             ") is subtitles in pictures, which cannot be converted to text: --subtitles none "
                             "leaves it out");
        const AVCodecID id = usual_codec(container, AVMEDIA_TYPE_SUBTITLE);
        const AVCodec* codec = encoder_for(id);
        if (codec == nullptr)
            throw UsageError("the " + std::string(container->name) + " container has no text subtitle format for stream " +
                             std::to_string(index) + " of " + source + ": --subtitles none leaves it out");
        decoder_ = open_decoder(in, source, index);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw std::bad_alloc();
        AVCodecContext* e = encoder_.get();
        // Matches AVSubtitle's pts unit, so packet times need no further conversion.
        e->time_base = AV_TIME_BASE_Q;
        e->width = in->codecpar->width;
        e->height = in->codecpar->height;
        // The text's styles, as the decoder gives them.
        if (decoder_->subtitle_header != nullptr) {
            // One extra zeroed byte ends the copy with a terminator; the encoder gets its own
            // buffer rather than the decoder's.
            e->subtitle_header = static_cast<uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
            if (e->subtitle_header == nullptr) throw std::bad_alloc();
            std::memcpy(e->subtitle_header, decoder_->subtitle_header, decoder_->subtitle_header_size);
            e->subtitle_header_size = decoder_->subtitle_header_size;
        }
        take_libav_error();
        const int r = avcodec_open2(e, codec, nullptr);
        if (r < 0)
            throw UsageError("encoder " + std::string(codec->name) + " cannot convert stream " + std::to_string(index) +
                             " of " + source + ": " + libav_error_text(r));
        if (avcodec_parameters_from_context(out->codecpar, e) < 0) throw std::bad_alloc();
        out->time_base = e->time_base;
        packet_ = make_packet();
    }

    void send(const AVPacket* packet, const Emit& emit) override {
        // Nothing is buffered between packets, so the end of the stream needs no flush.
        if (packet == nullptr) return;
        AVSubtitle sub{};
        int got = 0;
        const int r = avcodec_decode_subtitle2(decoder_.get(), &sub, &got, const_cast<AVPacket*>(packet));
        // A damaged subtitle is skipped, as a player would.
        if (r < 0 || !got) return;
        // Frees the decoded subtitle on every return or throw after a successful decode.
        struct Free {
            AVSubtitle* s;
            ~Free() { avsubtitle_free(s); }
        } free_later{&sub};
        if (sub.num_rects == 0) return;
        int64_t start = sub.pts;
        // sub.pts is already in microseconds; the packet's pts is converted only when the subtitle
        // has none.
        if (start == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE)
            start = av_rescale_q(packet->pts, in_base_, AV_TIME_BASE_Q);
        if (start == AV_NOPTS_VALUE) return;
        // Folds the display offset into the start: 10000000 µs plus 500 ms gives 10500000.
        start += av_rescale_q(sub.start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
        uint32_t shown = sub.end_display_time - sub.start_display_time;
        // With no end time, the packet's duration gives the length: 2500 in a 1/1000 base is 2500
        // ms.
        if (sub.end_display_time == 0 && packet->duration > 0)
            shown = static_cast<uint32_t>(av_rescale_q(packet->duration, in_base_, AVRational{1, 1000}));
        // The timing now rides on the packet, so the encoder sees an event that starts at 0 and
        // lasts shown milliseconds.
        sub.end_display_time = shown;
        sub.start_display_time = 0;
        // Each encoded event must fit in kBufferSize bytes.
        buffer_.resize(kBufferSize);
        const int n = avcodec_encode_subtitle(encoder_.get(), buffer_.data(), kBufferSize, &sub);
        if (n < 0)
            throw Error("cannot convert the subtitles of stream " + std::to_string(index_) + " of " + source_ + ": " +
                        libav_error_text(n));
        if (av_new_packet(packet_.get(), n) < 0) throw std::bad_alloc();
        std::memcpy(packet_->data, buffer_.data(), static_cast<size_t>(n));
        packet_->pts = packet_->dts = start;
        // shown is in milliseconds; the packet's duration is in microseconds like its pts.
        packet_->duration = av_rescale_q(shown, AVRational{1, 1000}, AV_TIME_BASE_Q);
        emit(packet_.get());
        av_packet_unref(packet_.get());
    }

    AVRational time_base() const override { return encoder_->time_base; }
    std::string codec_name() const override { return encoder_->codec->name; }

private:
    static constexpr int kBufferSize = 1 << 20;
    std::string source_;
    int index_;
    AVRational in_base_;
    AvCodecContextPtr decoder_, encoder_;
    AvPacketPtr packet_;
    std::basic_string<uint8_t> buffer_;
};

}  // namespace

// For audio: the container's default codec when an encoder exists, else the first of AAC, MP2,
// AC-3 and FLAC the container fits, tried only when the container has a default audio codec. For
// subtitles: the first of the container's default, mov_text, ASS, WebVTT and SubRip that is text,
// has an encoder and fits.
AVCodecID usual_codec(const AVOutputFormat* container, AVMediaType type) {
    if (type == AVMEDIA_TYPE_AUDIO) {
        if (container->audio_codec != AV_CODEC_ID_NONE && encoder_for(container->audio_codec) != nullptr)
            return container->audio_codec;
        for (AVCodecID id : {AV_CODEC_ID_AAC, AV_CODEC_ID_MP2, AV_CODEC_ID_AC3, AV_CODEC_ID_FLAC})
            if (container->audio_codec != AV_CODEC_ID_NONE && container_fit(container, id) == Fit::kYes) return id;
        return AV_CODEC_ID_NONE;
    }
    if (type == AVMEDIA_TYPE_SUBTITLE) {
        for (AVCodecID id : {container->subtitle_codec, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT,
                             AV_CODEC_ID_SUBRIP})
            if (id != AV_CODEC_ID_NONE && text_codec(id) && encoder_for(id) != nullptr &&
                container_fit(container, id) == Fit::kYes)
                return id;
    }
    return AV_CODEC_ID_NONE;
}

std::unique_ptr<StreamTranscoder> make_audio_encoder(const AVStream* in, const std::string& source, int index,
                                                     const AVOutputFormat* container, AVStream* out) {
    return std::make_unique<AudioEncoder>(in, source, index, container, out);
}

std::unique_ptr<StreamTranscoder> make_subtitle_converter(const AVStream* in, const std::string& source, int index,
                                                          const AVOutputFormat* container, AVStream* out) {
    return std::make_unique<SubtitleConverter>(in, source, index, container, out);
}

}  // namespace tavrik
