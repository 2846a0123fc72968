// Texts: making, appending, hashing, code points and the symbol a text remembers.
// (Freeing a text is in handle.cpp, beside Destroy, which inlines it.)
#include "text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "../support.h"
#include "symbol.h"

namespace quelm {

namespace {
StrBuf* NewBuf(size_t cap) {
  std::unique_ptr<StrBuf> b(new StrBuf);
  ChargeMemory(cap);
  b->cap = cap;  // counted back when b goes, even if the bytes cannot be had
  b->data.reset(new char[cap ? cap : 1]);
  return b.release();
}
}  // namespace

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

}  // namespace quelm
