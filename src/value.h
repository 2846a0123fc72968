// Values: every datum a script handles, and the interned names it uses.
//
// The value model
// ---------------
// A `Value` is a 16-byte handle: a kind tag plus either an unboxed payload
// (`Bool`, `Int`) or a pointer to a reference-counted heap object. None (the
// absence of a value, printed as "nil" inside lists) is the `Nil` kind.
// Reference counts are plain integers: one interpreter runs on one thread.
//
// Which objects change after they are made:
//  - `Str` (the kinds String, Word, Type and Comment) never changes. Its bytes
//    live in a `StrBuf` that several strings may share: a string made by
//    appending to another one extends the same buffer when the older string
//    ends exactly at the buffer's end, so `set s [sadd $s x]` does not copy.
//    No byte that any string can see is ever written again.
//  - `List` is a window (offset, length) onto a `SlotGroup`: the identity of a
//    run of slots. `lslice` makes a new window onto the same group, so `lset`
//    through either is seen by both. `ladd` makes a new group; for speed the
//    new group may physically share the `ListStore` (the storage) of the old
//    one when the old group ends at the end of the storage. A group that
//    writes into storage shared with another group first takes a private copy
//    of its own slots, so sharing storage is never visible to a script.
//  - `Map` and `Overload` are tables changed in place and shared by every
//    holder.
//  - `Block`, `Command`, `Getter`, `Defined`, `Proc`, `Error` and `Rescue`
//    never change once made (an `Error` is one record wherever it goes).
//
// Ownership: a `Value` owns one reference to its object. Objects own the
// values they hold. Destroying a long chain of nested values never recurses
// deeply: releases are queued while an object is being destroyed.
//
// Names: every variable or command name is interned once as a `Symbol`, which
// also carries the name's binding in the global frame (see environment.h).
// The parser interns the names it sees; strings made at run time are interned
// the first time they are bound as a name and remember their symbol. Lookups
// that only read never intern a name: one not interned is bound nowhere. A
// symbol counts the objects that keep a pointer to it (texts that remember
// it, commands, getters, procedures); one that nothing holds and no frame
// binds is freed at the next sweep of the table (SymbolTable::Sweep).
//
// Cycles: a container can hold itself (`lset $l 0 $l`), which counting alone
// never frees. Every cycle passes through a Map, an Overload or a list
// storage written in place with a container, since every other object holds
// only objects older than itself (an append that extends a shared storage
// never stores a value that may lead back to it, see List::Append). Those
// are kept on the intrusive lists of a `CycleRegistry`, the one of the
// interpreter running on the thread, which frees the cycles nothing outside
// them holds between top-level statements and when the interpreter ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alloc.h"

namespace quelm {

class Env;
struct LocalBinding;
struct Symbol;
struct Result;

// The kinds of value. Nil, Bool and Int are unboxed and must stay first.
// `Unbound` never reaches a script: frames use it to mark an empty slot.
enum class Kind : uint8_t {
  Nil,
  Bool,
  Int,
  Unbound,
  String,
  Word,
  Type,
  Comment,
  List,
  Map,
  Block,
  Command,
  Evaluation,
  Getter,
  Defined,
  Overload,
  Proc,
  Error,
  Rescue,
};

// Header of every heap object: the reference count and the kind, 8 bytes.
// There is no virtual destructor: `Destroy` destroys an object by its kind,
// and derived types may keep small fields in the header's last 3 bytes.
// Objects take their memory from the small-object heap (alloc.h).
struct Obj : SmallAllocated {
  uint32_t rc = 0;
  Kind kind;
  explicit Obj(Kind k) : kind(k) {}
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

 protected:
  // Only through the object's own type (see Destroy).
  ~Obj() = default;
};

// Frees an object whose count reached zero, queueing nested releases.
void Destroy(Obj* o);
inline void Retain(Obj* o) { ++o->rc; }
inline void Release(Obj* o) {
  if (--o->rc == 0) Destroy(o);
}

// A handle to one value, or to none.
class Value {
 public:
  constexpr Value() noexcept : kind_(Kind::Nil), i_(0) {}
  // Shares `o` (which may be freshly made with a count of zero).
  explicit Value(Obj* o) noexcept : kind_(o->kind), o_(o) { ++o->rc; }
  Value(const Value& v) noexcept : kind_(v.kind_), i_(v.i_) {
    if (isObj()) ++o_->rc;
  }
  Value(Value&& v) noexcept : kind_(v.kind_), i_(v.i_) { v.kind_ = Kind::Nil; }
  ~Value() {
    if (isObj()) Release(o_);
  }
  Value& operator=(const Value& v) noexcept {
    if (v.isObj()) ++v.o_->rc;
    if (isObj()) Release(o_);
    kind_ = v.kind_;
    i_ = v.i_;
    return *this;
  }
  Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      if (isObj()) Release(o_);
      kind_ = v.kind_;
      i_ = v.i_;
      v.kind_ = Kind::Nil;
    }
    return *this;
  }

  static Value Boolean(bool b) noexcept {
    Value v;
    v.kind_ = Kind::Bool;
    v.i_ = b ? 1 : 0;
    return v;
  }
  static Value Integer(int64_t n) noexcept {
    Value v;
    v.kind_ = Kind::Int;
    v.i_ = n;
    return v;
  }
  static Value MakeUnbound() noexcept {
    Value v;
    v.kind_ = Kind::Unbound;
    return v;
  }

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Nil; }
  bool isUnbound() const { return kind_ == Kind::Unbound; }
  bool isObj() const { return kind_ > Kind::Unbound; }
  bool isText() const { return kind_ >= Kind::String && kind_ <= Kind::Comment; }
  bool isLazy() const {
    return kind_ == Kind::Block || kind_ == Kind::Rescue || kind_ == Kind::Defined;
  }
  // As a command's parameter, its own value: a literal, or a lazy kind.
  bool isLiteral() const { return kind_ <= Kind::Type || isLazy(); }
  template <class T>
  bool is() const {
    return T::Matches(kind_);
  }
  // The object, viewed as T; the caller has checked the kind.
  template <class T>
  T* as() const {
    return static_cast<T*>(o_);
  }
  // Whether two handles refer to the same object or hold the same payload.
  bool Same(const Value& o) const { return kind_ == o.kind_ && i_ == o.i_; }
  bool boolean() const { return i_ != 0; }
  int64_t integer() const { return i_; }
  Obj* obj() const { return o_; }
  // Identity of the payload, for the debugging output of `p`.
  const void* identity() const { return isObj() ? static_cast<const void*>(o_) : this; }

 private:
  Kind kind_;
  union {
    int64_t i_;
    Obj* o_;
  };
};

using ArgSpan = std::span<const Value>;

// A pointer that owns one reference to an object of type T.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {
    if (p_) Retain(p_);
  }
  Ref(const Ref& r) : p_(r.p_) {
    if (p_) Retain(p_);
  }
  Ref(Ref&& r) noexcept : p_(r.p_) { r.p_ = nullptr; }
  ~Ref() {
    if (p_) Release(p_);
  }
  Ref& operator=(Ref r) noexcept {
    std::swap(p_, r.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  Value value() const { return p_ ? Value(p_) : Value(); }

 private:
  T* p_ = nullptr;
};

// ---- Text ----------------------------------------------------------------

// A text whose hash is already known (strings cache theirs).
struct HashedText {
  std::string_view text;
  size_t hash;
};

// Shared, append-only byte storage behind strings made by appending.
struct StrBuf : SmallAllocated {
  uint32_t rc = 0;
  size_t used = 0;
  size_t cap = 0;  // counted against the memory budget (ChargeMemory) once set
  std::unique_ptr<char[]> data;
  ~StrBuf() { CreditMemory(cap); }
};

// What a text learns about itself and keeps for later: the name it was
// interned as, the hash of a long text, and the code point count and marks of
// a non-ASCII text. Most texts never need any of it, so it lives beside the
// text, made the first time one of these is cached.
struct StrInfo : SmallAllocated {
  Symbol* sym = nullptr;
  size_t hash = 0;
  int64_t cps = -1;  // code point count of a non-ASCII text, -1 until counted
  // Byte offset of every kMarkStep-th code point of a non-ASCII text.
  std::unique_ptr<uint32_t[]> marks;
  // The code point after the one read last, and its byte offset: reading by
  // index usually goes from one code point to the next.
  int64_t lastIndex = -1;
  size_t lastOffset = 0;
  bool hashed = false;
};

// The text kinds: String, Word, Type and Comment. Texts are the bulk of most
// data, so the object is small: after the common header come a pointer to
// the optional StrInfo and the length, and a text made whole keeps its bytes
// right after those, in the same allocation. A text made by appending points
// instead into a shared StrBuf that later appends may extend; its buffer,
// start and length then take the place of the length (see Shared).
struct Str final : Obj {
  static bool Matches(Kind k) { return k >= Kind::String && k <= Kind::Comment; }
  ~Str();
  // Texts are allocated with room for their bytes or their Shared part, so
  // only `Free` knows their size.
  static void operator delete(void*) = delete;
  // Destroys and frees a text whose count reached zero.
  static void Free(Str* s) noexcept;

  std::string_view view() const {
    if (!(bits_ & kShared)) return {reinterpret_cast<const char*>(this) + kInlineAt, len_};
    return {shared()->ptr, shared()->len};
  }
  size_t size() const { return bits_ & kShared ? shared()->len : len_; }
  bool empty() const { return size() == 0; }
  // The text with its hash (kept once computed, for long texts).
  HashedText Hashed() const {
    if (info_ && info_->hashed) return {view(), info_->hash};
    return HashNow();
  }

  // Code points, counted once; `CodePointAt` is then cheap for any index.
  int64_t CodePoints() const {
    if (bits_ & kAscii) return static_cast<int64_t>(size());
    if (bits_ & kAsciiKnown) return info_->cps;
    return CountCodePoints();
  }
  char32_t CodePointAt(int64_t i) const;
  static constexpr int64_t kMarkStep = 32;

  // The interned name of this text, once it was used as one.
  Symbol* symbol() const { return info_ ? info_->sym : nullptr; }
  // Remembers the interned name, which the text then holds (see Symbol::holds)
  // until it is freed. Throws std::bad_alloc, remembering nothing, when
  // memory has run out.
  void CacheSymbol(Symbol* s) const;
  // Appends `b` to the String that `self` holds, in place, when `self` is
  // its only reference, nothing is cached about it, and its bytes end where
  // its buffer's do with room after them: no one can then tell it from the
  // String AppendText makes. False, with nothing changed, otherwise.
  static bool AppendInPlace(Value& self, std::string_view b);

 private:
  HashedText HashNow() const;
  int64_t CountCodePoints() const;
  friend Value MakeText(Kind k, std::string_view s);
  friend Value AppendText(const Str& a, std::string_view b);

  // The part after the object of a text whose bytes are in a StrBuf.
  struct Shared {
    StrBuf* buf;
    const char* ptr;
    size_t len;
  };
  static constexpr uint8_t kShared = 1;        // the bytes are in a StrBuf
  static constexpr uint8_t kAsciiKnown = 2;    // whether all bytes are ASCII is known
  static constexpr uint8_t kAscii = 4;         // and they are
  static constexpr uint8_t kHashedBefore = 8;  // hashed once already
  // Where the bytes of a text made whole begin, from the object's start, and
  // where the Shared part of a text in a StrBuf is.
  static constexpr size_t kInlineAt = 20;
  static constexpr size_t kSharedAt = 16;

  Str(Kind k, uint8_t bits, uint32_t len) : Obj(k), bits_(bits), len_(len) {}
  // A text whose bytes are in `b` (which it shares).
  static Value InBuffer(Kind k, StrBuf* b, const char* p, size_t n);
  const Shared* shared() const {
    return reinterpret_cast<const Shared*>(reinterpret_cast<const char*>(this) + kSharedAt);
  }
  // The bytes allocated for this text.
  size_t AllocSize() const;
  StrInfo* Info() const;  // made when missing; may throw bad_alloc
  // bits_ uses the padding at the end of Obj.
  mutable uint8_t bits_;
  mutable StrInfo* info_ = nullptr;
  uint32_t len_;  // of a text made whole
};

Value MakeText(Kind k, std::string_view s);
inline Value MakeString(std::string_view s) { return MakeText(Kind::String, s); }
inline Value MakeWord(std::string_view s) { return MakeText(Kind::Word, s); }
inline Value MakeType(std::string_view s) { return MakeText(Kind::Type, s); }
// A String holding `a` followed by `b`, extending a's buffer when it can.
Value AppendText(const Str& a, std::string_view b);

// ---- Lists -----------------------------------------------------------------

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

// ---- Cycles ---------------------------------------------------------------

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

struct ListStore : SmallAllocated, CycleLink {
  uint32_t rc = 0;
  SlotVector slots;
  ListStore() = default;
  ~ListStore();
  // Joins the running interpreter's registry, if there is one.
  void Track() noexcept;
};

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

// ---- Maps ------------------------------------------------------------------

struct TextHash {
  using is_transparent = void;
  // Not noexcept on purpose: libstdc++ then keeps each key's hash in its
  // node, so walking a bucket never hashes stored keys again.
  size_t operator()(std::string_view s) const;
  size_t operator()(const HashedText& k) const noexcept { return k.hash; }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const HashedText& a, std::string_view b) const noexcept { return a.text == b; }
  bool operator()(std::string_view a, const HashedText& b) const noexcept { return a == b.text; }
};

// The key of a table entry: a String, shared with whoever else holds it
// (texts never change), which also keeps the key's hash.
struct TableKey {
  Value str;
  const Str& text() const { return *str.as<Str>(); }
  std::string_view view() const { return str.as<Str>()->view(); }
  operator std::string_view() const { return view(); }          // NOLINT: a key reads as its text
  operator std::string() const { return std::string(view()); }  // NOLINT
};

struct TableEntry {
  TableKey first;  // the key
  Value second;    // the value stored under it
};

// A table from texts to values. Entries sit in one array in the order their
// keys were first stored, which is the order of walking the table; an open-
// addressing index of (hash tag, entry number) slots finds them. Entries are
// never removed one by one, only all at once.
//
// Lookups by a text value use the hash the text keeps, and a key that is the
// very object looked for matches without comparing bytes.
class Table {
 public:
  using iterator = TableEntry*;
  using const_iterator = const TableEntry*;

  Table() = default;
  Table(const Table& t);
  Table& operator=(const Table& t);
  Table(Table&& t) noexcept = default;
  Table& operator=(Table&& t) noexcept;
  ~Table() { DropSlots(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.data(); }
  iterator end() { return entries_.data() + entries_.size(); }
  const_iterator begin() const { return entries_.data(); }
  const_iterator end() const { return entries_.data() + entries_.size(); }

  iterator find(const Str& key) {
    HashedText k = key.Hashed();
    return Find(k.text, k.hash, &key);
  }
  iterator find(const HashedText& key) { return Find(key.text, key.hash, nullptr); }
  iterator find(std::string_view key) { return Find(key, TextHash()(key), nullptr); }
  const_iterator find(const Str& key) const { return const_cast<Table*>(this)->find(key); }
  const_iterator find(const HashedText& key) const { return const_cast<Table*>(this)->find(key); }
  const_iterator find(std::string_view key) const { return const_cast<Table*>(this)->find(key); }

  // The value under `key`, stored as none first when the key is new.
  Value& operator[](std::string_view key);
  // The same for a text value as key; a String is kept as the key itself.
  Value& operator[](const Value& text) {
    const Str& s = *text.as<Str>();
    HashedText k = s.Hashed();
    iterator it = Find(k.text, k.hash, &s);
    if (it != end()) [[likely]]
      return it->second;
    return AddText(text, k.hash);
  }
  // Adds `v` under `key` unless the key is there already.
  std::pair<iterator, bool> emplace(std::string_view key, Value v);
  void clear() noexcept;

 private:
  // The slot number for a hash: its top bits after a multiplicative mix.
  size_t Home(size_t hash) const {
    return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  iterator Find(std::string_view text, size_t hash, const Str* same) {
    if (!slots_) return end();
    uint32_t tag = static_cast<uint32_t>(hash);
    for (size_t i = Home(hash);; i = (i + 1) & mask_) {
      uint64_t s = slots_[i];
      if (s == 0) return end();
      if (static_cast<uint32_t>(s >> 32) == tag) {
        TableEntry& e = entries_[static_cast<uint32_t>(s) - 1];
        const Str* k = e.first.str.as<Str>();
        if (k == same || k->view() == text) return &e;
      }
    }
  }
  // Adds an entry whose key is known to be absent; `key` is a String.
  TableEntry& Insert(Value key, size_t hash, Value v);
  // Adds a text value (hashed as `hash`) as a new key holding none.
  Value& AddText(const Value& text, size_t hash);
  void Place(size_t hash, size_t entry);
  void Grow();
  // Frees the index.
  void DropSlots() noexcept {
    if (!slots_) return;
    CreditMemory((mask_ + 1) * sizeof(uint64_t));
    slots_.reset();
  }

  std::vector<TableEntry, CountedAllocator<TableEntry>> entries_;
  // Slot: (hash tag << 32) | (entry number + 1); 0 marks an empty slot.
  // Counted against the memory budget (ChargeMemory) while it is there.
  std::unique_ptr<uint64_t[]> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

struct Map final : Obj, CycleLink {
  static bool Matches(Kind k) { return k == Kind::Map; }
  Map();
  ~Map() { Unlink(); }
  Table table;
};

// A table of call targets keyed by argument-type signatures.
struct Overload final : Obj, CycleLink {
  static bool Matches(Kind k) { return k == Kind::Overload; }
  Overload();
  ~Overload() { Unlink(); }
  Table table;
};

// ---- Code ------------------------------------------------------------------

struct SourceMap;  // see source.h
struct Block final : Obj {
  static bool Matches(Kind k) { return k == Kind::Block; }
  explicit Block(std::vector<Value> s) : Obj(Kind::Block), stmts(std::move(s)) {}
  std::vector<Value> stmts;
  // Where each statement stands in the text, for reporting failures; none
  // when the block was not parsed from a named text.
  std::shared_ptr<const SourceMap> where;
};

// A parsed command; with the kind Evaluation, a bracketed one. Scripts hold
// many, so the parameters follow the object in the same allocation and their
// count fits in the header's padding.
// What the evaluator keeps about a command it runs in place (see eval.cpp).
struct CommandCache;
void FreeCommandCache(CommandCache* cache);
// What the evaluator keeps about a procedure's body it runs (see eval.cpp).
struct BodyPlan;
void FreeBodyPlan(BodyPlan* plan);

struct Command final : Obj {
  static bool Matches(Kind k) { return k == Kind::Command || k == Kind::Evaluation; }
  // A command of kind `k` (Command or Evaluation).
  static Value Make(Kind k, Value order, std::span<Value> params, Symbol* s);
  ~Command();
  // The parameters share the allocation, so only `Free` knows its size.
  static void operator delete(void*) = delete;
  // Destroys and frees a command whose count reached zero.
  static void Free(Command* c) noexcept;

  std::span<const Value> params() const {
    const Value* p = reinterpret_cast<const Value*>(this + 1);
    if (count_ != kLong) return {p, count_};
    return {p + 1, static_cast<size_t>(p->integer())};
  }

  // No parameter runs code when evaluated (literals, blocks, getters of a
  // literal name), so nothing can rebind the command's name meanwhile.
  bool plainParams : 1;
  // Every parameter evaluates to itself, so the parameters are the arguments.
  bool literalParams : 1;
  // Set by the evaluator once it found that this command's brackets cannot
  // be run in place: it then stops trying. Only speed depends on it.
  mutable bool notInPlace : 1;
  // Set once the evaluator has run this command in place without a cache.
  mutable bool ranInPlace : 1;
  // The evaluator's note of the command's shape as a statement, found the
  // first time it runs one (0: not looked at yet). Only speed depends on it.
  mutable uint8_t shape : 2;

 private:
  // A count that does not fit: the first slot then holds it as an Int.
  static constexpr uint16_t kLong = UINT16_MAX;
  Command(Kind k, Value o, Symbol* s, uint16_t count);
  uint16_t count_;

 public:
  Symbol* orderSym;  // the name, when the order is a literal (held)
  Value order;
  // The evaluator's, made when it first runs the command in place.
  mutable CommandCache* cache = nullptr;
};

struct Getter final : Obj {
  static bool Matches(Kind k) { return k == Kind::Getter; }
  Getter(Value k, Symbol* s);
  ~Getter();
  Value key;
  Symbol* sym;  // the name, when the key is a literal (held)
};

// A procedure defined by a script.
struct Defined final : Obj {
  static bool Matches(Kind k) { return k == Kind::Defined; }
  // `ps` names each of `p`, or is empty to leave the names for later.
  Defined(std::string n, std::vector<Value> p, std::vector<Symbol*> ps, Value b);
  ~Defined();
  std::string name;
  Value nameValue;  // `name` as a String, bound to "0" on each call
  std::vector<Value> params;
  // The parameters' names, one per parameter, each held; empty while not
  // `named`.
  mutable std::vector<Symbol*> paramSyms;
  Value body;  // a Block
  // Whether paramSyms holds the names. A parameter's name is its printed
  // form, which for a value that shares its parts can be far longer than
  // the value (it may double with each level of sharing): when no
  // parameter's form can change, `to` leaves the names to the first call
  // (Env::NameParameters). Until then the procedure takes the general way
  // of calling: ordinaryNames and distinctNames are false, shape is 2.
  mutable bool named = true;
  // No parameter is named like the names that frames bind by themselves
  // ("1", "argc", "RESULT", ...).
  bool ordinaryNames = true;
  // No parameter is named twice.
  bool distinctNames = true;
  // The evaluator's, found once: whether a call can be run without frames
  // of its own (see eval.cpp), and for each parameter of the body's one
  // command, which of the procedure's it reads (-1: none). Only speed
  // depends on it.
  static constexpr size_t kReads = 3;
  mutable uint8_t shape = 0;  // 0: not looked at yet
  mutable uint8_t needs = 0;  // arguments a call needs (params.size())
  mutable int8_t reads[kReads];
  mutable const Command* sole = nullptr;  // the body's command, when it can
  // The evaluator's plan of the body, made on the first call; null when
  // none of its statements gains from one.
  mutable bool planned = false;
  mutable BodyPlan* plan = nullptr;
};

using NativeFn = Result (*)(Env&, ArgSpan);

// A native procedure that carries state of its own: a command that a host
// embedding the interpreter registers, with whatever context it needs.
struct HostProc {
  virtual ~HostProc() = default;
  virtual Result Call(Env& env, ArgSpan args) = 0;
};

// A builtin (native) procedure: a plain function, or a host's procedure.
struct Proc final : Obj {
  static bool Matches(Kind k) { return k == Kind::Proc; }
  explicit Proc(NativeFn f) : Obj(Kind::Proc), fn(f) {}
  explicit Proc(std::unique_ptr<HostProc> h) : Obj(Kind::Proc), fn(nullptr), host(std::move(h)) {}
  NativeFn fn;
  std::unique_ptr<HostProc> host;  // called when fn is null
  // Nonzero for the builtins the evaluator can run in place (see eval.cpp).
  uint8_t inlineOp = 0;
};

// The record of a failure; also the effect of the failing step.
struct Error final : Obj {
  static bool Matches(Kind k) { return k == Kind::Error; }
  Error(std::string m, int64_t i, std::vector<Value> c)
      : Obj(Kind::Error), message(std::move(m)), index(i), children(std::move(c)) {}
  std::string message;
  int64_t index;
  std::vector<Value> children;
};

// A block installed as a frame's rescuer.
struct Rescue final : Obj {
  static bool Matches(Kind k) { return k == Kind::Rescue; }
  explicit Rescue(Value b) : Obj(Kind::Rescue), block(std::move(b)) {}
  Value block;
};

// ---- Errors, names and printed forms ---------------------------------------

Value NewError(std::string message, int64_t index, std::vector<Value> children);
// An error with index -1 and no children; the message is taken as it is.
Value ErrorFromString(std::string message);
// An error made from a host failure's text; none when there is no failure.
Value ErrorFromError(const std::string* systemError, std::vector<Value> children = {});

// Decimal text of an integer.
std::string Itoa(int64_t n);
// The same, written into a caller's buffer of at least 24 bytes.
std::string_view ItoaInto(int64_t n, char* buf);
// The type name of a value's kind, or "Unknown".
std::string_view TypeName(const Value& v);
// `TypeName` as a `Type` value.
Value TypeOf(const Value& v);

// The printed form of a value (none prints as "nil"). A container inside
// itself prints as "[...]" in place of the inner occurrence. However deep a
// value is nested, printing it takes a fixed amount of native stack.
std::string ToString(const Value& v);
void AppendString(std::string& out, const Value& v);
// The same for a form that may grow long: asks `env` now and then whether
// the run goes on (Env::KeepGoing); false, with the form left unfinished,
// when it must stop. A null `env` is never asked.
[[nodiscard]] bool AppendString(std::string& out, const Value& v, Env* env);
// How deep a value the embedding interface copies from one interpreter to
// another.
constexpr int kPrintDepth = 1000;

// ---- Symbols ---------------------------------------------------------------

// An interned name and its binding in the global frame.
struct Symbol {
  // Names that frames keep in fixed slots instead of their table.
  static constexpr int32_t kArgc = -1, kArgv = -2, kResult = -3, kZero = -4;
  static constexpr int32_t kMaxPositional = 4096;

  std::string name;
  int32_t special = 0;  // > 0: positional name "1".."4096"; < 0: kArgc, ...
  // The objects that keep a pointer to this symbol: texts that remember it,
  // commands, getters and procedures. Code that holds a bare pointer to a
  // symbol does so only while a sweep cannot run.
  uint32_t holds = 0;
  bool globalBound = false;
  // Its table is gone: freed when the last holder lets go.
  bool orphan = false;
  // The innermost binding of this name in a frame above the global one.
  LocalBinding* local = nullptr;
  Value global;  // the global binding, when globalBound
  // The innermost binding's value: local's, else global (when bound); null
  // when unbound, and always for the special names.
  Value* found = nullptr;
  // Words and getters never change, so the parser shares one of each per name.
  Value word;
  Value getter;
};

// A holder letting go of a symbol.
void Unhold(Symbol* s) noexcept;

// All names of one interpreter, interned once each.
class SymbolTable {
 public:
  SymbolTable();
  // Symbols still held (by values a host keeps) outlive the table.
  ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;
  Symbol* Intern(std::string_view name);
  // The name of a text value, cached in the value.
  Symbol* Intern(const Str& s) {
    if (Symbol* sym = s.symbol()) return sym;
    Symbol* sym = Intern(s.view());
    s.CacheSymbol(sym);
    return sym;
  }
  // The name of any value: its printed form.
  Symbol* NameOf(const Value& v);
  Symbol* Positional(int64_t i);
  // The same for lookups that only read: the symbol when the name is
  // interned, else null (a name never interned is bound nowhere). Positional
  // names ("1".."4096") and the special ones always resolve.
  Symbol* Find(std::string_view name);
  Symbol* Find(const Str& s) {
    if (Symbol* sym = s.symbol()) return sym;
    Symbol* sym = Find(s.view());
    if (sym) s.CacheSymbol(sym);
    return sym;
  }
  Symbol* FindName(const Value& v);
  // Symbols bound in the global frame, in the order they were first bound.
  std::vector<Symbol*>& globals() { return globals_; }
  size_t size() const { return table_.size(); }
  // Whether enough names were interned since the last sweep for one to pay.
  bool SweepDue() const { return table_.size() >= nextSweep_; }
  // Frees the symbols that no frame binds and nothing holds; returns how
  // many. No C++ code may hold a bare pointer to such a symbol meanwhile.
  size_t Sweep();
  // Drops the global bindings, newest first.
  void ReleaseGlobals();

  // Names the interpreter itself uses.
  Symbol* argc = nullptr;
  Symbol* argv = nullptr;
  Symbol* result = nullptr;
  Symbol* zero = nullptr;
  Symbol* help = nullptr;

 private:
  // Whether nothing but the symbol itself keeps it: no frame binds it, and
  // its own word and getter are held by nothing else.
  bool Unused(const Symbol* s) const;
  static constexpr size_t kFirstSweep = 4096;

  std::unordered_map<std::string_view, std::unique_ptr<Symbol>, TextHash, TextEq> table_;
  std::vector<Symbol*> positional_;
  std::vector<Symbol*> globals_;
  size_t nextSweep_ = kFirstSweep;
};

}  // namespace quelm
