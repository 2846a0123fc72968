// Cycle tracking: the containers every cycle passes through, and freeing unheld cycles.
#pragma once

#include <cstddef>

namespace quelm {

// The place of a container on a CycleRegistry's list; unlinked (null) for a
// container nothing keeps track of.
struct CycleLink {
  CycleLink* prev = nullptr;
  CycleLink* next = nullptr;
  bool linked() const { return prev != nullptr; }
  // Leaves the list it is on, if any.
  void Unlink() noexcept {
    if (!prev) return;
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
  }
};

// The containers one interpreter keeps track of, which any cycle of its
// values passes through: its maps, overloads, and the list storages written
// in place with a value that may hold others.
struct CycleRegistry {
  CycleRegistry();
  ~CycleRegistry();  // what is still tracked is left untracked
  CycleRegistry(const CycleRegistry&) = delete;
  CycleRegistry& operator=(const CycleRegistry&) = delete;
  // Frees the tracked containers that only cycles keep alive, and returns
  // how many containers it freed that way. Must run where no C++ code holds
  // a bare pointer into a value without holding a reference to it.
  size_t Collect();
  // Whether enough was tracked since the last collection for another one to
  // pay: as many containers as survived it, holding twice as many values as
  // what survived holds (see Collect).
  bool CollectDue() const { return tracked >= collectAt; }
  // Stops tracking everything tracked now.
  void Release() noexcept;
  // Sentinels of circular lists.
  CycleLink stores;
  CycleLink maps;
  CycleLink overloads;
  // Containers tracked since the last collection, each weighed by the
  // values it held when it was tracked (a map or overload: when it was made).
  size_t tracked = 0;
  size_t collectAt = kFirstCollect;
  static constexpr size_t kFirstCollect = 64;
};

// The registry of the interpreter running on this thread, or null; the
// previous one is returned so that it can be put back.
CycleRegistry* TrackCyclesIn(CycleRegistry* r) noexcept;
CycleRegistry* CyclesTracked() noexcept;

}  // namespace quelm
