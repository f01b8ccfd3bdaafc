// heap_counter.cpp - the wrapped allocation calls behind heap_counter.h.
#include "heap_counter.h"

#include <dirent.h>  // Required for: opendir(), readdir(), closedir()

#include <ostream>

HeapCounter heap;

Held held_now() {
    Held held;
    held.blocks = heap.live_blocks;
    // The listing's own descriptor is open during every count alike.
    DIR *listing = opendir("/proc/self/fd");
    if (!listing) return held;
    while (const dirent *entry = readdir(listing))
        if (entry->d_name[0] != '.') held.descriptors++;
    closedir(listing);
    return held;
}

std::ostream &operator<<(std::ostream &out, const Held &held) {
    return out << held.blocks << " blocks, " << held.descriptors << " descriptors";
}

namespace {

// Counts the call and notes its size; true when the call is to fail.
bool refused(size_t size) {
    heap.allocation_calls++;
    if (size > heap.largest_request) heap.largest_request = size;
    if (heap.allocations_until_failure >= 0 && heap.allocations_until_failure-- == 0) return true;
    return size > heap.request_limit;
}

}  // namespace

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);

void *__wrap_malloc(size_t size) {
    if (refused(size)) return nullptr;
    void *block = __real_malloc(size);
    if (block) heap.live_blocks++;
    return block;
}

void *__wrap_calloc(size_t count, size_t size) {
    // A product that overflows is a request larger than any: calloc refuses it too.
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    if (refused(total)) return nullptr;
    void *block = __real_calloc(count, size);
    if (block) heap.live_blocks++;
    return block;
}

void *__wrap_realloc(void *block, size_t size) {
    if (refused(size)) return nullptr;
    void *moved = __real_realloc(block, size);
    // Only a realloc of null takes a new block; a move keeps the count.
    if (moved && !block) heap.live_blocks++;
    return moved;
}

void __wrap_free(void *block) {
    if (block) heap.live_blocks--;
    __real_free(block);
}
}
