/*
 * Picks a video encoder and the pixel format it gets, then sets its starting quality.
 * choose_encoder either checks a named encoder in turn for existence, pixel format and container,
 * throwing UsageError at the first refusal, or builds a candidate list and takes the first that
 * fits. The list is the preferred library encoder for the input's codec, libavcodec's own encoder
 * for it, then libx264, libx265 and ffv1. fits combines a capability filter, format_for and
 * container_fit. set_encoder_defaults stands apart and only writes the options and context it is
 * given.
 */
#include "ffmpeg_module/encoder_choice.h"

#include <cstring>

#include "common/error.h"
#include "ffmpeg_module/container_fit.h"
#include "ffmpeg_module/pixel_layout_map.h"

namespace tavrik {

namespace {

// The library encoders tried first for a codec: libavcodec may list a
// hardware or experimental one first.
const char* preferred_encoder(AVCodecID id) {
    // Any other codec gets null here, so only libavcodec's own encoder for it joins the
    // candidates.
    switch (id) {
        case AV_CODEC_ID_H264: return "libx264";
        case AV_CODEC_ID_HEVC: return "libx265";
        case AV_CODEC_ID_VP9: return "libvpx-vp9";
        case AV_CODEC_ID_VP8: return "libvpx";
        case AV_CODEC_ID_AV1: return "libsvtav1";
        default: return nullptr;
    }
}

// Whether `codec` takes `wanted` (any format when it lists none).
bool takes(const AVCodec* codec, AVPixelFormat wanted) {
    // An encoder listing no formats is taken to accept any, the same rule encoder_pixel_format and
    // encoder_pixel_formats follow.
    if (codec->pix_fmts == nullptr) return true;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == wanted) return true;
    return false;
}

// The format `codec` gets: `wanted` when given, else the frames' own.
AVPixelFormat format_for(const AVCodec* codec, const FrameFormat& format, AVPixelFormat wanted) {
    if (wanted == AV_PIX_FMT_NONE) return encoder_pixel_format(codec, format);
    // A --pix-fmt format must be listed exactly; unlike encoder_pixel_format, no yuvj* variant is
    // tried.
    return takes(codec, wanted) ? wanted : AV_PIX_FMT_NONE;
}

bool fits(const AVCodec* codec, const FrameFormat& format, AVPixelFormat wanted, const AVOutputFormat* container,
          Fit needed) {
    // Null stands for a name avcodec_find_encoder_by_name did not find; hardware and experimental
    // encoders are never picked automatically.
    if (codec == nullptr || (codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_EXPERIMENTAL)) != 0)
        return false;
    if (format_for(codec, format, wanted) == AV_PIX_FMT_NONE) return false;
    // An exact match with `needed`: the kYes pass skips encoders that are only kUnknown, and the
    // kUnknown pass skips those already tried as kYes.
    return container_fit(container, codec->id) == needed;
}

bool quantiser_driven(const AVCodec* codec) {
    static const AVCodecID kIds[] = {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4,
                                     AV_CODEC_ID_MJPEG,      AV_CODEC_ID_H263,       AV_CODEC_ID_H263P,
                                     AV_CODEC_ID_MSMPEG4V2,  AV_CODEC_ID_MSMPEG4V3,  AV_CODEC_ID_WMV1,
                                     AV_CODEC_ID_WMV2,       AV_CODEC_ID_FLV1};
    for (AVCodecID id : kIds)
        if (codec->id == id && std::strncmp(codec->name, "lib", 3) != 0) return true;
    return false;
}

}  // namespace

AVPixelFormat encoder_pixel_format(const AVCodec* codec, const FrameFormat& format) {
    const AVPixelFormat plain = pixel_format_of(format, false);
    const AVPixelFormat jpeg = pixel_format_of(format, true);
    if (codec->pix_fmts == nullptr) return plain;  // takes any
    bool has_jpeg = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        // The plain format wins wherever it is listed; the yuvj* one is only a fallback. For
        // limited range, or anything but 8-bit chroma without alpha, both lookups give the same
        // format.
        if (*p == plain) return plain;
        has_jpeg |= *p == jpeg;
    }
    return has_jpeg ? jpeg : AV_PIX_FMT_NONE;
}

std::string encoder_pixel_formats(const AVCodec* codec) {
    if (codec->pix_fmts == nullptr) return "any";
    std::string list;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        list += (list.empty() ? "" : ", ") + pixel_format_name(*p);
    return list;
}

EncoderChoice choose_encoder(const std::string& name, const StreamInfo& info, const FrameFormat& format,
                             const AVOutputFormat* container, AVPixelFormat wanted) {
    EncoderChoice choice;
    // Used only in messages: the --pix-fmt format when given, else the frames' plain format.
    const std::string layout = pixel_format_name(wanted != AV_PIX_FMT_NONE ? wanted : pixel_format_of(format));
    if (!name.empty()) {
        choice.codec = avcodec_find_encoder_by_name(name.c_str());
        if (choice.codec == nullptr || choice.codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec " + name + ": no such video encoder (ffmpeg -encoders lists them)");
        choice.pixel_format = format_for(choice.codec, format, wanted);
        if (choice.pixel_format == AV_PIX_FMT_NONE)
            throw UsageError("encoder " + name + " does not take " + layout + " (it takes " +
                             encoder_pixel_formats(choice.codec) + ")");
        // Only a definite kNo refuses; kUnknown passes here.
        if (container_fit(container, choice.codec->id) == Fit::kNo)
            throw UsageError("the " + std::string(container->name) + " container cannot hold " +
                             avcodec_get_name(choice.codec->id) + " video (encoder " + name +
                             "): choose another --codec, or another container");
        return choice;
    }
    std::vector<const AVCodec*> candidates;
    // An empty or unknown input codec name leaves only the three fallbacks.
    if (!info.codec.empty()) {
        const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(info.codec.c_str());
        if (d != nullptr) {
            if (const char* preferred = preferred_encoder(d->id))
                candidates.push_back(avcodec_find_encoder_by_name(preferred));
            // May add a null or repeat an encoder already listed; fits rejects nulls, and a repeat
            // only costs a second check.
            candidates.push_back(avcodec_find_encoder(d->id));
        }
    }
    for (const char* fallback : {"libx264", "libx265", "ffv1"})
        candidates.push_back(avcodec_find_encoder_by_name(fallback));
    // Encoders the container is known to hold first; then those only the
    // header trial can tell of.
    for (Fit needed : {Fit::kYes, Fit::kUnknown})
        for (const AVCodec* c : candidates)
            if (fits(c, format, wanted, container, needed)) {
                // Within a pass, list order decides, but a kYes fallback beats a kUnknown encoder
                // for the input codec: VP9 input into a container that answers kUnknown for VP9
                // and kYes for H.264 gets libx264.
                choice.codec = c;
                choice.pixel_format = format_for(c, format, wanted);
                return choice;
            }
    // Reached when every candidate is null, hardware or experimental, refuses the format, or is
    // kNo for the container.
    throw UsageError("no encoder for " + layout + " video fits the " + container->name +
                     " container (name one with --codec, or write .mkv)");
}

void set_encoder_defaults(const AVCodec* codec, AVCodecContext* context, AVDictionary** options) {
    const std::string name = codec->name;
    // Matched by encoder name, not codec id, so other H.264 and HEVC encoders keep their defaults.
    if (name == "libx264" || name == "libx265") {
        // With flag 0, av_dict_set replaces any earlier value under the same key.
        av_dict_set(options, "crf", "16", 0);
        av_dict_set(options, "tune", "grain", 0);
    } else if (name == "libvpx-vp9") {
        av_dict_set(options, "crf", "16", 0);
        av_dict_set(options, "b", "0", 0);
    } else if (name == "libvpx") {
        // VP8 has no pure constant quality: the rate is a ceiling here.
        av_dict_set(options, "crf", "16", 0);
        av_dict_set(options, "b", "50M", 0);
    } else if (name == "libaom-av1") {
        av_dict_set(options, "crf", "16", 0);
        av_dict_set(options, "b", "0", 0);
        av_dict_set(options, "cpu-used", "6", 0);
    } else if (name == "libsvtav1") {
        av_dict_set(options, "crf", "16", 0);
    } else if (quantiser_driven(codec)) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        // global_quality is in lambda units, so 2 * FF_QP2LAMBDA asks for quantiser 2.
        context->global_quality = 2 * FF_QP2LAMBDA;
    }
}

}  // namespace tavrik
