#include "generators/parallel_rebuild.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/allocation.h"
#include "core/conversions.h"
#include "core/random_jump.h"

namespace {

constexpr int32_t kMaxChunks = 256;
// Blocks of candidate pairs counted: at most this many in the first round,
// and room for more in the rare case that they hold too few kept pairs.
constexpr int32_t kFirstRoundBlocks = 512;
constexpr int32_t kMaxBlocks = 1024;
// Candidates counted at a time while a chunk searches its block for its
// first pair.
constexpr uint64_t kSearchStep = 2048;
// The least records a chunk is worth when the chunk count is chosen here.
constexpr int64_t kMinChunkRecords = 16384;
// A chunk of the white and pair modes goes to the rebuild as one row of
// records, whose count must fit its 32-bit argument.
constexpr int64_t kMaxRowRecords = int64_t{1} << 30;

struct Chunk {
    // First and end record (white, pair) or row (box).
    int64_t first;
    int64_t end;
    // The random source at the chunk's start, and after its rebuild.
    uint32_t state;
    uint32_t final_state;
    bool done;
};

struct Job {
    const ChunkedRebuild* kind;
    PIXEL_YC* field;
    int32_t rows;
    int32_t cols;
    int32_t strength_y;
    int32_t strength_c;
    uint32_t start;
    int32_t chunk_count;
    Chunk chunks[kMaxChunks];
    // The Gaussian modes: blocks of block_candidates candidate pairs from
    // the start, the pairs each keeps, and the kept pairs before each.
    uint64_t block_candidates;
    int32_t block_count;
    int32_t first_new_block;
    uint64_t kept[kMaxBlocks];
    uint64_t kept_before[kMaxBlocks + 1];
};

// Values (draws, or deviates) the one-thread rebuild takes before the
// first value of the chunk's rebuild, which starts one record before its
// first record (pair) or one row above its first row (box): the priming
// values are exactly those.
uint64_t values_before(const Job& job, int64_t first)
{
    if (job.kind->layout == FieldLayout::box)
        return 3 * static_cast<uint64_t>(job.cols) * static_cast<uint64_t>(first);
    return 3 * static_cast<uint64_t>(first);
}

// All the values the one-thread rebuild takes.
uint64_t values_in_all(const Job& job)
{
    const uint64_t records = static_cast<uint64_t>(job.rows) * static_cast<uint64_t>(job.cols);
    switch (job.kind->layout) {
    case FieldLayout::white: return 3 * records;
    case FieldLayout::pair: return 3 + 3 * records;
    case FieldLayout::box: break;
    }
    return 3 + 3 * static_cast<uint64_t>(job.cols) + 3 * records;
}

uint32_t block_start(const Job& job, int32_t block)
{
    return advance_random_state(job.start, 2 * job.block_candidates * static_cast<uint64_t>(block));
}

void count_block(void* context, int32_t index)
{
    Job& job = *static_cast<Job*>(context);
    const int32_t block = job.first_new_block + index;
    job.kept[block] = job.kind->count_pairs(block_start(job, block), job.block_candidates);
}

// The random source just before kept pair `pair` (0 = the first of the
// rebuild): after the draws of the pair before it, so a fresh Gaussian
// source started there takes up the sequence at that pair.
uint32_t state_before_pair(const Job& job, uint64_t pair)
{
    // The last block whose kept pairs start at or before `pair`.
    int32_t low = 0;
    int32_t high = job.block_count - 1;
    while (low < high) {
        const int32_t middle = (low + high + 1) / 2;
        if (job.kept_before[middle] <= pair)
            low = middle;
        else
            high = middle - 1;
    }
    uint32_t state = block_start(job, low);
    uint64_t skip = pair - job.kept_before[low];
    while (skip > 0) {
        const uint64_t kept = job.kind->count_pairs(state, kSearchStep);
        if (kept <= skip) {
            state = advance_random_state(state, 2 * kSearchStep);
            skip -= kept;
            continue;
        }
        RandomSource random{state};
        for (;;) {
            const double a = signed_unit_value(random15(random));
            const double b = signed_unit_value(random15(random));
            if (b * b + a * a < 1.0 && --skip == 0)
                break;
        }
        state = random.state;
    }
    return state;
}

void run_chunk(void* context, int32_t index)
{
    Job& job = *static_cast<Job*>(context);
    Chunk& chunk = job.chunks[index];
    if (job.kind->count_pairs != nullptr)
        chunk.state = state_before_pair(job, values_before(job, chunk.first) / 2);
    RandomSource random{chunk.state};
    if (job.kind->layout == FieldLayout::box) {
        chunk.done = job.kind->rebuild(random, job.field + chunk.first * job.cols,
                                       static_cast<int32_t>(chunk.end - chunk.first), job.cols, job.strength_y,
                                       job.strength_c);
    } else {
        chunk.done = job.kind->rebuild(random, job.field + chunk.first, 1,
                                       static_cast<int32_t>(chunk.end - chunk.first), job.strength_y,
                                       job.strength_c);
    }
    chunk.final_state = random.state;
}

// floor(sqrt(n)) in integers: a 64-bit integer to or from a double would
// take the x87 unit in the 32-bit builds.
uint64_t integer_square_root(uint64_t n)
{
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (n >= root + bit) {
            n -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

void sum_blocks(Job& job, int32_t from)
{
    for (int32_t b = from; b < job.block_count; ++b)
        job.kept_before[b + 1] = job.kept_before[b] + job.kept[b];
}

// Counts blocks of candidates until they hold the kept pairs the rebuild
// uses. Returns false when the blocks run out first (far beyond any real
// chance: the first round counts five standard deviations more than the
// expected candidates).
bool count_kept_pairs(Job& job, const ParallelRunner* runner)
{
    const uint64_t pairs = (values_in_all(job) + 1) / 2;
    // About 4/pi candidates per kept pair.
    const uint64_t expected = pairs + pairs / 10000 * 2733 + (pairs % 10000) * 2733 / 10000;
    const uint64_t margin = 3 * integer_square_root(pairs) + 1024;
    int32_t blocks = 4 * job.chunk_count;
    if (blocks > kFirstRoundBlocks)
        blocks = kFirstRoundBlocks;
    job.block_candidates = (expected + margin + static_cast<uint64_t>(blocks) - 1) / static_cast<uint64_t>(blocks);
    job.block_count = 0;
    job.kept_before[0] = 0;
    while (job.block_count == 0 || job.kept_before[job.block_count] < pairs) {
        if (job.block_count == kMaxBlocks)
            return false;
        if (job.block_count > 0) {
            // A round more, for the shortfall and a half again.
            const uint64_t short_by = pairs - job.kept_before[job.block_count];
            const uint64_t more = short_by * 2 / job.block_candidates + 1;
            blocks = more < static_cast<uint64_t>(kMaxBlocks - job.block_count)
                         ? static_cast<int32_t>(more)
                         : kMaxBlocks - job.block_count;
        }
        job.first_new_block = job.block_count;
        job.block_count += blocks;
        run_tasks(runner, blocks, count_block, &job);
        sum_blocks(job, job.first_new_block);
    }
    return true;
}

// Chunk boundaries at multiples of `align` units, empty chunks left out.
void plan_chunks(Job& job, int64_t units, int64_t wanted, int64_t align)
{
    job.chunk_count = 0;
    int64_t first = 0;
    for (int64_t i = 1; i <= wanted; ++i) {
        int64_t end = i == wanted ? units : units / wanted * i + units % wanted * i / wanted;
        end -= end % align;
        if (i == wanted)
            end = units;
        if (end <= first)
            continue;
        job.chunks[job.chunk_count++] = Chunk{first, end, 0u, 0u, false};
        first = end;
    }
}

} // namespace

FieldLayout generator_layout(int32_t generator)
{
    switch (generator % 3) {
    case 0: return FieldLayout::white;
    case 1: return FieldLayout::pair;
    default: return FieldLayout::box;
    }
}

bool generator_is_gaussian(int32_t generator) { return generator >= 3; }

bool rebuild_in_chunks(const ChunkedRebuild& kind, const ParallelRunner* runner, int32_t chunk_count,
                       RandomSource& random, PIXEL_YC* field, int32_t rows, int32_t cols, int32_t strength_y,
                       int32_t strength_c)
{
    const int64_t records = rows > 0 && cols > 0 ? static_cast<int64_t>(rows) * cols : 0;
    const bool box = kind.layout == FieldLayout::box;
    const int64_t units = box ? (records > 0 ? rows : 0) : records;
    int64_t wanted = chunk_count;
    if (chunk_count <= 0) {
        const int32_t workers = runner_workers(runner);
        // Several chunks per worker even out their differences in speed,
        // and a worker the system lends to another program for a while
        // holds up only a small chunk.
        wanted = workers > 1 ? 6 * static_cast<int64_t>(workers) : 1;
        if (wanted > records / kMinChunkRecords)
            wanted = records / kMinChunkRecords;
    }
    if (!box && wanted < (units + kMaxRowRecords - 1) / kMaxRowRecords)
        wanted = (units + kMaxRowRecords - 1) / kMaxRowRecords;
    if (wanted > kMaxChunks)
        wanted = kMaxChunks;
    if (wanted > units)
        wanted = units;
    if (wanted < 2)
        return kind.rebuild(random, field, rows, cols, strength_y, strength_c);

    if (box) {
        // The 2x2 modes draw nothing and write nothing when they cannot get
        // their row buffer; asked here first, so that a shortage of memory
        // stops the rebuild before any chunk has written its part.
        if (static_cast<uint64_t>(cols) > std::numeric_limits<size_t>::max() / (3 * sizeof(double)))
            return kind.rebuild(random, field, rows, cols, strength_y, strength_c);
        void* probe = allocate_row_buffer(static_cast<size_t>(cols) * 3 * sizeof(double));
        if (probe == nullptr)
            return false;
        release_row_buffer(probe);
    }

    // From malloc, not the nothrow new: that one brings the C++ runtime's
    // exception support into the modules.
    void* const memory = std::malloc(sizeof(Job));
    if (memory == nullptr)
        return kind.rebuild(random, field, rows, cols, strength_y, strength_c);
    Job* const job = new (memory) Job;
    job->kind = &kind;
    job->field = field;
    job->rows = rows;
    job->cols = cols;
    job->strength_y = strength_y;
    job->strength_c = strength_c;
    job->start = random.state;
    // A Gaussian chunk starts on the first deviate of a pair: an even
    // number of values before it.
    const int64_t align = kind.count_pairs != nullptr && (!box || cols % 2 != 0) ? 2 : 1;
    plan_chunks(*job, units, wanted, align);
    if (job->chunk_count < 2 || (kind.count_pairs != nullptr && !count_kept_pairs(*job, runner))) {
        std::free(memory);
        return kind.rebuild(random, field, rows, cols, strength_y, strength_c);
    }
    if (kind.count_pairs == nullptr)
        for (int32_t i = 0; i < job->chunk_count; ++i)
            job->chunks[i].state = advance_random_state(job->start, values_before(*job, job->chunks[i].first));

    run_tasks(runner, job->chunk_count, run_chunk, job);
    bool done = true;
    for (int32_t i = 0; i < job->chunk_count; ++i) {
        if (job->chunks[i].done)
            continue;
        // A row buffer refused on a worker after this thread got one: try
        // the chunk again here. Should that fail too, the rebuild reports
        // failure with the random source unmoved, though the other chunks
        // have written their parts.
        run_chunk(job, i);
        done = done && job->chunks[i].done;
    }
    random.state = done ? job->chunks[job->chunk_count - 1].final_state : job->start;
    std::free(memory);
    return done;
}
