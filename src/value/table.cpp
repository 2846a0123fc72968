// Tables: their index of slots, growing, copying and clearing.
#include "table.h"

#include <cstring>

namespace quelm {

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

}  // namespace quelm
