// Lists: slot storage, groups shared by slices, appending and writing in place.
#include "list.h"

#include <cstdlib>
#include <memory>

#include "code.h"
#include "table.h"

namespace quelm {

SlotVector::~SlotVector() {
  Clear();
  CreditMemory(cap_ * sizeof(Value));
  std::free(data_);
}

SlotVector& SlotVector::operator=(SlotVector&& o) noexcept {
  if (this != &o) {
    Clear();
    CreditMemory(cap_ * sizeof(Value));
    std::free(data_);
    data_ = o.data_;
    size_ = o.size_;
    cap_ = o.cap_;
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  return *this;
}

void SlotVector::Clear() {
  for (size_t i = 0; i < size_; ++i) data_[i].~Value();
  size_ = 0;
}

void SlotVector::reserve(size_t n) {
  if (n <= cap_) return;
  if (n > SIZE_MAX / sizeof(Value)) throw std::bad_alloc();
  // Counted as a new block freeing the old one.
  ChargeMemory(n * sizeof(Value));
  // Large blocks are mapped pages, which the system moves without copying.
  void* p = std::realloc(static_cast<void*>(data_), n * sizeof(Value));
  if (!p) {
    CreditMemory(n * sizeof(Value));
    throw std::bad_alloc();
  }
  CreditMemory(cap_ * sizeof(Value));
  data_ = static_cast<Value*>(p);
  cap_ = n;
}

void SlotVector::GrowAndAdd(Value v) {
  reserve(cap_ < 4 ? 8 : cap_ * 2);
  new (data_ + size_) Value(std::move(v));
  ++size_;
}

void SlotVector::assign(const Value* first, const Value* last) {
  const size_t n = static_cast<size_t>(last - first);
  Clear();
  reserve(n);
  for (size_t i = 0; i < n; ++i) new (data_ + i) Value(first[i]);
  size_ = n;
}

void SlotVector::assign(std::vector<Value>&& items) {
  Clear();
  reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) new (data_ + i) Value(std::move(items[i]));
  size_ = items.size();
  items.clear();
}

SlotGroup::SlotGroup(ListStore* s, size_t b, size_t n) : store(s), base(b), len(n) { ++s->rc; }

void SlotGroup::Own() {
  if (store->rc == 1) return;
  std::unique_ptr<ListStore> fresh(new ListStore);
  fresh->slots.assign(store->slots.begin() + base, store->slots.begin() + base + len);
  if (store->linked()) fresh->Track();
  ++fresh->rc;
  ReleaseStore(store);
  store = fresh.release();
  base = 0;
}

// Allocations that fail (memory exhausted) leave nothing behind: the storage
// and group are held until the list owns them.
List::List(std::vector<Value> items) : Obj(Kind::List), off(0), len(items.size()) {
  std::unique_ptr<ListStore> s(new ListStore);
  s->slots.assign(std::move(items));  // (first: this can fail too)
  group = new SlotGroup(s.get(), 0, len);
  s.release();
  ++group->rc;
}

List::List(SlotVector&& items) : Obj(Kind::List), off(0), len(items.size()) {
  std::unique_ptr<ListStore> s(new ListStore);
  group = new SlotGroup(s.get(), 0, len);
  s.release();
  ++group->rc;
  group->store->slots = std::move(items);
}

List::List(SlotGroup* g, size_t o, size_t n) : Obj(Kind::List), group(g), off(o), len(n) {
  ++group->rc;
}

namespace {
// Whether `v` may hold, at any depth, a list whose slots live in `s`. Only a
// few elements are looked at; past them, the answer is yes.
bool MayHoldStore(const Value& v, const ListStore* s) {
  if (!v.isObj() || v.isText()) return false;
  constexpr size_t kStack = 16;
  const Value* stack[kStack];
  size_t depth = 0;
  int budget = 256;
  stack[depth++] = &v;
  // Looks at one element; false when the look has gone on too long.
  auto take = [&](const Value& x) {
    if (--budget < 0) return false;
    if (!x.isObj() || x.isText()) return true;
    if (depth == kStack) return false;
    stack[depth++] = &x;
    return true;
  };
  while (depth) {
    const Value& x = *stack[--depth];
    switch (x.kind()) {
      case Kind::List: {
        const List* l = x.as<List>();
        if (l->group->store == s) return true;
        for (size_t i = 0; i < l->size(); ++i)
          if (!take(l->at(i))) return true;
        break;
      }
      case Kind::Map:
        for (const auto& e : x.as<Map>()->table)
          if (!take(e.second)) return true;
        break;
      case Kind::Overload:
        for (const auto& e : x.as<Overload>()->table)
          if (!take(e.second)) return true;
        break;
      case Kind::Defined:
        for (const Value& p : x.as<Defined>()->params)
          if (!take(p)) return true;
        break;
      case Kind::Error:
        for (const Value& c : x.as<Error>()->children)
          if (!take(c)) return true;
        break;
      default: break;  // the rest hold only what the parser made
    }
  }
  return false;
}
}  // namespace

Value List::Append(Value v) const {
  ListStore* s = group->store;
  size_t start = group->base + off;
  // The new list gets a group of its own. When this list runs to the end of
  // the storage, the new group can share the storage and the element goes
  // after it: the old lists cannot see past their own length, and a later
  // write through any group sharing the storage copies first (SlotGroup::Own).
  // Not when the element may hold a list on this storage: the storage would
  // then keep itself alive through a slot that no list shows.
  if (off + len == group->len && group->base + group->len == s->slots.size() &&
      !MayHoldStore(v, s)) {
    std::unique_ptr<SlotGroup> g(new SlotGroup(s, start, len + 1));
    Value out(new List(g.get(), 0, len + 1));
    g.release();
    s->slots.push_back(std::move(v));
    return out;
  }
  SlotVector items;
  items.reserve(len + 1 < 8 ? 8 : (len + 1) * 2);
  for (size_t i = 0; i < len; ++i) items.push_back(s->slots[start + i]);
  items.push_back(std::move(v));
  return Value(new List(std::move(items)));
}

bool List::AppendInPlace(Value& self, const Value& v) {
  List* l = self.as<List>();
  SlotGroup* g = l->group;
  ListStore* s = g->store;
  if (l->rc != 1 || g->rc != 1 || l->off + l->len != g->len ||
      g->base + g->len != s->slots.size() || (v.isObj() && MayHoldStore(v, s)))
    return false;
  s->slots.push_back(v);
  ++g->len;
  ++l->len;
  return true;
}

Value List::Slice(size_t from, size_t to) const {
  return Value(new List(group, off + from, to - from));
}

Value MakeList(std::vector<Value> items) { return Value(new List(std::move(items))); }
Value MakeListFrom(SlotVector&& items) { return Value(new List(std::move(items))); }

}  // namespace quelm
