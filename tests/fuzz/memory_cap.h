// A cap on the heap a fuzz run may hold: past it, operator new throws
// std::bad_alloc as it does when the system's memory is exhausted. The
// harness's own bookkeeping is never capped.
#pragma once

#include <cstddef>

namespace fuzz {

// From now on, allocations that would take the live heap more than `cap`
// bytes above its current size fail.
void ArmHeapCap(size_t cap);
void DisarmHeapCap();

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
