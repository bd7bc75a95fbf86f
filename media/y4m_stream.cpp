#include "media/y4m_stream.h"

#include <cstdlib>

namespace tavrik {

namespace {

Ratio parse_ratio(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return {};
    return {std::strtoll(text.c_str(), nullptr, 10), std::strtoll(text.c_str() + colon + 1, nullptr, 10)};
}

std::string format_ratio(const Ratio& r) { return std::to_string(r.num) + ":" + std::to_string(r.den); }

}  // namespace

Y4mSource::Y4mSource(std::FILE* file, const std::string& name, long long size)
    : name_(name), reader_(file, name) {
    const Y4mHeader& header = reader_.header();
    info_.y4m_header = header;
    info_.frame_rate = parse_ratio(header.frame_rate);
    if (!info_.frame_rate.known()) info_.frame_rate = {25, 1};
    // One tick per frame.
    info_.time_base = {info_.frame_rate.den, info_.frame_rate.num};
    info_.sample_aspect = parse_ratio(header.aspect);
    info_.interlacing = header.interlacing;
    for (const std::string& x : header.extensions) {
        if (x == "COLORRANGE=FULL") info_.range = 2;
        if (x == "COLORRANGE=LIMITED") info_.range = 1;
    }
    if (header.format.layout == ChromaLayout::k420 && header.format.depth == 8) {
        // 4:2:0 siting: jpeg is centred, mpeg2 left, paldv top left.
        info_.chroma_location = header.siting == "mpeg2" ? 1 : header.siting == "paldv" ? 3 : 2;
    }
    // Frames of a regular file can be counted from its size, assuming plain
    // "FRAME" lines; the estimate only feeds the time left.
    if (size >= 0)
        info_.frame_count = (size - static_cast<long long>(reader_.header_bytes())) /
                            static_cast<long long>(header.format.frame_bytes() + 6);
}

bool Y4mSource::read_frame(PackedFrame& frame, FrameInfo& info) {
    if (!reader_.read_frame(frame)) return false;
    info.pts = reader_.frames_read() - 1;
    info.parameters = reader_.frame_parameters();
    return true;
}

Y4mHeader y4m_output_header(const StreamInfo& info, const FrameFormat& output) {
    if (info.y4m_header) {
        // The input's header at the output depth. An extension token that
        // restates the input's sample layout (XYSCSS=...) would contradict
        // a changed depth, so it is dropped then.
        const Y4mHeader& input = *info.y4m_header;
        Y4mHeader header = input;
        if (output.depth == input.format.depth) return header;
        header.format.depth = output.depth;
        header.extensions.clear();
        for (const std::string& x : input.extensions)
            if (x.compare(0, 6, "YSCSS=") != 0) header.extensions.push_back(x);
        if (output.depth == 8 && header.format.layout == ChromaLayout::k420 && header.siting.empty())
            header.siting = "jpeg";
        if (output.depth != 8) header.siting.clear();
        return header;
    }
    // Tags as ffmpeg's YUV4MPEG2 writer sets them.
    Y4mHeader header;
    header.format = output;
    header.frame_rate = format_ratio(info.frame_rate.known() ? info.frame_rate : Ratio{25, 1});
    header.aspect = info.sample_aspect.known() ? format_ratio(info.sample_aspect) : "0:0";
    header.interlacing = info.interlacing.empty() ? "?" : info.interlacing;
    if (output.layout == ChromaLayout::k420 && output.depth == 8)
        header.siting = info.chroma_location == 1 ? "mpeg2" : info.chroma_location == 3 ? "paldv" : "jpeg";
    if (output.full_range) header.extensions.push_back("COLORRANGE=FULL");
    return header;
}

}  // namespace tavrik
