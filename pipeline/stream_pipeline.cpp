#include "pipeline/stream_pipeline.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pipeline/bounded_queue.h"
#include "common/error.h"
#include "pipeline/pipeline.h"
#include "pipeline/worker_pool.h"

namespace tavrik {

namespace {

// Slots in flight: enough for all five steps to be busy at once, fewer when
// frames are so large that they would take more than this much memory, and
// one for the largest frames (the steps then take turns, each frame's
// conversions still split between the threads).
constexpr int kMaxSlots = 5;
// Frames filtered in place in bands leave three steps that hold a frame
// (reading, filtering, writing): three slots keep them busy, and each slot
// more costs a frame of fresh memory, whose first touch is slower than
// filtering it.
constexpr int kMaxSlotsInPlace = 3;
constexpr int kMinSlots = 1;
constexpr size_t kSlotMemory = size_t{768} << 20;

// A frame's records, mapped but not touched until written: a frame
// promised by a header costs address space, not memory, until its data
// arrives.
class RecordBuffer {
public:
    RecordBuffer() = default;
    ~RecordBuffer() {
        if (data_ != nullptr) munmap(data_, bytes_);
    }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    // Throws std::bad_alloc when the system has no room.
    void allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(PIXEL_YC)) throw std::bad_alloc();
        const size_t bytes = std::max<size_t>(count * sizeof(PIXEL_YC), 1);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<PIXEL_YC*>(p);
        bytes_ = bytes;
    }
    PIXEL_YC* data() { return data_; }

private:
    PIXEL_YC* data_ = nullptr;
    size_t bytes_ = 0;
};

// One frame on its way through, or the end of the stream, or a failure
// that ends it.
struct Slot {
    enum class Kind { kFrame, kEnd, kFailure };
    Kind kind = Kind::kFrame;
    int64_t index = 0;
    FrameInfo info;
    PackedFrame in;
    RecordBuffer records;
    PackedFrame out;
    std::exception_ptr error;
};

// Names the calling thread as tools that list threads show it (a profiler's
// report per thread, top -H).
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Rows [begin, end) of band `i` of `bands`, at multiples of `step`.
struct Rows {
    int32_t begin, end;
};
Rows band_rows(int i, int bands, int32_t height, int32_t step) {
    const int64_t units = (height + step - 1) / step;
    const auto at = [&](int k) { return static_cast<int32_t>(std::min<int64_t>(height, units * k / bands * step)); };
    return {at(i), at(i + 1)};
}

// Lends a module a runner for as long as it lives.
class RunnerLoan {
public:
    RunnerLoan(FilterModule& module, const ParallelRunner* runner) : module_(module) { module_.set_runner(runner); }
    ~RunnerLoan() { module_.set_runner(nullptr); }
    RunnerLoan(const RunnerLoan&) = delete;
    RunnerLoan& operator=(const RunnerLoan&) = delete;

private:
    FilterModule& module_;
};

class ThreadedStream {
public:
    // Throws ThreadStartError when a worker thread cannot be started.
    ThreadedStream(FrameSource& reader, FrameSink& writer, FilterModule& module, const FrameConverter& converter,
                   int threads, const std::function<void()>& stop_input, const std::string& source_name,
                   int64_t first_index, const std::function<void(int64_t)>& written)
        : reader_(reader), writer_(writer), module_(module), converter_(converter), stop_input_(stop_input),
          source_name_(source_name), first_index_(first_index), written_(written),
          pool_(threads), slots_(slot_count()), free_(slots_.size()), read_(slots_.size()),
          converted_(slots_.size()), filtered_(slots_.size()), finished_(slots_.size()) {
        const int32_t rows = (converter_.input_format().height + converter_.row_step() - 1) / converter_.row_step();
        bands_ = std::max(1, std::min<int32_t>(rows, pool_.threads() * 2));
        if (module_.can_filter_in_bands()) banded_.emplace(module_, converter_, pool_.threads());
        // Every slot's buffers are mapped now, before anything is read, so
        // that a lack of address space shows while fewer threads can still
        // be tried; their memory is only used as frames arrive. Frames
        // filtered in bands have no records of their own.
        for (Slot& s : slots_) {
            s.in.allocate(converter_.input_format());
            if (!banded_) s.records.allocate(converter_.record_count());
            if (!in_place()) s.out.allocate(converter_.output_format());
        }
    }

    // Throws ThreadStartError, having read nothing, when a step's thread
    // cannot be started.
    int64_t run() {
        for (Slot& s : slots_) free_.push(&s);
        std::vector<std::thread> stages;
        // The reader starts last: if any thread cannot start, nothing has
        // been read, and the stream can still be run with fewer threads.
        try {
            stages.reserve(4);
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-in"); convert_in(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-out"); convert_out(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-write"); write_frames(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-read"); read_frames(); }); });
        } catch (const std::system_error& e) {
            stop(nullptr);
            for (std::thread& t : stages) t.join();
            throw ThreadStartError(std::string("cannot start a thread: ") + e.what());
        } catch (...) {
            stop(nullptr);
            for (std::thread& t : stages) t.join();
            throw;
        }
        {
            // While frames are filtered, the module's rebuilds run on the pool.
            const RunnerLoan loan(module_, &runner_);
            guarded([this] { filter_frames(); });
        }
        for (std::thread& t : stages) t.join();
        if (error_) std::rethrow_exception(error_);
        return frames_written_;
    }

private:
    size_t slot_count() const {
        const FrameFormat& in = converter_.input_format();
        // A slot's share counts the frame's records even when frames go in
        // bands and have none: no more slots fit than when each held its
        // records, so the peak stays below what it was then.
        const size_t bytes = in.frame_bytes() + converter_.output_format().frame_bytes() +
                             converter_.record_count() * sizeof(PIXEL_YC);
        // Under a limit on address space, the slots take at most a quarter of it.
        size_t memory = kSlotMemory;
        struct rlimit limit {};
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            memory = std::min<size_t>(memory, static_cast<size_t>(limit.rlim_cur / 4));
        const int most = BandedFilter::would_filter_in_place(module_, converter_) ? kMaxSlotsInPlace : kMaxSlots;
        return static_cast<size_t>(std::clamp<size_t>(memory / std::max<size_t>(bytes, 1), kMinSlots, most));
    }

    // Stops every step: the queues fail from now on, and a read that
    // waits for input is cut short, so the run ends as soon as the failure
    // is known, whatever the input does.
    void stop(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(error_mutex_);
            if (error && !error_) error_ = error;
        }
        for (BoundedQueue<Slot*>* q : {&free_, &read_, &converted_, &filtered_, &finished_}) q->close();
        if (stop_input_) stop_input_();
    }

    // A failure outside a frame's own work (none is expected) stops it all.
    template <typename Step>
    void guarded(Step step) {
        try {
            step();
        } catch (...) {
            stop(std::current_exception());
        }
    }

    // Each step takes slots from one queue and passes them to the next;
    // a slot that ends the stream is passed on and ends the step.
    template <typename Work>
    void step(BoundedQueue<Slot*>& from, BoundedQueue<Slot*>& to, Work work) {
        Slot* s;
        while (from.pop(s)) {
            if (s->kind == Slot::Kind::kFrame) {
                try {
                    work(*s);
                } catch (...) {
                    s->kind = Slot::Kind::kFailure;
                    s->error = std::current_exception();
                }
            }
            const bool last = s->kind != Slot::Kind::kFrame;
            if (!to.push(s) || last) return;
        }
    }

    void read_frames() {
        int64_t index = 0;
        Slot* s;
        while (free_.pop(s)) {
            try {
                if (reader_.read_frame(s->in, s->info)) {
                    s->kind = Slot::Kind::kFrame;
                    s->index = index++;
                } else {
                    s->kind = Slot::Kind::kEnd;
                }
            } catch (...) {
                s->kind = Slot::Kind::kFailure;
                s->error = std::current_exception();
            }
            const bool last = s->kind != Slot::Kind::kFrame;
            if (!read_.push(s) || last) return;
        }
    }

    // Frames filtered in bands are converted by the filter's step, band by
    // band, and pass through this step and convert_out untouched.
    void convert_in() {
        step(read_, converted_, [this](Slot& s) {
            if (banded_) return;
            pool_.run(bands_, [&](int i) {
                const Rows r = band_rows(i, bands_, converter_.input_format().height, converter_.row_step());
                converter_.to_records(s.in, s.records.data() + static_cast<size_t>(r.begin) * converter_.stride(), r.begin,
                                      r.end);
            });
        });
    }

    // On the calling thread: the module sees one frame at a time, in order.
    // In bands, each frame begins here and its bands are converted,
    // filtered and converted back on the pool's threads.
    void filter_frames() {
        step(converted_, filtered_, [this](Slot& s) {
            const int64_t frame = first_index_ + s.index;
            if (!banded_) return filter_records(module_, converter_, s.records.data(), frame, source_name_);
            banded_->begin(frame, source_name_);
            PackedFrame& out = output_of(s);
            pool_.run(banded_->bands(), [&](int band) { banded_->filter_band(band, s.in, out); });
        });
    }

    void convert_out() {
        step(filtered_, finished_, [this](Slot& s) {
            if (banded_) return;
            pool_.run(bands_, [&](int i) {
                const Rows r = band_rows(i, bands_, converter_.input_format().height, converter_.row_step());
                converter_.from_records(s.records.data() + static_cast<size_t>(r.begin) * converter_.stride(), s.in, s.out,
                                        r.begin, r.end);
            });
        });
    }

    void write_frames() {
        Slot* s;
        while (finished_.pop(s)) {
            if (s->kind == Slot::Kind::kFrame) {
                try {
                    writer_.write_frame(output_of(*s), s->info);
                    written_(++frames_written_);
                } catch (...) {
                    s->kind = Slot::Kind::kFailure;
                    s->error = std::current_exception();
                }
            }
            if (s->kind == Slot::Kind::kFailure) return stop(s->error);
            if (s->kind == Slot::Kind::kEnd) return;
            if (!free_.push(s)) return;
        }
    }

    // Frames filtered in place are written from their input's buffer: a
    // slot then holds one frame, not two (fresh memory is slow to come by:
    // each page's first touch costs more than filtering it).
    bool in_place() const { return banded_ && banded_->filters_in_place(); }
    PackedFrame& output_of(Slot& s) { return in_place() ? s.in : s.out; }

    FrameSource& reader_;
    FrameSink& writer_;
    FilterModule& module_;
    const FrameConverter& converter_;
    const std::function<void()>& stop_input_;
    const std::string& source_name_;
    const int64_t first_index_;
    const std::function<void(int64_t)>& written_;
    WorkerPool pool_;
    // The pool as a runner of the module's tasks (its rebuilds and reseeds).
    const ParallelRunner runner_ = *pool_.runner();
    int bands_ = 1;
    // Set when the module filters in bands.
    std::optional<BandedFilter> banded_;
    std::vector<Slot> slots_;
    // free -> read -> converted -> filtered -> finished -> free
    BoundedQueue<Slot*> free_, read_, converted_, filtered_, finished_;
    std::mutex error_mutex_;
    std::exception_ptr error_;
    int64_t frames_written_ = 0;
};

int64_t run_single_threaded(FrameSource& reader, FrameSink& writer, FilterModule& module,
                            const FrameConverter& converter, const std::string& source_name,
                            int64_t first_index, const std::function<void(int64_t)>& written) {
    PackedFrame in, out;
    FrameInfo info;
    std::vector<PIXEL_YC> records;
    int64_t index = 0;
    if (module.can_filter_in_bands()) {
        const BandedFilter banded(module, converter, 1);
        PackedFrame& result = banded.filters_in_place() ? in : out;
        while (reader.read_frame(in, info)) {
            if (result.size == 0) result.allocate(converter.output_format());
            banded.begin(first_index + index, source_name);
            for (int band = 0; band < banded.bands(); ++band) banded.filter_band(band, in, result);
            writer.write_frame(result, info);
            written(++index);
        }
        return index;
    }
    while (reader.read_frame(in, info)) {
        if (records.empty()) {
            records.resize(converter.record_count());
            out.allocate(converter.output_format());
        }
        converter.to_records(in, records.data());
        filter_records(module, converter, records.data(), first_index + index, source_name);
        converter.from_records(records.data(), in, out);
        writer.write_frame(out, info);
        written(++index);
    }
    return index;
}

}  // namespace

int default_thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

namespace {

// The stack each thread of this program gets. Its threads call nothing
// deep (the filter runs on the main thread), and the usual 8 MiB each would
// take, over a dozen threads, address space that a limit on it (ulimit -v)
// leaves for frames and the filter.
constexpr size_t kThreadStackBytes = size_t{1} << 20;

void use_small_thread_stacks() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return;
        if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0)
            pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    });
}

}  // namespace

int threads_for_frames(const FrameConverter& converter, int ceiling) {
    // Each frame crosses four queues between threads, a few microseconds
    // each; below this many pixels a frame is converted faster than that,
    // and one thread doing everything in turn is quicker.
    constexpr int64_t kPixelsWorthThreads = 64 * 1024;
    const FrameFormat& f = converter.input_format();
    const int64_t pixels = static_cast<int64_t>(f.width) * f.height;
    if (pixels < kPixelsWorthThreads) return 1;
    return static_cast<int>(std::clamp<int64_t>(pixels / kPixelsWorthThreads, 1, std::max(ceiling, 1)));
}

int64_t run_stream(FrameSource& reader, FrameSink& writer, FilterModule& module, const FrameConverter& converter,
                   const StreamSettings& settings, const std::string& source_name,
                   const std::function<void(int64_t)>& written) {
    int threads = settings.threads_asked ? settings.threads : threads_for_frames(converter, settings.threads);
    if (threads > 1) use_small_thread_stacks();
    // A thread that cannot start, or slots that cannot be had, are found
    // before anything is read: then the stream runs with half as many
    // threads (fewer slots, smaller stacks' worth of address space).
    while (threads > 1) {
        std::unique_ptr<ThreadedStream> stream;
        try {
            stream = std::make_unique<ThreadedStream>(reader, writer, module, converter, threads,
                                                      settings.stop_input, source_name, settings.first_index, written);
            return stream->run();
        } catch (const ThreadStartError&) {
            if (settings.threads_asked) throw;
        } catch (const std::bad_alloc&) {
            if (settings.threads_asked || stream) throw;  // made: frames may have been read
        }
        threads /= 2;
    }
    return run_single_threaded(reader, writer, module, converter, source_name, settings.first_index, written);
}

}  // namespace tavrik
