// The C library's allocation functions, counted into the open
// CountAllocations scope of the calling thread and then handed to glibc's own
// implementations (which never call back into these).
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "support/alloc_counter.h"

// AddressSanitizer's allocator must see every allocation; handing malloc to
// glibc's underneath it breaks the program before main.
#if defined(__SANITIZE_ADDRESS__)
#error "malloc_counter.cpp cannot be built with AddressSanitizer"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#error "malloc_counter.cpp cannot be built with AddressSanitizer"
#endif
#endif

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_calloc(count, size);
}

// A reallocation both frees and allocates, except for the plain malloc and
// free it stands for with a null pointer or a zero size.
void* realloc(void* p, std::size_t size) noexcept {
  if (p != nullptr) test_support::count_c_free();
  if (size != 0 || p == nullptr) test_support::count_c_allocation();
  return __libc_realloc(p, size);
}

void* memalign(std::size_t align, std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_memalign(align, size);
}

void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_memalign(align, size);
}

void* valloc(std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
  test_support::count_c_allocation();
  return __libc_pvalloc(size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept {
  test_support::count_c_allocation();
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, size);
  if (p == nullptr && size != 0) return ENOMEM;
  *out = p;
  return 0;
}

void free(void* p) noexcept {
  if (p != nullptr) test_support::count_c_free();
  __libc_free(p);
}
}
