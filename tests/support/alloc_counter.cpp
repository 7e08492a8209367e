#include "support/alloc_counter.h"

#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);
}

namespace {

thread_local bool g_counting = false;
thread_local test_support::AllocationCounts g_counts;

// The C library's own allocator underneath, so that operator new counts once
// even where malloc_counter.cpp interposes malloc as well. Under a sanitizer
// that owns the heap (AddressSanitizer, ThreadSanitizer) the sanitizer's malloc
// instead: glibc's would hide every object made with new from its checks, and
// the runtime's free of a block glibc handed out crashes (malloc_counter.cpp is
// not built there).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUIRAVO_ALLOC_THROUGH_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUIRAVO_ALLOC_THROUGH_MALLOC 1
#endif
#endif

void* allocate(std::size_t size, std::size_t align) {
  if (g_counting) ++g_counts.allocations;
  if (size == 0) size = 1;
#ifdef QUIRAVO_ALLOC_THROUGH_MALLOC
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
#else
  void* p = align > alignof(std::max_align_t) ? __libc_memalign(align, size) : __libc_malloc(size);
#endif
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (g_counting) ++g_counts.frees;
#ifdef QUIRAVO_ALLOC_THROUGH_MALLOC
  std::free(p);
#else
  __libc_free(p);
#endif
}

}  // namespace

namespace test_support {

void count_c_allocation() {
  if (g_counting) ++g_counts.allocations;
}

void count_c_free() {
  if (g_counting) ++g_counts.frees;
}

CountAllocations::CountAllocations() {
  g_counts = {};
  g_counting = true;
}

CountAllocations::~CountAllocations() { g_counting = false; }

AllocationCounts CountAllocations::counts() const { return g_counts; }

}  // namespace test_support

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, alignof(std::max_align_t));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, alignof(std::max_align_t));
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
