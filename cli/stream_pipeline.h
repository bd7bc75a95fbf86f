// A whole stream through the filter, as `tavrik apply` runs it: read a
// frame, convert it to records, filter, convert back, write.
//
// With more than one thread the five steps overlap: the reader, the two
// conversions and the writer each have a thread, and the conversions of one
// frame are split into bands of rows shared with a pool of worker threads.
// The filter is called on the calling thread only, one frame at a time and
// in frame order, as the video editor calls it. Frames travel between the
// steps in a few slots that are reused, so memory stays at a few frames.
// The output is byte for byte that of one thread. A failure anywhere
// travels down the line behind the frames before it, so the error reported
// is the one a single thread would have met first, and nothing after the
// failing frame is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert.h"
#include "filter_module.h"
#include "frame_stream.h"

namespace tavrik {

// The threads to use when none are asked for: one per processor, at most 8.
int default_thread_count();

// Runs every frame of `source` through `module` into `sink` with
// `threads` threads converting (1: everything on the calling thread, in
// turn). `written` is called with the count of frames written so far;
// `source_name` names the input in messages. The frames' buffers are made
// as the first frame's data arrives. Returns the count of frames; throws
// the first error, in frame order.
int64_t run_stream(FrameSource& source, FrameSink& sink, FilterModule& module, const FrameConverter& converter,
                   int threads, const std::string& source_name, const std::function<void(int64_t)>& written);

}  // namespace tavrik
