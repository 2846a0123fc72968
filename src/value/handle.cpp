// Freeing objects whose count reached zero, by kind, on a flat native stack.
#include "handle.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "code.h"
#include "list.h"
#include "symbol.h"
#include "table.h"
#include "text.h"

namespace quelm {

namespace {
// Objects whose count reached zero while another object was being destroyed.
// Draining them in a loop keeps the native stack flat however deep a chain of
// nested values is. Per thread, since interpreters may run on several.
//
// Releases happen in destructors, where an exception ends the process, so
// queueing must not fail when memory has run out (the values of a script that
// exhausted it are being freed): the vector that cannot grow is helped out by
// a few fixed slots, which is all a chain needs, and past those an object is
// freed at once, nested.
struct DestroyQueue {
  bool busy = false;
  std::vector<Obj*> pending;
  static constexpr size_t kSpare = 64;
  Obj* spare[kSpare];
  size_t spareUsed = 0;
};
thread_local DestroyQueue destroyQueue;

// Destroys an object through its own type and frees its memory.
void Delete(Obj* o) {
  switch (o->kind) {
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Comment: Str::Free(static_cast<Str*>(o)); return;
    case Kind::List: delete static_cast<List*>(o); return;
    case Kind::Map: delete static_cast<Map*>(o); return;
    case Kind::Block: delete static_cast<Block*>(o); return;
    case Kind::Command:
    case Kind::Evaluation: Command::Free(static_cast<Command*>(o)); return;
    case Kind::Getter: delete static_cast<Getter*>(o); return;
    case Kind::Defined: delete static_cast<Defined*>(o); return;
    case Kind::Overload: delete static_cast<Overload*>(o); return;
    case Kind::Proc: delete static_cast<Proc*>(o); return;
    case Kind::Error: delete static_cast<Error*>(o); return;
    case Kind::Rescue: delete static_cast<Rescue*>(o); return;
    case Kind::Nil:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Unbound: return;  // never objects
  }
}
}  // namespace

void Destroy(Obj* o) {
  DestroyQueue& q = destroyQueue;
  // A text holds no values, so freeing it never nests: it need not wait.
  if (o->kind >= Kind::String && o->kind <= Kind::Comment) {
    Str::Free(static_cast<Str*>(o));
    return;
  }
  if (q.busy) {
    try {
      q.pending.push_back(o);
    } catch (const std::bad_alloc&) {
      if (q.spareUsed < DestroyQueue::kSpare)
        q.spare[q.spareUsed++] = o;
      else
        Delete(o);
    }
    return;
  }
  q.busy = true;
  Delete(o);
  for (;;) {
    Obj* next;
    if (q.spareUsed) {
      next = q.spare[--q.spareUsed];
    } else if (!q.pending.empty()) {
      next = q.pending.back();
      q.pending.pop_back();
    } else {
      break;
    }
    Delete(next);
  }
  q.busy = false;
}

// The destructors of texts and lists are here, beside Destroy: it inlines
// them (freeing a text, the commonest case, takes no further call), and the
// destructor of a list's storage inlines it for each element it releases.

namespace {
void ReleaseBuf(StrBuf* b) {
  if (--b->rc == 0) delete b;
}
}  // namespace

Str::~Str() {
  // The layout the accessors assume: bits_ sits in the header's padding, and
  // the bytes of a text made whole start right after the length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(sizeof(Obj) == 8);
  static_assert(offsetof(Str, bits_) < sizeof(Obj));
  static_assert(offsetof(Str, len_) == kSharedAt && kSharedAt % alignof(Shared) == 0);
  static_assert(offsetof(Str, len_) + sizeof(len_) == kInlineAt);
  static_assert(sizeof(Str) == 24);
#pragma GCC diagnostic pop
  if (bits_ & kShared) ReleaseBuf(shared()->buf);
  if (info_) {
    if (info_->sym) Unhold(info_->sym);
    delete info_;
  }
}

size_t Str::AllocSize() const {
  if (bits_ & kShared) return kSharedAt + sizeof(Shared);
  return std::max(sizeof(Str), kInlineAt + len_);
}

void Str::Free(Str* s) noexcept {
  const size_t n = s->AllocSize();
  s->~Str();
  FreeSmall(s, n);
}

// The elements are released in order, each object fetched a few slots
// ahead: a list whose elements were made in another order (a sorted copy)
// otherwise waits on memory for every one.
ListStore::~ListStore() {
  Unlink();
  constexpr size_t kAhead = 8;
  const size_t n = slots.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && slots[i + kAhead].isObj()) __builtin_prefetch(slots[i + kAhead].obj(), 1);
    slots[i] = Value();
  }
}

namespace {
void ReleaseGroup(SlotGroup* g) {
  if (--g->rc == 0) delete g;
}
}  // namespace

SlotGroup::~SlotGroup() { ReleaseStore(store); }

List::~List() { ReleaseGroup(group); }

}  // namespace quelm
