/*
 * Splits the dither reseed into contiguous chunks of records and runs them as tasks on the runner.
 * Each chunk starts from the random state advanced by three draws per earlier record.
 * seed_dither_in_chunks picks the chunk count and builds one ReseedJob that every task only reads.
 * After run_tasks returns, it moves the caller's random state to the point after all draws.
 */
#include "dither/parallel_reseed.h"

#include "core/random_jump.h"

namespace {

constexpr int32_t kMaxChunks = 256;
constexpr int64_t kMinChunkRecords = 16384;
// A chunk goes to the seed kernel as one row, whose count is 32-bit.
constexpr int64_t kMaxRowRecords = int64_t{1} << 30;

struct ReseedJob {
    DitherSeedKernel seed;
    PIXEL_YC* state;
    uint32_t start;
    int64_t records;
    int32_t chunk_count;
};

int64_t chunk_first(const ReseedJob& job, int32_t index)
{
    // Start of chunk index, records * index / chunk_count rounded down without forming that
    // product: 10 records in 3 chunks start at 0, 3 and 6, and the fourth call gives the end, 10.
    return job.records / job.chunk_count * index + job.records % job.chunk_count * index / job.chunk_count;
}

void seed_chunk(void* context, int32_t index)
{
    const ReseedJob& job = *static_cast<const ReseedJob*>(context);
    const int64_t first = chunk_first(job, index);
    const int64_t end = chunk_first(job, index + 1);
    RandomSource random{advance_random_state(job.start, 3 * static_cast<uint64_t>(first))};
    job.seed(random, 1, job.state + first, static_cast<int32_t>(end - first));
}

} // namespace

void seed_dither_in_chunks(DitherSeedKernel seed, const ParallelRunner* runner, int32_t chunk_count,
                           RandomSource& random, int32_t rows, PIXEL_YC* state, int32_t cols)
{
    // A non-positive dimension gives zero records, which ends in the single direct call below.
    const int64_t records = rows > 0 && cols > 0 ? static_cast<int64_t>(rows) * cols : 0;
    int64_t wanted = chunk_count;
    if (chunk_count <= 0) {
        const int32_t workers = runner_workers(runner);
        wanted = workers > 1 ? 4 * static_cast<int64_t>(workers) : 1;
        // Automatic choice keeps chunks at least kMinChunkRecords long, so under 16384 records
        // gives one chunk.
        if (wanted > records / kMinChunkRecords)
            wanted = records / kMinChunkRecords;
    }
    // Enough chunks that none passes 2^30 records, as the kernel's row count is 32-bit.
    if (wanted < (records + kMaxRowRecords - 1) / kMaxRowRecords)
        wanted = (records + kMaxRowRecords - 1) / kMaxRowRecords;
    if (wanted > kMaxChunks)
        wanted = kMaxChunks;
    // Never more chunks than records, so no chunk is empty.
    if (wanted > records)
        wanted = records;
    // A single chunk seeds on this thread, and the kernel advances `random` itself.
    if (wanted < 2) {
        seed(random, rows, state, cols);
        return;
    }
    const ReseedJob job{seed, state, random.state, records, static_cast<int32_t>(wanted)};
    run_tasks(runner, job.chunk_count, seed_chunk, const_cast<ReseedJob*>(&job));
    // Tasks start from job.start and leave `random` untouched, so the caller's source is moved
    // past 3 x records draws here.
    random.state = advance_random_state(job.start, 3 * static_cast<uint64_t>(records));
}
