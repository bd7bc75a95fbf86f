#include "ffmpeg_module/container_fit.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "ffmpeg_module/av_common.h"

namespace tavrik {

namespace {

// MPEG transport streams mark these with a stream type (or a descriptor)
// that readers know; the muxer writes any other codec as private data,
// which comes back as an unreadable data stream.
constexpr AVCodecID kTransportStreamCodecs[] = {
    AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4,   AV_CODEC_ID_H264,
    AV_CODEC_ID_HEVC,       AV_CODEC_ID_CAVS,       AV_CODEC_ID_DIRAC,   AV_CODEC_ID_VC1,
    AV_CODEC_ID_MP2,        AV_CODEC_ID_MP3,        AV_CODEC_ID_AAC,     AV_CODEC_ID_AAC_LATM,
    AV_CODEC_ID_AC3,        AV_CODEC_ID_EAC3,       AV_CODEC_ID_DTS,     AV_CODEC_ID_TRUEHD,
    AV_CODEC_ID_OPUS,       AV_CODEC_ID_S302M,      AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT};

// MPEG program streams give every video stream the same kind of stream
// id: a reader tells these apart by their content, any other codec is
// taken for MPEG video. Audio and subtitles the muxer checks itself.
constexpr AVCodecID kProgramStreamVideo[] = {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4,
                                             AV_CODEC_ID_H264, AV_CODEC_ID_HEVC};

template <size_t N>
bool listed(const AVCodecID (&list)[N], AVCodecID codec) {
    return std::find(std::begin(list), std::end(list), codec) != std::end(list);
}

bool named(const AVOutputFormat* container, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (std::strcmp(container->name, n) == 0) return true;
    return false;
}

// A file that only counts bytes, for the header trial: writes go nowhere,
// seeks move the count (MP4 goes back to its start to finish).
struct NullFile {
    int64_t position = 0;
    int64_t size = 0;
};

int null_write(void* opaque, uint8_t*, int size) {
    auto* f = static_cast<NullFile*>(opaque);
    f->position += size;
    f->size = std::max(f->size, f->position);
    return size;
}

int64_t null_seek(void* opaque, int64_t offset, int whence) {
    auto* f = static_cast<NullFile*>(opaque);
    if (whence & AVSEEK_SIZE) return f->size;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: f->position = offset; break;
        case SEEK_CUR: f->position += offset; break;
        case SEEK_END: f->position = f->size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (f->position < 0) return AVERROR(EINVAL);
    return f->position;
}

}  // namespace

Fit container_fit(const AVOutputFormat* container, AVCodecID codec) {
    const int answer = avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL);
    if (answer > 0) return Fit::kYes;
    if (answer == 0) return Fit::kNo;
    // A raw elementary stream has no container around it: the codec it
    // is named for, nothing else (and that one libavformat says yes to).
    if ((container->flags & AVFMT_NOTIMESTAMPS) != 0) return Fit::kNo;
    if (named(container, {"mpegts"})) return listed(kTransportStreamCodecs, codec) ? Fit::kYes : Fit::kNo;
    if (named(container, {"mpeg", "vob", "dvd", "svcd", "vcd"}) &&
        avcodec_get_type(codec) == AVMEDIA_TYPE_VIDEO)
        return listed(kProgramStreamVideo, codec) ? Fit::kYes : Fit::kNo;
    return Fit::kUnknown;
}

int try_container_header(const AVFormatContext* muxer, const std::vector<int>& streams) {
    AVFormatContext* trial = nullptr;
    int r = avformat_alloc_output_context2(&trial, muxer->oformat, nullptr, nullptr);
    if (r < 0 || trial == nullptr) throw std::bad_alloc();
    const AvOutputPtr owner(trial);
    for (int i : streams) {
        const AVStream* from = muxer->streams[i];
        AVStream* to = avformat_new_stream(trial, nullptr);
        if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) throw std::bad_alloc();
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        to->r_frame_rate = from->r_frame_rate;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
        to->disposition = from->disposition;
    }
    NullFile file;
    auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
    if (buffer == nullptr) throw std::bad_alloc();
    AvIoPtr io(avio_alloc_context(buffer, 4096, 1, &file, nullptr, &null_write, &null_seek));
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    trial->pb = io.get();
    take_libav_error();
    r = avformat_write_header(trial, nullptr);
    if (r >= 0) r = av_write_trailer(trial);
    take_libav_error();
    return r;
}

}  // namespace tavrik
