// Memory for small objects: carving chunks, the valgrind check, and the depot
// that keeps the free blocks of threads that have ended.
#include "alloc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QUELM_HAVE_VALGRIND_H 1
#endif

namespace quelm {

void* SmallHeap::Carve(size_t n) {
  const size_t size = (ClassOf(n) + 1) * kGrain;
  if (static_cast<size_t>(bumpEnd - bump) < size) {
    // The rest of the current chunk (less than one block of this class) is
    // left unused. When memory is short, the general allocator may still
    // have room for one block where a whole chunk no longer fits (the freed
    // blocks of other classes stay here and are no use to it): the chunk is
    // then just that one block.
    size_t bytes = kChunkSize;
    char* c;
    try {
      c = static_cast<char*>(::operator new(bytes));
    } catch (const std::bad_alloc&) {
      bytes = kGrain + size;
      c = static_cast<char*>(::operator new(bytes));
    }
    auto* chunk = reinterpret_cast<Chunk*>(c);
    chunk->next = chunks;
    chunks = chunk;
    bump = c + kGrain;  // after the header (kGrain bytes)
    bumpEnd = c + bytes;
  }
  void* p = bump;
  bump += size;
  return p;
}

void SmallHeap::ReleaseChunks() noexcept {
  while (Chunk* c = chunks) {
    chunks = c->next;
    ::operator delete(c);
  }
  for (Block*& head : free) head = nullptr;
  bump = bumpEnd = nullptr;
}

static_assert(sizeof(SmallHeap::Chunk) <= SmallHeap::kGrain);
static_assert(SmallHeap::kMaxSize % SmallHeap::kGrain == 0);

namespace alloc_detail {

constinit thread_local SmallHeap threadHeap{};
std::atomic<bool> direct{false};

namespace {

// Free blocks and chunks of threads that have ended. A thread whose class has
// run dry takes that class's blocks from here before carving new ones.
struct Depot {
  std::mutex lock;
  SmallHeap::Block* free[SmallHeap::kClasses] = {};
  std::atomic<bool> stocked[SmallHeap::kClasses] = {};
  SmallHeap::Chunk* chunks = nullptr;  // kept for good: blocks of them may be in use
};
Depot& TheDepot() {
  static Depot* d = new Depot;  // never destroyed: threads may end after exit begins
  return *d;
}

// Set on a thread once its heap has gone to the depot (the thread is ending):
// it allocates from the general allocator from then on.
constinit thread_local bool handedOver = false;

// Hands the thread's heap to the depot when the thread ends. Made the first
// time the thread carves or frees a block, which is when it starts to hold
// memory.
struct HandOver {
  bool made = false;
  ~HandOver() {
    SmallHeap& h = threadHeap;
    Depot& d = TheDepot();
    std::lock_guard<std::mutex> guard(d.lock);
    for (size_t c = 0; c < SmallHeap::kClasses; ++c) {
      SmallHeap::Block* head = h.free[c];
      if (!head) continue;
      SmallHeap::Block* tail = head;
      while (tail->next) tail = tail->next;
      tail->next = d.free[c];
      d.free[c] = head;
      d.stocked[c].store(true, std::memory_order_relaxed);
      h.free[c] = nullptr;
    }
    while (SmallHeap::Chunk* c = h.chunks) {
      h.chunks = c->next;
      c->next = d.chunks;
      d.chunks = c;
    }
    h.bump = h.bumpEnd = nullptr;
    handedOver = true;
  }
};
thread_local HandOver handOver;

// Whether the program runs under a valgrind tool that watches the heap
// (memcheck, massif, helgrind...), which must see each object on its own.
// Such a tool preloads a library of its own (vgpreload_memcheck-...) beside
// valgrind's core one; tools that only count, like callgrind, do not, and
// there the heap stays as it runs normally.
bool UnderHeapTool() {
#ifdef QUELM_HAVE_VALGRIND_H
  if (!RUNNING_ON_VALGRIND) return false;
#endif
  const char* pre = std::getenv("LD_PRELOAD");
  for (const char* p = pre; p && (p = std::strstr(p, "vgpreload_")) != nullptr;) {
    p += std::strlen("vgpreload_");
    if (std::strncmp(p, "core", 4) != 0) return true;
  }
  return false;
}

// Decides once, before any block is carved, whether to carve at all.
bool Direct() {
  static const bool d = [] {
    bool v = UnderHeapTool();
    direct.store(v, std::memory_order_relaxed);
    return v;
  }();
  return d;
}

}  // namespace

constinit thread_local bool armed = false;
constinit thread_local MemoryAccount* account = nullptr;

namespace {
// Whether the running thread's HandOver has been made.
constinit thread_local bool madeHandOver = false;
void Arm();
}  // namespace

// Reached when the class's list is empty or the size is large.
void* TakeSlow(size_t n) {
  // The exact size, for the heap tools to check every byte of the object.
  if (n > SmallHeap::kMaxSize || Direct()) return ::operator new(n);
  const size_t c = SmallHeap::ClassOf(n);
  // Freed, this block joins a list of its class like any other, so it gets
  // the full size of the class. (Blocks freed so late stay with the thread.)
  if (handedOver) return ::operator new((c + 1) * SmallHeap::kGrain);
  SmallHeap& h = threadHeap;
  Depot& d = TheDepot();
  if (d.stocked[c].load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(d.lock);
    h.free[c] = d.free[c];
    d.free[c] = nullptr;
    d.stocked[c].store(false, std::memory_order_relaxed);
    if (SmallHeap::Block* b = h.free[c]) {
      h.free[c] = b->next;
      return b;
    }
  }
  Arm();
  return h.Carve(n);
}

// AllocSmall with a budget in force: counted first, so that a refused
// request allocates nothing.
void* TakeCounted(size_t n) {
  account->Charge(Footprint(n));
  try {
    if constexpr (QUELM_ALLOC_DIRECT) return ::operator new(n);
    if (n <= SmallHeap::kMaxSize) {
      SmallHeap::Block*& head = threadHeap.free[SmallHeap::ClassOf(n)];
      if (SmallHeap::Block* b = head) {
        head = b->next;
        return b;
      }
    }
    return TakeSlow(n);
  } catch (...) {
    account->Credit(Footprint(n));
    throw;
  }
}

namespace {
void Arm() {
  if (madeHandOver) return;
  handOver.made = true;  // makes the thread's HandOver, to be run at its end
  madeHandOver = true;
  armed = account == nullptr;
}
}  // namespace

void GiveSlow(void* p, size_t n) noexcept {
  Arm();
  CreditMemory(n);
  threadHeap.Give(p, n);
}

void SetAccount(MemoryAccount* a) noexcept {
  account = a;
  armed = madeHandOver && a == nullptr;
}

}  // namespace alloc_detail

bool SmallObjectsDirect() { return QUELM_ALLOC_DIRECT || alloc_detail::Direct(); }

}  // namespace quelm
