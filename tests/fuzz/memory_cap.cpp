// The heap cap: a replacement of the global operator new and delete that
// counts the bytes allocated through them. Sizes come from the sanitizer's
// allocator, so a block is counted alike when it is made and when it is freed.
#include "memory_cap.h"

#include <sanitizer/allocator_interface.h>

#include <cstdlib>
#include <new>

namespace {

size_t live = 0;
size_t limit = 0;
bool armed = false;
uint64_t count = 0;
uint64_t failAt = 0;

void* Allocate(size_t n) {
  if (armed) {
    if (++count == failAt || live >= limit || n > limit - live) throw std::bad_alloc();
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  live += __sanitizer_get_allocated_size(p);
  return p;
}

void Free(void* p) noexcept {
  if (!p) return;
  live -= __sanitizer_get_allocated_size(p);
  std::free(p);
}

}  // namespace

namespace fuzz {

void ArmHeapCap(size_t cap) {
  limit = live + cap;
  armed = true;
}

void DisarmHeapCap() { armed = false; }

uint64_t CappedAllocations() { return count; }

void FailAllocation(uint64_t n) { failAt = n; }

Uncapped::Uncapped() : was_(armed) { armed = false; }
Uncapped::~Uncapped() { armed = was_; }

}  // namespace fuzz

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
