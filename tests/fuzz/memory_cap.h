// A cap on the heap a fuzz run may hold: past it, operator new throws
// std::bad_alloc as it does when the system's memory is exhausted. Single
// allocations can be made to fail as well, to reach every place where memory
// may run out. The harness's own bookkeeping is never capped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// From now on, allocations that would take the live heap more than `cap`
// bytes above its current size fail.
void ArmHeapCap(size_t cap);
void DisarmHeapCap();
// Allocations made through operator new while the cap is armed, so far.
uint64_t CappedAllocations();
// While armed, the allocation that brings CappedAllocations() to `n` fails
// (0: none does).
void FailAllocation(uint64_t n);

// Suspends the cap while it lives.
class Uncapped {
 public:
  Uncapped();
  ~Uncapped();
  Uncapped(const Uncapped&) = delete;
  Uncapped& operator=(const Uncapped&) = delete;

 private:
  bool was_;
};

}  // namespace fuzz
