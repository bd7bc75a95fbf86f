// Every allocation the filter makes goes through here, so that tests can
// make any of them fail and check what the filter does then.
#pragma once

#include <cstddef>

enum class AllocationKind {
    noise_field,  // the field buffer held across frames
    row_buffer,   // a generator's temporary row of pair sums
};

// Returns true when the allocation of `bytes` of `kind` should fail.
using AllocationFailureHook = bool (*)(AllocationKind kind, size_t bytes);

// Installs a hook (null removes it). Only tests install one.
void set_allocation_failure_hook(AllocationFailureHook hook);

// A zero-filled buffer aligned for packed access, or null. Zero-filling
// means a field that no generator has written yet adds nothing to a frame.
void* allocate_field_memory(size_t bytes);
// `bytes` is the size the field was allocated with.
void release_field_memory(void* memory, size_t bytes);

// A temporary buffer for one rebuild, or null.
void* allocate_row_buffer(size_t bytes);
void release_row_buffer(void* memory);
