// Texts: the strings behind String, Word, Type and Comment, and what they cache about themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "../alloc.h"
#include "handle.h"

namespace quelm {

struct Symbol;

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
// Inline: every lookup of a name or a key hashes it, in every file.
inline size_t TextHash::operator()(std::string_view s) const {
  // FNV-1a: short keys dominate, and it needs no setup.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

}  // namespace quelm
