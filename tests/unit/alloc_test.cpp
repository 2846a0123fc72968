// The small-object heap: classes, reuse of freed blocks, chunks, and blocks
// passing between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "alloc.h"

namespace quelm {
namespace {

// A heap of the test's own, so that the carving and reuse run in every build
// (the process heap hands everything to the general allocator under the
// memory checkers).
struct OwnHeap {
  SmallHeap h{};
  ~OwnHeap() { h.ReleaseChunks(); }
};

TEST(SmallHeap, FreedBlocksAreReusedWithinTheirClass) {
  OwnHeap own;
  SmallHeap& h = own.h;
  const struct {
    size_t n, sameClassAs, otherClass;
  } rows[] = {
      {1, 8, 9},
      {17, 24, 25},
      {33, 40, 32},
      {SmallHeap::kMaxSize - 7, SmallHeap::kMaxSize, SmallHeap::kMaxSize - 8},
  };
  for (const auto& r : rows) {
    void* a = h.Take(r.n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % SmallHeap::kGrain, 0u);
    std::memset(a, 0xab, r.sameClassAs);  // the whole block is usable
    h.Give(a, r.n);
    // A block of the other class is not the freed one; one of the same is.
    void* other = h.Take(r.otherClass);
    EXPECT_NE(other, a) << r.n;
    EXPECT_EQ(h.Take(r.sameClassAs), a) << r.n;
    h.Give(other, r.otherClass);
  }
  // Last freed, first reused.
  void* x = h.Take(48);
  void* y = h.Take(48);
  h.Give(x, 48);
  h.Give(y, 48);
  EXPECT_EQ(h.Take(48), y);
  EXPECT_EQ(h.Take(48), x);
}

TEST(SmallHeap, BlocksSpanChunksWithoutOverlapAndAllComeBack) {
  OwnHeap own;
  SmallHeap& h = own.h;
  // Three chunks' worth of the largest and of the smallest class.
  for (size_t size : {SmallHeap::kMaxSize, SmallHeap::kGrain}) {
    const size_t n = 3 * SmallHeap::kChunkSize / size;
    std::vector<char*> blocks;
    for (size_t i = 0; i < n; ++i) {
      auto* b = static_cast<char*>(h.Take(size));
      std::memset(b, static_cast<int>(i & 0xff), size);
      blocks.push_back(b);
    }
    std::vector<char*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < n; ++i)
      ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<ptrdiff_t>(size));
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(blocks[i][size - 1], static_cast<char>(i & 0xff)) << i;
    for (char* b : blocks) h.Give(b, size);
    // Taking as many again carves nothing new: every block is a freed one.
    const std::set<char*> freed(blocks.begin(), blocks.end());
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(freed.count(static_cast<char*>(h.Take(size)))) << i;
  }
}

TEST(SmallHeap, BlocksPassBetweenThreads) {
  // Large requests go to the general allocator in every build.
  void* big = AllocSmall(SmallHeap::kMaxSize + 1);
  std::memset(big, 1, SmallHeap::kMaxSize + 1);
  FreeSmall(big, SmallHeap::kMaxSize + 1);

  // Made here, freed on another thread, which hands it out again itself.
  constexpr size_t kSize = SmallHeap::kMaxSize - 4;
  void* mine = AllocSmall(kSize);
  void* again = nullptr;
  std::thread([&] {
    FreeSmall(mine, kSize);
    again = AllocSmall(kSize);
    FreeSmall(again, kSize);
  }).join();
  // What a thread still held when it ended goes to the next thread short of
  // blocks of that class.
  void* inherited = nullptr;
  std::thread([&] {
    inherited = AllocSmall(kSize);
    FreeSmall(inherited, kSize);
  }).join();
  if (SmallObjectsDirect()) GTEST_SKIP() << "objects go to the general allocator in this build";
  EXPECT_EQ(again, mine);
  EXPECT_EQ(inherited, mine);
}

}  // namespace
}  // namespace quelm
