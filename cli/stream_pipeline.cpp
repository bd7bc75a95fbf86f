#include "stream_pipeline.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "error.h"
#include "pipeline.h"
#include "worker_pool.h"

namespace tavrik {

namespace {

// Slots in flight: enough for all five steps to be busy at once, fewer when
// frames are so large that they would take more than this much memory, and
// one for the largest frames (the steps then take turns, each frame's
// conversions still split between the threads).
constexpr int kMaxSlots = 5;
constexpr int kMinSlots = 1;
constexpr size_t kSlotMemory = size_t{768} << 20;

// One frame on its way through, or the end of the stream, or a failure
// that ends it.
struct Slot {
    enum class Kind { kFrame, kEnd, kFailure };
    Kind kind = Kind::kFrame;
    int64_t index = 0;
    FrameInfo info;
    PackedFrame in;
    std::vector<PIXEL_YC> records;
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

// Runs a module's tasks on a worker pool.
void run_on_pool(void* pool, int32_t task_count, ParallelTask task, void* task_context) {
    static_cast<WorkerPool*>(pool)->run(task_count, [&](int i) { task(task_context, i); });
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
    ThreadedStream(FrameSource& reader, FrameSink& writer, FilterModule& module, const FrameConverter& converter,
                   int threads, const std::string& source_name, const std::function<void(int64_t)>& written)
        : reader_(reader), writer_(writer), module_(module), converter_(converter), source_name_(source_name),
          written_(written),
          pool_(threads), slots_(slot_count()), free_(slots_.size()), read_(slots_.size()),
          converted_(slots_.size()), filtered_(slots_.size()), finished_(slots_.size()) {
        const int32_t rows = (converter_.input_format().height + converter_.row_step() - 1) / converter_.row_step();
        bands_ = std::max(1, std::min<int32_t>(rows, pool_.threads() * 2));
        if (module_.can_filter_in_bands()) banded_.emplace(module_, converter_, pool_.threads());
    }

    int64_t run() {
        for (Slot& s : slots_) free_.push(&s);
        std::vector<std::thread> stages;
        try {
            stages.reserve(4);
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-read"); read_frames(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-in"); convert_in(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-out"); convert_out(); }); });
            stages.emplace_back([this] { guarded([this] { name_thread("tavrik-write"); write_frames(); }); });
        } catch (const std::system_error& e) {
            stop(std::make_exception_ptr(Error(std::string("cannot start a thread: ") + e.what())));
        } catch (...) {
            stop(std::current_exception());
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
        // Frames filtered in bands have no records of their own.
        const size_t records = module_.can_filter_in_bands() ? 0 : converter_.record_count() * sizeof(PIXEL_YC);
        const size_t bytes = in.frame_bytes() + converter_.output_format().frame_bytes() + records;
        return static_cast<size_t>(std::clamp<size_t>(kSlotMemory / std::max<size_t>(bytes, 1), kMinSlots, kMaxSlots));
    }

    // Stops every step: the queues fail from now on.
    void stop(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(error_mutex_);
            if (error && !error_) error_ = error;
        }
        for (BoundedQueue<Slot*>* q : {&free_, &read_, &converted_, &filtered_, &finished_}) q->close();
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
            s.records.resize(converter_.record_count());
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
            if (!banded_) return filter_records(module_, converter_, s.records.data(), s.index, source_name_);
            if (s.out.size != converter_.output_format().frame_bytes()) s.out.allocate(converter_.output_format());
            banded_->begin(s.index, source_name_);
            pool_.run(banded_->bands(), [&](int band) { banded_->filter_band(band, s.in, s.out); });
        });
    }

    void convert_out() {
        step(filtered_, finished_, [this](Slot& s) {
            if (banded_) return;
            if (s.out.size != converter_.output_format().frame_bytes()) s.out.allocate(converter_.output_format());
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
                    writer_.write_frame(s->out, s->info);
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

    FrameSource& reader_;
    FrameSink& writer_;
    FilterModule& module_;
    const FrameConverter& converter_;
    const std::string& source_name_;
    const std::function<void(int64_t)>& written_;
    WorkerPool pool_;
    // The pool as a runner of the module's tasks (its rebuilds and reseeds).
    const ParallelRunner runner_{run_on_pool, &pool_, pool_.threads()};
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
                            const std::function<void(int64_t)>& written) {
    PackedFrame in, out;
    FrameInfo info;
    std::vector<PIXEL_YC> records;
    int64_t index = 0;
    if (module.can_filter_in_bands()) {
        const BandedFilter banded(module, converter, 1);
        while (reader.read_frame(in, info)) {
            if (out.size == 0) out.allocate(converter.output_format());
            banded.begin(index, source_name);
            for (int band = 0; band < banded.bands(); ++band) banded.filter_band(band, in, out);
            writer.write_frame(out, info);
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
        filter_records(module, converter, records.data(), index, source_name);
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

int64_t run_stream(FrameSource& reader, FrameSink& writer, FilterModule& module, const FrameConverter& converter,
                   int threads, const std::string& source_name, const std::function<void(int64_t)>& written) {
    if (threads <= 1) return run_single_threaded(reader, writer, module, converter, source_name, written);
    return ThreadedStream(reader, writer, module, converter, threads, source_name, written).run();
}

}  // namespace tavrik
