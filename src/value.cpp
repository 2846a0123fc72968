// Values: storage of the kinds, printed forms, type names and symbols.
#include "value.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <unordered_set>

#include "environment.h"
#include "support.h"

namespace quelm {

// ---- Destruction -------------------------------------------------------------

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

// ---- Text --------------------------------------------------------------------

namespace {
StrBuf* NewBuf(size_t cap) {
  std::unique_ptr<StrBuf> b(new StrBuf);
  ChargeMemory(cap);
  b->cap = cap;  // counted back when b goes, even if the bytes cannot be had
  b->data.reset(new char[cap ? cap : 1]);
  return b.release();
}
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

StrInfo* Str::Info() const {
  if (!info_) info_ = new StrInfo;
  return info_;
}

void Str::CacheSymbol(Symbol* s) const {
  StrInfo* info = Info();
  if (info->sym == s) return;
  ++s->holds;
  if (info->sym) Unhold(info->sym);
  info->sym = s;
}

int64_t Str::CountCodePoints() const {
  const std::string_view t = view();
  bool allAscii = true;
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      allAscii = false;
      break;
    }
  }
  if (allAscii) {
    bits_ |= kAsciiKnown | kAscii;
    return static_cast<int64_t>(t.size());
  }
  StrInfo* info = Info();
  const char* p = t.data();
  const char* end = p + t.size();
  int64_t n = 0;
  for (const char* q = p; q < end; ++n) DecodeOne(q, end);
  auto marks = std::make_unique<uint32_t[]>(static_cast<size_t>((n + kMarkStep - 1) / kMarkStep));
  n = 0;
  for (const char* q = p; q < end; ++n) {
    if (n % kMarkStep == 0)
      marks[static_cast<size_t>(n / kMarkStep)] = static_cast<uint32_t>(q - p);
    DecodeOne(q, end);
  }
  info->marks = std::move(marks);
  info->cps = n;
  bits_ |= kAsciiKnown;
  return n;
}

char32_t Str::CodePointAt(int64_t i) const {
  if (!(bits_ & kAsciiKnown)) CodePoints();
  const std::string_view t = view();
  if (bits_ & kAscii) return static_cast<unsigned char>(t[static_cast<size_t>(i)]);
  int64_t from = info_->lastIndex;
  size_t offset = info_->lastOffset;
  // From the mark before `i`, unless the last read stopped between it and `i`.
  if (from > i || from < i - i % kMarkStep) {
    from = i - i % kMarkStep;
    offset = info_->marks[static_cast<size_t>(i / kMarkStep)];
  }
  const char* p = t.data() + offset;
  const char* end = t.data() + t.size();
  for (int64_t k = i - from; k > 0; --k) DecodeOne(p, end);
  const char32_t c = DecodeOne(p, end);
  // Where the next code point starts, for a reader going on to it.
  info_->lastIndex = i + 1;
  info_->lastOffset = static_cast<size_t>(p - t.data());
  return c;
}

// A short text hashes faster than a StrInfo is made, so it keeps its hash
// only from its second hashing on (a key used again and again); a long one
// keeps it at once.
HashedText Str::HashNow() const {
  const std::string_view t = view();
  const size_t h = TextHash()(t);
  constexpr size_t kKeepHashFrom = 32;
  if (!info_ && (t.size() >= kKeepHashFrom || (bits_ & kHashedBefore)))
    info_ = new (std::nothrow) StrInfo;
  bits_ |= kHashedBefore;
  if (info_) {
    info_->hash = h;
    info_->hashed = true;
  }
  return {t, h};
}

Value Str::InBuffer(Kind k, StrBuf* b, const char* p, size_t n) {
  void* mem = AllocSmall(kSharedAt + sizeof(Shared));
  Str* s = ::new (mem) Str(k, kShared, 0);
  new (const_cast<Shared*>(s->shared())) Shared{b, p, n};
  ++b->rc;
  return Value(s);
}

Value MakeText(Kind k, std::string_view s) {
  if (s.size() > UINT32_MAX) {
    // Too long for the length field: the bytes go into a buffer of their own.
    std::unique_ptr<StrBuf> nb(NewBuf(s.size()));
    std::memcpy(nb->data.get(), s.data(), s.size());
    nb->used = s.size();
    Value out = Str::InBuffer(k, nb.get(), nb->data.get(), s.size());
    nb.release();
    return out;
  }
  void* mem = AllocSmall(std::max(sizeof(Str), Str::kInlineAt + s.size()));
  Str* t = ::new (mem) Str(k, 0, static_cast<uint32_t>(s.size()));
  if (!s.empty()) std::memcpy(static_cast<char*>(mem) + Str::kInlineAt, s.data(), s.size());
  return Value(t);
}

Value AppendText(const Str& a, std::string_view b) {
  const std::string_view at = a.view();
  StrBuf* buf = a.bits_ & Str::kShared ? a.shared()->buf : nullptr;
  // Extend in place when `a` ends where the buffer's bytes end: the new bytes
  // were never visible to any string, so no one can tell.
  if (buf && at.data() + at.size() == buf->data.get() + buf->used &&
      buf->cap - buf->used >= b.size()) {
    Value out = Str::InBuffer(Kind::String, buf, at.data(), at.size() + b.size());
    if (!b.empty()) std::memcpy(buf->data.get() + buf->used, b.data(), b.size());
    buf->used += b.size();
    return out;
  }
  size_t n = at.size() + b.size();
  // Held here until the string takes it, in case making the string fails.
  std::unique_ptr<StrBuf> nb(NewBuf(n < 16 ? 16 : n * 2));
  if (!at.empty()) std::memcpy(nb->data.get(), at.data(), at.size());
  if (!b.empty()) std::memcpy(nb->data.get() + at.size(), b.data(), b.size());
  nb->used = n;
  Value out = Str::InBuffer(Kind::String, nb.get(), nb->data.get(), n);
  nb.release();
  return out;
}

bool Str::AppendInPlace(Value& self, std::string_view b) {
  Str* s = self.as<Str>();
  if (s->rc != 1 || !(s->bits_ & kShared) || s->info_) return false;
  Shared* sh = const_cast<Shared*>(s->shared());
  StrBuf* buf = sh->buf;
  if (sh->ptr + sh->len != buf->data.get() + buf->used || buf->cap - buf->used < b.size())
    return false;
  // (`b` may be this very text: its bytes end where the new ones begin.)
  if (!b.empty()) std::memcpy(buf->data.get() + buf->used, b.data(), b.size());
  buf->used += b.size();
  sh->len += b.size();
  s->bits_ &= static_cast<uint8_t>(~(kAsciiKnown | kAscii | kHashedBefore));
  return true;
}

size_t TextHash::operator()(std::string_view s) const {
  // FNV-1a: short keys dominate, and it needs no setup.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

// ---- Maps --------------------------------------------------------------------

namespace {
// An index of n slots, counted against the memory budget.
inline std::unique_ptr<uint64_t[]> NewSlots(size_t n, bool zeroed) {
  if (!CurrentAccount()) [[likely]]
    return std::unique_ptr<uint64_t[]>(zeroed ? new uint64_t[n]() : new uint64_t[n]);
  ChargeMemory(n * sizeof(uint64_t));
  try {
    return std::unique_ptr<uint64_t[]>(zeroed ? new uint64_t[n]() : new uint64_t[n]);
  } catch (...) {
    CreditMemory(n * sizeof(uint64_t));
    throw;
  }
}
}  // namespace

Table& Table::operator=(Table&& t) noexcept {
  if (this != &t) {
    DropSlots();
    entries_ = std::move(t.entries_);
    slots_ = std::move(t.slots_);
    mask_ = t.mask_;
    shift_ = t.shift_;
  }
  return *this;
}

Table::Table(const Table& t) : entries_(t.entries_) {
  if (t.slots_) {
    slots_ = NewSlots(t.mask_ + 1, false);
    std::memcpy(slots_.get(), t.slots_.get(), (t.mask_ + 1) * sizeof(uint64_t));
    mask_ = t.mask_;
    shift_ = t.shift_;
  }
}

Table& Table::operator=(const Table& t) {
  if (this != &t) {
    Table copy(t);
    *this = std::move(copy);
  }
  return *this;
}

void Table::Place(size_t hash, size_t entry) {
  size_t i = Home(hash);
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = (static_cast<uint64_t>(static_cast<uint32_t>(hash)) << 32) | (entry + 1);
}

// Doubles the index (at most half full afterwards). Stored keys keep their
// hashes, so nothing is hashed again. Fails, changing nothing, when memory
// runs out.
void Table::Grow() {
  size_t cap = slots_ ? (mask_ + 1) * 2 : 8;
  if (cap > (size_t{1} << 32)) throw std::bad_alloc();  // entry numbers are 32 bits
  std::unique_ptr<uint64_t[]> fresh = NewSlots(cap, true);
  unsigned shift = 64;
  for (size_t c = cap; c > 1; c >>= 1) --shift;
  DropSlots();
  slots_ = std::move(fresh);
  mask_ = cap - 1;
  shift_ = shift;
  for (size_t e = 0; e < entries_.size(); ++e) Place(entries_[e].first.text().Hashed().hash, e);
}

TableEntry& Table::Insert(Value key, size_t hash, Value v) {
  // Room first, so that a failure leaves the table as it was.
  if (!slots_ || (entries_.size() + 1) * 2 > mask_ + 1) Grow();
  entries_.push_back(TableEntry{TableKey{std::move(key)}, std::move(v)});
  Place(hash, entries_.size() - 1);
  return entries_.back();
}

Value& Table::operator[](std::string_view key) {
  size_t hash = TextHash()(key);
  iterator it = Find(key, hash, nullptr);
  if (it != end()) return it->second;
  return Insert(MakeString(key), hash, Value()).second;
}

Value& Table::AddText(const Value& text, size_t hash) {
  Value key = text.kind() == Kind::String ? text : MakeString(text.as<Str>()->view());
  return Insert(std::move(key), hash, Value()).second;
}

std::pair<Table::iterator, bool> Table::emplace(std::string_view key, Value v) {
  size_t hash = TextHash()(key);
  iterator it = Find(key, hash, nullptr);
  if (it != end()) return {it, false};
  return {&Insert(MakeString(key), hash, std::move(v)), true};
}

void Table::clear() noexcept {
  // The entries go last: freeing their values must not meet a half-cleared table.
  decltype(entries_) gone;
  gone.swap(entries_);
  if (slots_) std::memset(slots_.get(), 0, (mask_ + 1) * sizeof(uint64_t));
}

// ---- Lists -------------------------------------------------------------------

namespace {
void ReleaseStore(ListStore* s) {
  if (--s->rc == 0) delete s;
}
void ReleaseGroup(SlotGroup* g) {
  if (--g->rc == 0) delete g;
}
}  // namespace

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

SlotGroup::SlotGroup(ListStore* s, size_t b, size_t n) : store(s), base(b), len(n) { ++s->rc; }

SlotGroup::~SlotGroup() { ReleaseStore(store); }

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

List::~List() { ReleaseGroup(group); }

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

// ---- Code --------------------------------------------------------------------

Command::Command(Kind k, Value o, Symbol* s, uint16_t count)
    : Obj(k),
      plainParams(true),
      literalParams(true),
      notInPlace(false),
      ranInPlace(false),
      shape(0),
      count_(count),
      orderSym(s),
      order(std::move(o)) {
  static_assert(sizeof(Command) == 40, "the count and flags belong in the header's padding");
  if (s) ++s->holds;
}

Value Command::Make(Kind k, Value order, std::span<Value> params, Symbol* s) {
  const size_t n = params.size();
  const bool isLong = n >= kLong;
  void* mem = AllocSmall(sizeof(Command) + (n + (isLong ? 1 : 0)) * sizeof(Value));
  auto* c = ::new (mem) Command(k, std::move(order), s, isLong ? kLong : static_cast<uint16_t>(n));
  auto* slot = reinterpret_cast<Value*>(c + 1);
  if (isLong) new (slot++) Value(Value::Integer(static_cast<int64_t>(n)));
  for (Value& v : params) {
    bool literal = v.isLiteral();
    bool plain = literal || (v.kind() == Kind::Getter && v.as<Getter>()->sym);
    if (!plain) c->plainParams = false;
    if (!literal) c->literalParams = false;
    new (slot++) Value(std::move(v));
  }
  return Value(c);
}

Defined::Defined(std::string n, std::vector<Value> p, std::vector<Symbol*> ps, Value b)
    : Obj(Kind::Defined),
      name(std::move(n)),
      nameValue(MakeString(name)),
      params(std::move(p)),
      paramSyms(std::move(ps)),
      body(std::move(b)) {
  if (paramSyms.size() != params.size()) {
    paramSyms.clear();
    named = false;
    ordinaryNames = false;
    distinctNames = false;
    shape = 2;
    return;
  }
  for (const Symbol* s : paramSyms)
    if (s->special) ordinaryNames = false;
  std::vector<Symbol*> sorted = paramSyms;
  std::sort(sorted.begin(), sorted.end());
  distinctNames = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  // Last: a constructor that throws has no destructor to let go of them.
  for (Symbol* s : paramSyms) ++s->holds;
}

Defined::~Defined() {
  FreeBodyPlan(plan);
  for (Symbol* s : paramSyms) Unhold(s);
}

Getter::Getter(Value k, Symbol* s) : Obj(Kind::Getter), key(std::move(k)), sym(s) {
  if (s) ++s->holds;
}

Getter::~Getter() {
  if (sym) Unhold(sym);
}

Command::~Command() {
  FreeCommandCache(cache);
  if (orderSym) Unhold(orderSym);
  auto* first = reinterpret_cast<Value*>(this + 1);
  const std::span<const Value> ps = params();
  for (Value* p = first; p != ps.data() + ps.size(); ++p) p->~Value();
}

void Command::Free(Command* c) noexcept {
  const size_t slots = c->count_ == kLong ? 1 + c->params().size() : c->count_;
  const size_t n = sizeof(Command) + slots * sizeof(Value);
  c->~Command();
  FreeSmall(c, n);
}

// ---- Errors and names --------------------------------------------------------

Value NewError(std::string message, int64_t index, std::vector<Value> children) {
  return Value(new Error(std::move(message), index, std::move(children)));
}

Value ErrorFromString(std::string message) { return NewError(std::move(message), -1, {}); }

Value ErrorFromError(const std::string* systemError, std::vector<Value> children) {
  if (!systemError) return Value();
  return NewError(*systemError, -1, std::move(children));
}

std::string_view ItoaInto(int64_t n, char* buf) {
  // Two digits at a time, from the end.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* end = buf + 24;
  char* p = end;
  // Work on the magnitude as unsigned so the most negative value prints in full.
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  while (m >= 100) {
    const size_t pair = static_cast<size_t>(m % 100) * 2;
    m /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (m >= 10) {
    p -= 2;
    p[0] = kPairs[m * 2];
    p[1] = kPairs[m * 2 + 1];
  } else {
    *--p = static_cast<char>('0' + m);
  }
  if (n < 0) *--p = '-';
  return std::string_view(p, static_cast<size_t>(end - p));
}

std::string Itoa(int64_t n) {
  char buf[24];
  return std::string(ItoaInto(n, buf));
}

std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return "Bool";
    case Kind::Int: return "Int";
    case Kind::String: return "String";
    case Kind::Word: return "Word";
    case Kind::Type: return "Type";
    case Kind::List: return "List";
    case Kind::Map: return "Map";
    case Kind::Block: return "Block";
    case Kind::Command: return "Command";
    case Kind::Evaluation: return "Evaluation";
    case Kind::Getter: return "Getter";
    case Kind::Defined: return "Defined";
    case Kind::Proc: return "Proc";
    case Kind::Error: return "Error";
    case Kind::Rescue: return "Block";
    default: return "Unknown";
  }
}

Value TypeOf(const Value& v) { return MakeType(TypeName(v)); }

// ---- Printed forms -----------------------------------------------------------

namespace {
// The form of a value that holds no other, appended; false for a container.
bool AppendPlain(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
    case Kind::Unbound: out += "nil"; return true;
    case Kind::Bool: out += v.boolean() ? "true" : "false"; return true;
    case Kind::Int: {
      char digits[24];
      out += ItoaInto(v.integer(), digits);
      return true;
    }
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Comment: out += v.as<Str>()->view(); return true;
    case Kind::Proc: out += "proc"; return true;
    case Kind::Error: out += v.as<Error>()->message; return true;
    default: return false;
  }
}

// Prints with a stack of its own instead of the native one, so that a value
// nested however deep prints in full on however small a thread. Each
// container on the stack is "open": meeting it again inside itself prints
// "[...]" there, since every cycle returns to an open container.
class Printer {
 public:
  Printer(std::string& out, Env* env)
      : out_(out), env_(env), nextPoll_(env ? out.size() + kPollEvery : SIZE_MAX) {}
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer() {
    if (stack_ != inline_) delete[] stack_;
  }

  // False when `env` said to stop before the form was complete.
  bool Print(const Value& root) {
    Begin(root);
    while (depth_) {
      if (out_.size() >= nextPoll_) [[unlikely]] {
        if (!env_->KeepGoing()) return false;
        // The text made so far counts against a memory bound while it is
        // made: past the bound this throws std::bad_alloc, as any
        // allocation would.
        CheckMemory(out_.size());
        nextPoll_ = out_.size() + kPollEvery;
      }
      Open& top = stack_[depth_ - 1];
      if (const Value* part = Next(top))
        Begin(*part);
      else
        Close();
    }
    return true;
  }

 private:
  // A container being printed, and how far its parts have got.
  struct Open {
    const Value* v;
    size_t i;
    int stage;
  };
  static constexpr size_t kInline = 32;
  // How much is printed between two questions to the environment.
  static constexpr size_t kPollEvery = size_t{1} << 16;

  static void Elements(std::string& out, const Value* items, size_t n, size_t& i,
                       const Value*& part) {
    if (i < n) {
      out += ' ';
      part = &items[i++];
    }
  }

  // Appends the form of a value that holds no other, or opens a container
  // with the text that begins its form.
  void Begin(const Value& value) {
    const Value* v = &value;
    while (v->kind() == Kind::Rescue) v = &v->as<Rescue>()->block;
    if (AppendPlain(out_, *v)) return;
    if (IsOpen(v->obj())) {
      out_ += "[...]";
      return;
    }
    switch (v->kind()) {
      case Kind::List: out_ += "[list"; break;
      case Kind::Map:
      case Kind::Overload: out_ += "[map "; break;
      case Kind::Block: out_ += "{[list"; break;
      case Kind::Defined:
        out_ += "to ";
        out_ += v->as<Defined>()->name;
        out_ += " ([list";
        break;
      default: break;  // Command, Evaluation and Getter begin with a part
    }
    Push(v);
  }

  // Appends the text before the container's next part and gives that part;
  // null, with the text that ends the form appended, after the last one.
  const Value* Next(Open& f) {
    const Value* part = nullptr;
    const Value& v = *f.v;
    switch (v.kind()) {
      case Kind::List: {
        const List* l = v.as<List>();
        if (f.i < l->size()) {
          out_ += ' ';
          return &l->at(f.i++);
        }
        out_ += ']';
        return nullptr;
      }
      case Kind::Map:
      case Kind::Overload: {
        const Table& t = v.kind() == Kind::Map ? v.as<Map>()->table : v.as<Overload>()->table;
        if (f.i < t.size()) {
          const TableEntry& e = t.begin()[f.i++];
          out_ += ' ';
          out_ += e.first.view();
          out_ += ' ';
          return &e.second;
        }
        out_ += ']';
        return nullptr;
      }
      case Kind::Block: {
        const std::vector<Value>& stmts = v.as<Block>()->stmts;
        Elements(out_, stmts.data(), stmts.size(), f.i, part);
        if (!part) out_ += "]}";
        return part;
      }
      case Kind::Command:
      case Kind::Evaluation: {
        const Command* c = v.as<Command>();
        if (f.stage == 0) {
          f.stage = 1;
          return &c->order;
        }
        if (f.stage == 1) {
          f.stage = 2;
          out_ += " [list";
        }
        Elements(out_, c->params().data(), c->params().size(), f.i, part);
        if (!part) out_ += ']';
        return part;
      }
      case Kind::Getter:
        if (f.stage++ == 0) return &v.as<Getter>()->key;
        return nullptr;
      case Kind::Defined: {
        const Defined* d = v.as<Defined>();
        if (f.stage == 0) {
          Elements(out_, d->params.data(), d->params.size(), f.i, part);
          if (part) return part;
          out_ += "]) {[list";
          f.stage = 1;
          f.i = 0;
        }
        const std::vector<Value>& stmts = d->body.as<Block>()->stmts;
        Elements(out_, stmts.data(), stmts.size(), f.i, part);
        if (!part) out_ += "]}";
        return part;
      }
      default: return nullptr;
    }
  }

  bool IsOpen(const Obj* o) const {
    const size_t shallow = depth_ < kInline ? depth_ : kInline;
    for (size_t k = 0; k < shallow; ++k)
      if (stack_[k].v->obj() == o) return true;
    return depth_ > kInline && deep_->count(o) != 0;
  }

  void Push(const Value* v) {
    if (depth_ == cap_) Grow();
    if (depth_ >= kInline) {
      if (!deep_) deep_ = std::make_unique<std::unordered_set<const Obj*>>();
      deep_->insert(v->obj());
    }
    stack_[depth_++] = Open{v, 0, 0};
  }

  void Close() {
    --depth_;
    if (depth_ >= kInline) deep_->erase(stack_[depth_].v->obj());
  }

  void Grow() {
    const size_t cap = cap_ * 2;
    Open* bigger = new Open[cap];
    std::copy(stack_, stack_ + depth_, bigger);
    if (stack_ != inline_) delete[] stack_;
    stack_ = bigger;
    cap_ = cap;
  }

  std::string& out_;
  Env* env_;
  size_t nextPoll_;
  Open inline_[kInline];
  Open* stack_ = inline_;
  size_t depth_ = 0;
  size_t cap_ = kInline;
  // The open containers past the first kInline, for a quick look-up.
  std::unique_ptr<std::unordered_set<const Obj*>> deep_;
};

}  // namespace

void AppendString(std::string& out, const Value& v) {
  if (AppendPlain(out, v)) return;
  Printer p(out, nullptr);
  (void)p.Print(v);
}

bool AppendString(std::string& out, const Value& v, Env* env) {
  if (AppendPlain(out, v)) return true;
  Printer p(out, env);
  return p.Print(v);
}

std::string ToString(const Value& v) {
  if (v.isText()) return std::string(v.as<Str>()->view());
  std::string s;
  AppendString(s, v);
  return s;
}

// ---- Cycles ------------------------------------------------------------------

namespace {
constinit thread_local CycleRegistry* tracking = nullptr;

void LinkAfter(CycleLink* head, CycleLink* n) noexcept {
  n->prev = head;
  n->next = head->next;
  head->next->prev = n;
  head->next = n;
}

void Circle(CycleLink& head) noexcept { head.prev = head.next = &head; }

void Untrack(CycleLink& head) noexcept {
  while (head.next != &head) head.next->Unlink();
}

// The graph of objects that the tracked containers reach, for finding the
// parts of it that only its own references keep alive. Texts and procedures
// hold no value that can lead back (a host's procedure may, out of sight: a
// reference not seen makes its target look held from outside, which only
// keeps it), so they are left out.
class CycleFinder {
 public:
  enum Type : uint8_t { kObj, kGroup, kStore };
  struct Node {
    const void* p;
    int64_t refs;  // references not yet accounted for by the graph's own
    Type type;
    bool live = false;
  };

  // Adds a node (once) and returns its number.
  size_t Add(const void* p, Type t) {
    auto [it, fresh] = index_.emplace(p, nodes_.size());
    if (fresh) nodes_.push_back(Node{p, Count(p, t), t});
    return it->second;
  }

  // Every node reachable from the ones added, each reference between nodes
  // taken off its target's count.
  void Explore() {
    for (size_t i = 0; i < nodes_.size(); ++i)
      Children(nodes_[i], [&](const void* p, Type t) { --nodes_[Add(p, t)].refs; });
  }

  // Marks what the nodes held from outside reach; false when the counts
  // show references the graph does not have (then nothing may be freed).
  // `walked` counts the values the live nodes hold, the work of walking
  // them.
  bool Mark(size_t& walked) {
    examined_ = 0;
    std::vector<size_t> work;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].refs < 0) return false;
      if (nodes_[i].refs > 0) {
        nodes_[i].live = true;
        work.push_back(i);
      }
    }
    while (!work.empty()) {
      const size_t i = work.back();
      work.pop_back();
      Children(nodes_[i], [&](const void* p, Type) {
        Node& n = nodes_[index_.find(p)->second];
        if (!n.live) {
          n.live = true;
          work.push_back(static_cast<size_t>(&n - nodes_.data()));
        }
      });
      ++walked;
    }
    walked += examined_;
    return true;
  }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  static int64_t Count(const void* p, Type t) {
    switch (t) {
      case kObj: return static_cast<const Obj*>(p)->rc;
      case kGroup: return static_cast<const SlotGroup*>(p)->rc;
      case kStore: return static_cast<const ListStore*>(p)->rc;
    }
    return 0;
  }

  template <class F>
  void Value1(const Value& v, F& f) {
    ++examined_;
    if (v.kind() >= Kind::List && v.kind() != Kind::Proc) f(v.obj(), kObj);
  }

  template <class F>
  void Children(const Node& n, F f) {
    if (n.type == kGroup) return f(static_cast<const SlotGroup*>(n.p)->store, kStore);
    if (n.type == kStore) {
      for (const Value& v : static_cast<const ListStore*>(n.p)->slots) Value1(v, f);
      return;
    }
    const Obj* o = static_cast<const Obj*>(n.p);
    switch (o->kind) {
      case Kind::List: f(static_cast<const List*>(o)->group, kGroup); break;
      case Kind::Map:
        for (const auto& e : static_cast<const Map*>(o)->table) Value1(e.second, f);
        break;
      case Kind::Overload:
        for (const auto& e : static_cast<const Overload*>(o)->table) Value1(e.second, f);
        break;
      case Kind::Block:
        for (const Value& v : static_cast<const Block*>(o)->stmts) Value1(v, f);
        break;
      case Kind::Command:
      case Kind::Evaluation: {
        const Command* c = static_cast<const Command*>(o);
        Value1(c->order, f);
        for (const Value& v : c->params()) Value1(v, f);
        break;
      }
      case Kind::Getter: Value1(static_cast<const Getter*>(o)->key, f); break;
      case Kind::Defined: {
        const Defined* d = static_cast<const Defined*>(o);
        Value1(d->nameValue, f);
        for (const Value& v : d->params) Value1(v, f);
        Value1(d->body, f);
        break;
      }
      case Kind::Error:
        for (const Value& v : static_cast<const Error*>(o)->children) Value1(v, f);
        break;
      case Kind::Rescue: Value1(static_cast<const Rescue*>(o)->block, f); break;
      default: break;
    }
  }

  std::vector<Node> nodes_;
  std::unordered_map<const void*, size_t> index_;
  size_t examined_ = 0;  // values looked at
};
}  // namespace

CycleRegistry* TrackCyclesIn(CycleRegistry* r) noexcept {
  CycleRegistry* was = tracking;
  tracking = r;
  return was;
}

CycleRegistry* CyclesTracked() noexcept { return tracking; }

CycleRegistry::CycleRegistry() {
  Circle(stores);
  Circle(maps);
  Circle(overloads);
}

CycleRegistry::~CycleRegistry() {
  Release();
  if (tracking == this) tracking = nullptr;
}

void CycleRegistry::Release() noexcept {
  Untrack(stores);
  Untrack(maps);
  Untrack(overloads);
}

void ListStore::Track() noexcept {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->stores, this);
    // Weighed by its slots, which took as many steps to make.
    r->tracked += 1 + slots.size();
  }
}

Map::Map() : Obj(Kind::Map) {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->maps, this);
    ++r->tracked;
  }
}

Overload::Overload() : Obj(Kind::Overload) {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->overloads, this);
    ++r->tracked;
  }
}

size_t CycleRegistry::Collect() {
  std::vector<ListStore*> deadStores;
  std::vector<Obj*> deadTables;
  size_t walked = 0;
  // The next collection waits for at least as many containers again.
  tracked = 0;
  collectAt *= 2;
  try {
    CycleFinder g;
    for (CycleLink* l = stores.next; l != &stores; l = l->next)
      g.Add(static_cast<ListStore*>(l), CycleFinder::kStore);
    for (CycleLink* l = maps.next; l != &maps; l = l->next)
      g.Add(static_cast<Obj*>(static_cast<Map*>(l)), CycleFinder::kObj);
    for (CycleLink* l = overloads.next; l != &overloads; l = l->next)
      g.Add(static_cast<Obj*>(static_cast<Overload*>(l)), CycleFinder::kObj);
    g.Explore();
    if (!g.Mark(walked)) return 0;
    for (const CycleFinder::Node& n : g.nodes()) {
      if (n.live) continue;
      if (n.type == CycleFinder::kStore) {
        deadStores.push_back(static_cast<ListStore*>(const_cast<void*>(n.p)));
      } else if (n.type == CycleFinder::kObj) {
        Obj* o = static_cast<Obj*>(const_cast<void*>(n.p));
        if (o->kind == Kind::Map || o->kind == Kind::Overload) deadTables.push_back(o);
      }
    }
  } catch (const std::bad_alloc&) {
    return 0;  // left as it is: freeing the cycles is not worth failing for
  }
  // Every container of the garbage is held here while the contents of all of
  // them go, so that none is freed while it is still to be emptied; letting
  // go of them afterwards frees them and what they alone held.
  for (ListStore* s : deadStores) ++s->rc;
  for (Obj* o : deadTables) Retain(o);
  for (ListStore* s : deadStores) SlotVector gone(std::move(s->slots));
  for (Obj* o : deadTables) {
    if (o->kind == Kind::Map)
      static_cast<Map*>(o)->table.clear();
    else
      static_cast<Overload*>(o)->table.clear();
  }
  for (ListStore* s : deadStores) ReleaseStore(s);
  for (Obj* o : deadTables) quelm::Release(o);
  size_t survivors = 0;
  for (const CycleLink* head : {&stores, &maps, &overloads})
    for (const CycleLink* l = head->next; l != head; l = l->next) ++survivors;
  // The next collection waits until containers holding twice as many values
  // were tracked as what lived through this one holds: walking that again
  // then costs a step or so for each value tracked meanwhile.
  collectAt = std::max({kFirstCollect, survivors, walked * 2});
  return deadStores.size() + deadTables.size();
}

// ---- Symbols -----------------------------------------------------------------

void Unhold(Symbol* s) noexcept {
  if (--s->holds == 0 && s->orphan) delete s;
}

SymbolTable::SymbolTable() {
  argc = Intern("argc");
  argc->special = Symbol::kArgc;
  argv = Intern("argv");
  argv->special = Symbol::kArgv;
  result = Intern("RESULT");
  result->special = Symbol::kResult;
  zero = Intern("0");
  zero->special = Symbol::kZero;
  help = Intern("HELP");
}

// The global bindings go first, newest first: values made later tend to be
// made from earlier ones and to share their parts (a sorted copy of a list
// shares its elements), so the elements are then freed in the order they were
// made, which is much faster than in an order of the table's choosing.
void SymbolTable::ReleaseGlobals() {
  for (auto it = globals_.rbegin(); it != globals_.rend(); ++it) (*it)->global = Value();
}

SymbolTable::~SymbolTable() {
  ReleaseGlobals();
  for (auto& [name, s] : table_) {
    s->getter = Value();
    s->word = Value();
  }
  // What a host still holds keeps the symbols it points to.
  for (auto& [name, s] : table_) {
    if (s->holds == 0) continue;
    s->orphan = true;
    s->local = nullptr;
    s->found = nullptr;
    (void)s.release();
  }
}

bool SymbolTable::Unused(const Symbol* s) const {
  if (s->special || s->globalBound || s->local || s == help) return false;
  uint32_t own = 0;  // holds of the symbol's own word and getter
  uint32_t wordRefs = 1;
  if (!s->getter.isNil()) {
    if (s->getter.obj()->rc != 1) return false;
    const Getter* g = s->getter.as<Getter>();
    if (g->sym == s) ++own;
    if (g->key.Same(s->word)) ++wordRefs;
  }
  if (!s->word.isNil()) {
    if (s->word.obj()->rc != wordRefs) return false;
    if (s->word.as<Str>()->symbol() == s) ++own;
  }
  return s->holds == own;
}

size_t SymbolTable::Sweep() {
  size_t freed = 0;
  for (auto it = table_.begin(); it != table_.end();) {
    Symbol* s = it->second.get();
    if (!Unused(s)) {
      ++it;
      continue;
    }
    s->getter = Value();
    s->word = Value();
    it = table_.erase(it);
    ++freed;
  }
  nextSweep_ = std::max(kFirstSweep, table_.size() * 2);
  if (freed > table_.size()) {
    try {
      table_.rehash(0);  // give back the buckets of the names gone
    } catch (const std::bad_alloc&) {
    }
  }
  return freed;
}

namespace {
// The position a name stands for: "1" .. "4096" written canonically; else 0.
int32_t PositionOf(std::string_view name) {
  if (name.empty() || name.size() > 4 || name[0] < '1' || name[0] > '9') return 0;
  int32_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= Symbol::kMaxPositional ? n : 0;
}
}  // namespace

Symbol* SymbolTable::Intern(std::string_view name) {
  auto it = table_.find(name);
  if (it != table_.end()) return it->second.get();
  auto sym = std::make_unique<Symbol>();
  sym->name.assign(name);
  sym->special = PositionOf(name);
  Symbol* s = sym.get();
  table_.emplace(std::string_view(s->name), std::move(sym));
  return s;
}

Symbol* SymbolTable::NameOf(const Value& v) {
  if (v.isText()) return Intern(*v.as<Str>());
  if (v.kind() == Kind::Int && v.integer() > 0 && v.integer() <= Symbol::kMaxPositional)
    return Positional(v.integer());
  return Intern(ToString(v));
}

Symbol* SymbolTable::Find(std::string_view name) {
  auto it = table_.find(name);
  if (it != table_.end()) return it->second.get();
  // The positions are few, and the frames bind them by themselves.
  return PositionOf(name) ? Intern(name) : nullptr;
}

Symbol* SymbolTable::FindName(const Value& v) {
  if (v.isText()) return Find(*v.as<Str>());
  if (v.kind() == Kind::Int && v.integer() > 0 && v.integer() <= Symbol::kMaxPositional)
    return Positional(v.integer());
  return Find(ToString(v));
}

Symbol* SymbolTable::Positional(int64_t i) {
  if (positional_.empty()) positional_.resize(65, nullptr);
  if (i < static_cast<int64_t>(positional_.size())) {
    Symbol*& s = positional_[static_cast<size_t>(i)];
    if (!s) s = Intern(Itoa(i));
    return s;
  }
  return Intern(Itoa(i));
}

}  // namespace quelm
