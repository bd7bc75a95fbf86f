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

#include "pixels/convert.h"
#include "pipeline/filter_module.h"
#include "media/frame_stream.h"

namespace tavrik {

// The threads to use when none are asked for: one per processor, at most 8.
int default_thread_count();

// How a stream is run.
struct StreamSettings {
    // Threads converting; 1: everything on the calling thread, in turn.
    int threads = 1;
    // Whether the user asked for that count. If not, it is a ceiling: frames
    // too small to share out take fewer threads, and when the system lets
    // fewer threads start (a process limit, a small address space), fewer
    // are used, down to one, before anything is read. A count asked for is
    // used as it is, and a thread that cannot start is an error.
    bool threads_asked = false;
    // Called from another thread once the run has failed, to cut short a
    // read that waits for input (the reader then fails, and its error is
    // not the one reported). May be empty.
    std::function<void()> stop_input;
    // The input's frame number of the stream's first frame (a part of a
    // run starting at frame A): messages name frames by the input's count.
    int64_t first_index = 0;
};

// The threads a stream of `converter`'s frames gets when the user did not
// ask for a count: `ceiling`, or fewer for frames so small that handing
// them between threads costs more than their conversion.
int threads_for_frames(const FrameConverter& converter, int ceiling);

// Runs every frame of `source` through `module` into `sink`. `written` is
// called with the count of frames written so far; `source_name` names the
// input in messages. The frames' buffers take memory only as frames' data
// arrives (with threads, they are mapped before reading, untouched).
// Returns the count of frames; throws the first error, in frame order, as
// soon as it is known.
int64_t run_stream(FrameSource& source, FrameSink& sink, FilterModule& module, const FrameConverter& converter,
                   const StreamSettings& settings, const std::string& source_name,
                   const std::function<void(int64_t)>& written);

}  // namespace tavrik
