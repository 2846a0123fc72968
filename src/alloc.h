// Memory for small objects: the heap objects behind values are made and freed
// by the million (`set l [ladd $l $i]` makes a list and a slot group at every
// step and frees the previous ones), so they come from size classes with free
// lists instead of the general allocator.
//
// Each class holds blocks of a multiple of kGrain bytes, up to kMaxSize; a
// freed block goes onto the front of its class's list and is the next one
// handed out. Blocks are carved from chunks that the general allocator gives
// (`operator new`, so running out of memory throws std::bad_alloc from the
// allocation that needed the chunk). Chunks are never handed back.
//
// The lists belong to one thread: a thread allocates from and frees onto its
// own, so threads that run interpreters side by side never touch the same
// list. A block freed by another thread than the one that made it simply
// joins the freeing thread's list. When a thread ends, what its lists hold
// goes to a shared depot, from which other threads take it back.
//
// Memory checkers must see every object on its own, or they could no longer
// tell a leaked object from a free block inside a chunk. So under
// AddressSanitizer (the sanitizer and fuzz builds) every allocation goes
// straight to the general allocator, decided when compiling; under valgrind
// the same happens, decided when the first object is made. `SmallHeap` itself
// is still built in every build, and its tests use one of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUELM_ALLOC_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELM_ALLOC_DIRECT 1
#endif
#endif
#ifndef QUELM_ALLOC_DIRECT
#define QUELM_ALLOC_DIRECT 0
#endif

namespace quelm {

// Free lists of size classes and the chunk being carved. Plain data, so that
// a thread's own heap needs no construction and no guard when it is reached.
struct SmallHeap {
  static constexpr size_t kGrain = 8;
  static constexpr size_t kMaxSize = 256;
  static constexpr size_t kClasses = kMaxSize / kGrain;
  static constexpr size_t kChunkSize = 64 * 1024;

  struct Block {
    Block* next;
  };
  // The header at the start of every chunk, linking the chunks of a heap.
  struct Chunk {
    Chunk* next;
  };

  // The class of a request of 1..kMaxSize bytes; it holds blocks of
  // (class + 1) * kGrain bytes.
  static constexpr size_t ClassOf(size_t n) { return (n - 1) / kGrain; }

  // A block of at least n (1..kMaxSize) bytes, aligned to kGrain; throws
  // std::bad_alloc when a chunk is needed and cannot be had.
  void* Take(size_t n) {
    Block*& head = free[ClassOf(n)];
    if (Block* b = head) [[likely]] {
      head = b->next;
      return b;
    }
    return Carve(n);
  }
  // Returns a block taken for n bytes.
  void Give(void* p, size_t n) noexcept {
    Block*& head = free[ClassOf(n)];
    Block* b = static_cast<Block*>(p);
    b->next = head;
    head = b;
  }
  // A fresh block from the current chunk, or from a new one.
  void* Carve(size_t n);
  // Hands every chunk back to the general allocator, for a heap that is
  // done: every block it gave out must be unused by then.
  void ReleaseChunks() noexcept;

  Block* free[kClasses];
  char* bump;  // the unused part of the current chunk
  char* bumpEnd;
  Chunk* chunks;  // every chunk of this heap, newest first
};

namespace alloc_detail {
// The heap of the running thread.
extern constinit thread_local SmallHeap threadHeap;
// Whether every allocation goes to the general allocator (set under
// valgrind before the first object is made).
extern std::atomic<bool> direct;
// Whether FreeSmall may put a block on the running thread's list at once:
// the thread will hand its heap over when it ends, and no memory budget is
// in force (see ChargeTo).
extern constinit thread_local bool armed;
void* TakeSlow(size_t n);
// FreeSmall's way when `armed` is false.
void GiveSlow(void* p, size_t n) noexcept;
}  // namespace alloc_detail

// Whether AllocSmall hands every request to the general allocator (see above).
bool SmallObjectsDirect();

// ---- Memory budgets ----------------------------------------------------------
//
// A budget bounds the memory one interpreter's values hold. While a budget is
// in force on a thread (ChargeTo), every allocation made through AllocSmall,
// and the large buffers that values keep (a string's bytes, a list's slots,
// a map's table) through ChargeMemory, is counted against it, and one that
// would take the count past the limit throws std::bad_alloc, as if memory had
// run out; freeing counts back. With no budget in force the only cost is the
// test of a thread-local pointer on the allocation and freeing paths.
//
// A block is counted by its size rounded up to the small heap's grain, and a
// large one with a few bytes more for the general allocator's header, so the
// count follows what the allocators hand out closely but not exactly.
struct MemoryAccount {
  int64_t used = 0;   // below zero when memory counted nowhere is freed here
  int64_t limit = 0;  // 0: none, then nothing is refused
  // Counts n bytes more, or throws std::bad_alloc when that passes the limit.
  void Charge(size_t n) {
    if (limit != 0 &&
        (n > static_cast<size_t>(INT64_MAX) || used + static_cast<int64_t>(n) > limit)) [[unlikely]]
      throw std::bad_alloc();
    used += static_cast<int64_t>(n);
  }
  void Credit(size_t n) noexcept { used -= static_cast<int64_t>(n); }
};

namespace alloc_detail {
// The budget in force on the running thread, or none.
extern constinit thread_local MemoryAccount* account;
void* TakeCounted(size_t n);
void SetAccount(MemoryAccount* a) noexcept;
}  // namespace alloc_detail

// The budget in force on this thread, or null.
inline MemoryAccount* CurrentAccount() noexcept { return alloc_detail::account; }

// Puts a budget (or none) in force on this thread for its lifetime, and puts
// the one before it back at its end.
class ChargeTo {
 public:
  explicit ChargeTo(MemoryAccount* a) noexcept : before_(alloc_detail::account) {
    if (a != before_) alloc_detail::SetAccount(a);
  }
  ~ChargeTo() {
    if (alloc_detail::account != before_) alloc_detail::SetAccount(before_);
  }
  ChargeTo(const ChargeTo&) = delete;
  ChargeTo& operator=(const ChargeTo&) = delete;

 private:
  MemoryAccount* before_;
};

// What a block of n bytes counts for.
constexpr size_t Footprint(size_t n) {
  return n <= SmallHeap::kMaxSize ? (n + SmallHeap::kGrain - 1) & ~(SmallHeap::kGrain - 1) : n + 16;
}

// Counts memory taken outside AllocSmall (n bytes, to be allocated right
// after) against the budget in force; throws std::bad_alloc when over it.
[[gnu::always_inline]] inline void ChargeMemory(size_t n) {
  if (MemoryAccount* a = alloc_detail::account) [[unlikely]]
    a->Charge(Footprint(n));
}
// Counts back memory counted by ChargeMemory(n) and now freed (or never
// allocated after all).
[[gnu::always_inline]] inline void CreditMemory(size_t n) noexcept {
  if (MemoryAccount* a = alloc_detail::account) [[unlikely]]
    a->Credit(Footprint(n));
}

// For work that builds a temporary of n bytes outside the counted
// allocations (a printed form being made): throws std::bad_alloc when the
// budget in force has not that much left, counting nothing.
inline void CheckMemory(size_t n) {
  if (MemoryAccount* a = alloc_detail::account) [[unlikely]] {
    a->Charge(n);
    a->Credit(n);
  }
}

// Memory for an object of n bytes (n >= 1), aligned for any object member.
inline void* AllocSmall(size_t n) {
  if (alloc_detail::account) [[unlikely]]
    return alloc_detail::TakeCounted(n);
  if constexpr (QUELM_ALLOC_DIRECT) return ::operator new(n);
  if (n <= SmallHeap::kMaxSize) {
    SmallHeap::Block*& head = alloc_detail::threadHeap.free[SmallHeap::ClassOf(n)];
    if (SmallHeap::Block* b = head) [[likely]] {
      head = b->next;
      return b;
    }
  }
  return alloc_detail::TakeSlow(n);
}

// Frees memory from AllocSmall(n), on any thread.
inline void FreeSmall(void* p, size_t n) noexcept {
  if (QUELM_ALLOC_DIRECT || n > SmallHeap::kMaxSize ||
      alloc_detail::direct.load(std::memory_order_relaxed)) {
    CreditMemory(n);
#if __cpp_sized_deallocation
    // With the size, AddressSanitizer checks that an object is freed with the
    // size it was made with, which the size classes rely on.
    ::operator delete(p, n);
#else
    ::operator delete(p);
#endif
    return;
  }
  // (With a budget in force, `armed` is false: the slow way counts.)
  if (!alloc_detail::armed) [[unlikely]]
    return alloc_detail::GiveSlow(p, n);
  alloc_detail::threadHeap.Give(p, n);
}

// A standard allocator whose memory is counted against the budget in force
// when it is allocated and when it is freed.
template <class T>
struct CountedAllocator {
  using value_type = T;
  CountedAllocator() = default;
  template <class U>
  CountedAllocator(const CountedAllocator<U>&) noexcept {
  }  // NOLINT: converts as std::allocator does
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    ChargeMemory(n * sizeof(T));
    try {
      return static_cast<T*>(::operator new(n * sizeof(T)));
    } catch (...) {
      CreditMemory(n * sizeof(T));
      throw;
    }
  }
  void deallocate(T* p, size_t n) noexcept {
    CreditMemory(n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const CountedAllocator<U>&) const noexcept {
    return true;
  }
};

// A base giving a class its memory from the small-object heap. Deleting
// through it needs the exact type (it frees by the static size).
struct SmallAllocated {
  static void* operator new(size_t n) { return AllocSmall(n); }
  static void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
      return AllocSmall(n);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  static void operator delete(void* p, size_t n) noexcept { FreeSmall(p, n); }
};

}  // namespace quelm
