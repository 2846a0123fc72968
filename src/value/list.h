// Lists: windows onto shared runs of slots, which are written in place.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "../alloc.h"
#include "cycle.h"
#include "handle.h"

namespace quelm {

// The slots of a list's storage: a growing array of values that moves to
// larger memory by reallocation (values hold nothing that points back at
// them), so a long list grows without copying what it holds.
class SlotVector {
 public:
  SlotVector() = default;
  SlotVector(SlotVector&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  SlotVector& operator=(SlotVector&& o) noexcept;
  SlotVector(const SlotVector&) = delete;
  SlotVector& operator=(const SlotVector&) = delete;
  ~SlotVector();

  size_t size() const { return size_; }
  Value& operator[](size_t i) { return data_[i]; }
  const Value& operator[](size_t i) const { return data_[i]; }
  const Value* begin() const { return data_; }
  const Value* end() const { return data_ + size_; }
  Value* begin() { return data_; }
  Value* end() { return data_ + size_; }
  // Makes room for `n` values in all.
  void reserve(size_t n);
  void push_back(const Value& v) {
    if (size_ == cap_) [[unlikely]]
      return GrowAndAdd(Value(v));
    new (data_ + size_) Value(v);
    ++size_;
  }
  void push_back(Value&& v) {
    if (size_ == cap_) [[unlikely]]
      return GrowAndAdd(std::move(v));
    new (data_ + size_) Value(std::move(v));
    ++size_;
  }
  // Replaces the contents with copies of [first, last) (values held
  // elsewhere), or with `items`.
  void assign(const Value* first, const Value* last);
  void assign(std::vector<Value>&& items);

 private:
  void GrowAndAdd(Value v);
  void Clear();

  Value* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

struct ListStore : SmallAllocated, CycleLink {
  uint32_t rc = 0;
  SlotVector slots;
  ListStore() = default;
  ~ListStore();
  // Joins the running interpreter's registry, if there is one.
  void Track() noexcept;
};

// Lets go of a storage: its groups, their copies and the cycle collector do.
inline void ReleaseStore(ListStore* s) {
  if (--s->rc == 0) delete s;
}

// The identity of a run of slots: lists cut from one another share it.
struct SlotGroup : SmallAllocated {
  uint32_t rc = 0;
  ListStore* store;
  size_t base;
  size_t len;
  explicit SlotGroup(ListStore* s, size_t b, size_t n);
  ~SlotGroup();
  // Makes the storage private to this group before a write.
  void Own();
};

struct List final : Obj {
  static bool Matches(Kind k) { return k == Kind::List; }
  // A list with fresh slots holding `items`.
  explicit List(std::vector<Value> items);
  explicit List(SlotVector&& items);
  // A window onto an existing group.
  List(SlotGroup* g, size_t off, size_t n);
  ~List();

  size_t size() const { return len; }
  const Value& at(size_t i) const { return group->store->slots[group->base + off + i]; }
  // Writes slot i in place: every list sharing the slot sees it.
  void Set(size_t i, Value v) {
    if (group->store->rc != 1) [[unlikely]]
      group->Own();
    ListStore* s = group->store;
    // A slot written with a container may close a cycle.
    if (v.kind() >= Kind::List && !s->linked()) [[unlikely]]
      s->Track();
    s->slots[group->base + off + i] = std::move(v);
  }
  // A new list with slots of its own: these elements followed by `v`.
  Value Append(Value v) const;
  // Appends `v` to the list that `self` holds, in place, when `self` is its
  // only reference and its slots are its own alone, at the end of their
  // storage: no one can then tell it from the list Append makes. False, with
  // nothing changed, otherwise.
  static bool AppendInPlace(Value& self, const Value& v);
  // A window onto elements [from, to) sharing these slots.
  Value Slice(size_t from, size_t to) const;

  SlotGroup* group;
  size_t off;
  size_t len;
};

Value MakeList(std::vector<Value> items = {});
// The same, taking over slots made ready.
Value MakeListFrom(SlotVector&& items);

}  // namespace quelm
