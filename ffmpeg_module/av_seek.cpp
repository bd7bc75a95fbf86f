// Frame n of a file without decoding every frame before it: the video
// packets are read (not decoded) from the start far enough to know the
// presentation order around frame n; the decoder then starts at the last
// keyframe before it whose group of pictures is closed (no packet after it
// in decoding order is shown before it, none before it after it), and each
// frame decoded from there must carry the timestamp its place in that
// order says. Anything that does not fit (packets without timestamps, two
// with the same, leading pictures, a demuxer that seeks elsewhere, a
// decoder that drops a frame) falls back to decoding from the start, which
// is what numbers the frames in the first place.
#include <algorithm>
#include <climits>

#include "common/error.h"
#include "ffmpeg_module/av_input.h"

namespace tavrik {

struct AvSource::PacketMark {
    int64_t pts, dts, pos;
    int size;
    bool key;
    bool usable;  // has a timestamp, carries data, is not marked to be dropped
};

namespace {

// Packets read past frame n before its presentation rank is taken as known:
// far more than any decoder holds back to reorder frames (H.264 and HEVC
// at most 16).
constexpr int64_t kReorderReach = 64;

// The decoding time is left out: demuxers work it out from the packets
// before, which a seek skips (Matroska has none of its own).
template <typename Mark>
bool same_packet(const AVPacket& p, const Mark& m) {
    return p.pts == m.pts && p.size == m.size && (p.pos < 0 || m.pos < 0 || p.pos == m.pos);
}

}  // namespace

// The video packets from where the demuxer stands (the start of the file),
// until n + kReorderReach of them, the end, or the first that is not
// usable. False when the file could not be read on to that point.
bool AvSource::scan_packets(int64_t n, std::vector<PacketMark>& marks) {
    while (static_cast<int64_t>(marks.size()) <= n + kReorderReach) {
        const int r = av_read_frame(format_context_.get(), packet_.get());
        if (r == AVERROR_EOF) return format_context_->pb->error >= 0;
        if (r < 0) return false;
        if (packet_->stream_index == video_index_) {
            const AVPacket& p = *packet_;
            const bool usable = p.pts != AV_NOPTS_VALUE && p.size > 0 &&
                                (p.flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) == 0;
            marks.push_back({p.pts, p.dts, p.pos, p.size, (p.flags & AV_PKT_FLAG_KEY) != 0, usable});
            if (!usable) {
                av_packet_unref(packet_.get());
                return true;
            }
        }
        av_packet_unref(packet_.get());
    }
    return true;
}

// Seeks to packet `target` of `marks` (read from the start), passing over
// the packets between the one the demuxer lands on and it, and hands it to
// a flushed decoder: the next frames decoded start there. False when the
// demuxer lands anywhere else.
bool AvSource::go_to_packet(const std::vector<PacketMark>& marks, size_t target) {
    const PacketMark& t = marks[target];
    int64_t at_time = t.pts;
    if (t.dts != AV_NOPTS_VALUE && (at_time == AV_NOPTS_VALUE || t.dts < at_time)) at_time = t.dts;
    avcodec_flush_buffers(decoder_.get());
    draining_ = false;
    int r = at_time != AV_NOPTS_VALUE
                ? av_seek_frame(format_context_.get(), video_index_, at_time, AVSEEK_FLAG_BACKWARD)
                : -1;
    if (r < 0 && target == 0) r = avformat_seek_file(format_context_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    if (r < 0) return false;
    size_t at = SIZE_MAX;
    for (;;) {
        r = av_read_frame(format_context_.get(), packet_.get());
        if (r < 0) return false;
        if (packet_->stream_index != video_index_) {
            av_packet_unref(packet_.get());
            continue;
        }
        if (at == SIZE_MAX) {
            // The first packet after the seek: one of those up to the target.
            for (size_t j = target + 1; j-- > 0;)
                if (same_packet(*packet_, marks[j])) {
                    at = j;
                    break;
                }
        } else if (++at > target || !same_packet(*packet_, marks[at])) {
            at = SIZE_MAX;
        }
        if (at == SIZE_MAX) {
            av_packet_unref(packet_.get());
            return false;
        }
        if (at == target) {
            r = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            return r >= 0;
        }
        av_packet_unref(packet_.get());
    }
}

bool AvSource::read_frame_at(int64_t n, PackedFrame& frame, FrameInfo& info) {
    decoded_to_reach_ = 0;
    if (n > 0 && io_->seekable) {
        std::vector<PacketMark> marks;
        bool placed = scan_packets(n, marks) && static_cast<int64_t>(marks.size()) > n &&
                      std::all_of(marks.begin(), marks.end(), [](const PacketMark& m) { return m.usable; });
        // Presentation order of the packets read; frame i is shown at order[i].
        std::vector<int64_t> order;
        for (const PacketMark& m : marks) order.push_back(m.pts);
        std::sort(order.begin(), order.end());
        placed = placed && std::adjacent_find(order.begin(), order.end()) == order.end();
        size_t start = 0;
        if (placed) {
            // Packet k starts a closed group when every packet before it is
            // shown before it and every one from it on is shown from it on:
            // then it is frame k, and the frames decoded from it are frames
            // k, k + 1, ... in order.
            const size_t count = marks.size();
            std::vector<int64_t> later_min(count + 1, INT64_MAX);
            for (size_t i = count; i-- > 0;) later_min[i] = std::min(later_min[i + 1], marks[i].pts);
            const int64_t shown = order[static_cast<size_t>(n)];
            int64_t earlier_max = INT64_MIN;
            bool found = false;
            for (size_t k = 0; k < count && marks[k].pts <= shown; ++k) {
                if (marks[k].key && earlier_max < marks[k].pts && later_min[k] == marks[k].pts) {
                    start = k;
                    found = true;
                }
                earlier_max = std::max(earlier_max, marks[k].pts);
            }
            // Without a closed start at frame 0 the decoder may drop leading
            // pictures, and frame numbers follow only from decoding.
            placed = found && marks[0].key && later_min[0] == marks[0].pts;
        }
        if (placed && go_to_packet(marks, start)) {
            frames_ = static_cast<int64_t>(start);
            while (read_frame(frame, info)) {
                ++decoded_to_reach_;
                const int64_t index = frames_ - 1;
                if (info.pts != order[static_cast<size_t>(index)]) break;
                if (index == n) return true;
            }
        }
        // Decoded from the start, as numbered.
        if (marks.empty() || !go_to_packet(marks, 0)) {
            avcodec_flush_buffers(decoder_.get());
            draining_ = false;
            if (avformat_seek_file(format_context_.get(), -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
                !marks.empty())
                throw Error("cannot go back to the start of " + name_ + " to decode frame " + std::to_string(n) +
                            " from there");
        }
        frames_ = 0;
    }
    while (frames_ <= n) {
        if (!read_frame(frame, info)) return false;
        ++decoded_to_reach_;
    }
    return true;
}

}  // namespace tavrik
