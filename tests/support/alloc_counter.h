// Counts heap allocations and frees made by the calling thread while a
// CountAllocations scope is open, to prove that real-time paths allocate and
// free nothing. A test executable that uses it links alloc_counter.cpp, which
// replaces the global operator new and delete; one that links
// malloc_counter.cpp as well counts the C library's malloc, calloc, realloc,
// aligned allocations and free too (what C libraries and the C++ runtime call
// without going through operator new).
#pragma once

#include <cstddef>

namespace test_support {

struct AllocationCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
};

// Counting covers only the thread that opened the scope; scopes do not nest.
class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

  AllocationCounts counts() const;
};

// Called by malloc_counter.cpp's interposed C allocation functions.
void count_c_allocation();
void count_c_free();

}  // namespace test_support
