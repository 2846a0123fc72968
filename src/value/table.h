// Tables: the hash tables from texts to values, kept in insertion order, behind maps and overloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../alloc.h"
#include "cycle.h"
#include "handle.h"
#include "text.h"

namespace quelm {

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

}  // namespace quelm
