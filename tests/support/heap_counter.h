// heap_counter.h - what the code under test takes from the heap.
//
// A binary linked with morvex_heap_counter has the malloc, calloc, realloc and
// free calls of its own objects and static libraries (the loaders, the test
// itself) wrapped by the linker (--wrap): each passes through the counters
// below. Calls made inside shared libraries, such as the C++ runtime's
// operator new, are not seen.
#ifndef MORVEX_HEAP_COUNTER_H
#define MORVEX_HEAP_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

struct HeapCounter {
    long live_blocks = 0;                 // blocks taken and not yet freed
    long allocation_calls = 0;            // every malloc/calloc/realloc call, failed ones included
    long allocations_until_failure = -1;  // that many more calls succeed, then one fails; -1: none
    size_t largest_request = 0;           // the largest single request, in bytes
    size_t request_limit = SIZE_MAX;      // a larger request is refused, as a small machine would
};

// The one set of counters of the binary. A case sets the failure countdown or
// the limit around the call it tests, and compares counts taken before and after.
extern HeapCounter heap;

// What the process holds: the live blocks above and its open descriptors (the
// entries of /proc/self/fd). A load that fails leaves both as it found them,
// however it reads its file.
struct Held {
    long blocks = 0;
    long descriptors = 0;
    bool operator==(const Held &) const = default;
};

Held held_now();
std::ostream &operator<<(std::ostream &out, const Held &held);

#endif
