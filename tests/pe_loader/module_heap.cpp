/*
 * Keeps every block the module's C runtime hands out in a map keyed by address, with the byte
 * count asked for and the alignment (0 for malloc-family blocks). allocate, reallocate and release
 * each take the recursive lock; reallocate calls release while holding it, which the recursive
 * mutex allows. A request above kLargestBlock or one the failure policy rejects is refused and
 * sets the module's errno to ENOMEM. A release that matches no live block, or comes from the wrong
 * family, is recorded as fault text for take_faults, and the block stays held.
 */
#include "module_heap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pe {

int& module_errno()
{
    // The module's errno, kept apart from the host's own.
    static int value = 0;
    return value;
}

ModuleHeap& module_heap()
{
    // One heap for the whole process, shared by every loaded module and test.
    static ModuleHeap heap;
    return heap;
}

size_t ModuleHeap::live_bytes() const
{
    size_t total = 0;
    // Sums the requested sizes, so a zero-byte block counts as 0 even though 1 byte was allocated.
    for (const auto& block : live_)
        total += block.second.bytes;
    return total;
}

size_t ModuleHeap::live_bytes_aligned(size_t alignment) const
{
    size_t total = 0;
    for (const auto& block : live_)
        if (block.second.alignment == alignment)
            total += block.second.bytes;
    return total;
}

std::vector<std::string> ModuleHeap::take_faults()
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::vector<std::string> faults;
    // Swapping hands back the faults and leaves the list empty for the next round.
    faults.swap(faults_);
    return faults;
}

// Larger requests are refused, as a real heap would refuse them, whatever
// this process could reserve: a 32-bit Windows process has 2 GiB of user
// address space, and in a 64-bit one 1 TiB is far beyond any frame or
// field a test asks for.
constexpr size_t kLargestBlock = sizeof(void*) == 4 ? size_t{0x7FFF0000u} : size_t{1} << 40;

void* ModuleHeap::allocate(const char* function, size_t bytes, size_t alignment, bool zero)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (bytes > kLargestBlock || (policy_ && policy_(function, bytes))) {
        ++refused_;
        module_errno() = ENOMEM;
        return nullptr;
    }
    void* block = nullptr;
    // A zero-byte request still yields a distinct block, as on Windows.
    const size_t request = bytes ? bytes : 1;
    if (alignment) {
        // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller ones
        // are raised; on a 64-bit host, 4 becomes 8.
        if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, request) != 0)
            block = nullptr;
    } else {
        block = std::malloc(request);
    }
    if (!block) {
        module_errno() = ENOMEM;
        return nullptr;
    }
    if (zero)
        std::memset(block, 0, request);
    // The record keeps the requested size, so a zero-byte block is listed with 0 bytes.
    live_[reinterpret_cast<uintptr_t>(block)] = HeapBlock{bytes, alignment};
    ++allocations_;
    return block;
}

void* ModuleHeap::reallocate(void* block, size_t bytes)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!block)
        return allocate("realloc", bytes, 0, false);
    auto found = live_.find(reinterpret_cast<uintptr_t>(block));
    // Aligned blocks and unknown pointers are refused with a fault, and the original block stays
    // held.
    if (found == live_.end() || found->second.alignment != 0) {
        faults_.push_back("realloc of a block not from malloc");
        return nullptr;
    }
    if (bytes == 0) {
        release("realloc", block, false);
        return nullptr;
    }
    if (bytes > kLargestBlock || (policy_ && policy_("realloc", bytes))) {
        ++refused_;
        module_errno() = ENOMEM;
        return nullptr;
    }
    // On failure std::realloc leaves the old block in place, so its record stays in the map.
    void* moved = std::realloc(block, bytes);
    if (!moved) {
        module_errno() = ENOMEM;
        return nullptr;
    }
    // The record is erased before the insert because the moved block may have the same address as
    // the old one.
    live_.erase(found);
    live_[reinterpret_cast<uintptr_t>(moved)] = HeapBlock{bytes, 0};
    return moved;
}

void ModuleHeap::release(const char* function, void* block, bool aligned)
{
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!block)
        return;
    auto found = live_.find(reinterpret_cast<uintptr_t>(block));
    if (found == live_.end()) {
        faults_.push_back(std::string(function) + " of a block that is not held (double or stray release)");
        return;
    }
    // A block must be released by the family it came from; on a mismatch it stays held. The flag
    // describes the releasing function, so the message names the other family as the block's
    // source.
    if ((found->second.alignment != 0) != aligned) {
        faults_.push_back(std::string(function) + " of a block from " + (aligned ? "malloc" : "_aligned_malloc") +
                          ": mismatched release");
        return;
    }
    live_.erase(found);
    ++releases_;
    std::free(block);
}

}  // namespace pe
