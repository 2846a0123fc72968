// Support: argument binding, sorting, UTF-8 and name completion.
#include "support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "environment.h"
#include "parse.h"

namespace quelm {

// ---- Argument binding --------------------------------------------------------

Value TooFewArguments(size_t given, size_t wanted) {
  return ErrorFromString("Too few arguments: " + Itoa(static_cast<int64_t>(given)) +
                         " in stead of " + Itoa(static_cast<int64_t>(wanted)));
}

// ---- Sorting -----------------------------------------------------------------

Value Sort(const Value& data, Comparer compare) {
  const List* l = data.as<List>();
  if (l->size() < 2) return data;
  SlotVector items;
  items.reserve(l->size());
  for (size_t i = 0; i < l->size(); ++i) items.push_back(l->at(i));
  std::stable_sort(items.begin(), items.end(),
                   [compare](const Value& a, const Value& b) { return compare(a, b) < 0; });
  return MakeListFrom(std::move(items));
}

namespace {
int CompareBytes(std::string_view a, std::string_view b) {
  // string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  int c = a.compare(b);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}
}  // namespace

int CompareStrings(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return CompareBytes(a.as<Str>()->view(), b.as<Str>()->view());
  return CompareBytes(ToString(a), ToString(b));
}

namespace {
// What SortStrings orders by: the first eight bytes of an element's printed
// form as one big-endian number (zeros after a shorter form), its length and
// its position. Most comparisons end at the prefix without touching the text.
struct SortKey {
  uint64_t prefix;
  uint32_t len;  // at most UINT32_MAX, which is all that matters below 8
  uint32_t pos;
};

uint64_t PrefixOf(std::string_view s) {
  unsigned char b[8] = {};
  std::memcpy(b, s.data(), s.size() < 8 ? s.size() : 8);
  uint64_t p = 0;
  for (unsigned char c : b) p = p << 8 | c;
  return p;
}
}  // namespace

namespace {
// Sorts `keys`; with `env`, a long sort is made of pieces between which the
// run is asked whether to go on: runs of kPiece keys sorted each on its own,
// then merged pairwise, kPiece keys at a time. False when it must stop.
template <class Less>
bool SortInPieces(std::vector<SortKey>& keys, Less before, Env* env) {
  constexpr size_t kPiece = size_t{1} << 18;
  const size_t n = keys.size();
  if (!env || n <= kPiece) {
    std::sort(keys.begin(), keys.end(), before);
    return true;
  }
  for (size_t at = 0; at < n; at += kPiece) {
    std::sort(keys.begin() + static_cast<ptrdiff_t>(at),
              keys.begin() + static_cast<ptrdiff_t>(std::min(at + kPiece, n)), before);
    if (!env->KeepGoing()) return false;
  }
  std::vector<SortKey> merged(n);
  for (size_t width = kPiece; width < n; width *= 2) {
    const SortKey* in = keys.data();
    SortKey* out = merged.data();
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (k < hi) {
        const size_t stop = std::min(k + kPiece, hi);
        while (k < stop && i < mid && j < hi) out[k++] = before(in[j], in[i]) ? in[j++] : in[i++];
        while (k < stop && i < mid) out[k++] = in[i++];
        while (k < stop && j < hi) out[k++] = in[j++];
        if (!env->KeepGoing()) return false;
      }
    }
    keys.swap(merged);
  }
  return true;
}
}  // namespace

Value SortStrings(const Value& data, Env* env) {
  const List* l = data.as<List>();
  const size_t n = l->size();
  if (n < 2) return data;
  if (n > UINT32_MAX) {
    return Sort(data, CompareStrings);
  }
  // Texts are their own printed form; the other kinds are printed once.
  std::vector<std::string> printed;
  for (size_t i = 0; i < n; ++i)
    if (!l->at(i).isText()) {
      printed.resize(n);
      break;
    }
  // The forms are held until the sort is done, so a memory bound counts
  // them from when each is made until then: many elements sharing one value
  // whose form is long would otherwise hold many copies of it uncounted.
  struct HeldForms {
    MemoryAccount* account = CurrentAccount();
    size_t bytes = 0;
    void Add(size_t n) {
      if (!account) return;
      account->Charge(n);
      bytes += n;
    }
    ~HeldForms() {
      if (account) account->Credit(bytes);
    }
  } held;
  auto textOf = [&](uint32_t pos) -> std::string_view {
    const Value& v = l->at(pos);
    return v.isText() ? v.as<Str>()->view() : std::string_view(printed[pos]);
  };
  std::vector<SortKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Value& v = l->at(i);
    // Forms are printed: the run is asked now and then, however short each.
    if (!printed.empty() && i % 65536 == 65535 && env && !env->KeepGoing()) return Value();
    if (!v.isText()) {
      if (!AppendString(printed[i], v, env)) return Value();
      held.Add(printed[i].size());
    }
    std::string_view t = textOf(static_cast<uint32_t>(i));
    keys[i] = {PrefixOf(t), static_cast<uint32_t>(t.size() < UINT32_MAX ? t.size() : UINT32_MAX),
               static_cast<uint32_t>(i)};
  }
  // Ties go by position, so the order is total and the sort is stable.
  auto before = [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.len > 8 || b.len > 8) {
      int c = textOf(a.pos).compare(textOf(b.pos));
      if (c != 0) return c < 0;
    } else if (a.len != b.len) {
      return a.len < b.len;
    }
    return a.pos < b.pos;
  };
  if (!SortInPieces(keys, before, env)) return Value();
  // Taking the elements in their new order visits memory at random: the
  // slot and the object of an element a few places ahead are fetched early.
  SlotVector items;
  items.reserve(n);
  constexpr size_t kSlotAhead = 16, kObjAhead = 8;
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotAhead < n) __builtin_prefetch(&l->at(keys[i + kSlotAhead].pos));
    if (i + kObjAhead < n) {
      const Value& ahead = l->at(keys[i + kObjAhead].pos);
      if (ahead.isObj()) __builtin_prefetch(ahead.obj(), 1);
    }
    items.push_back(l->at(keys[i].pos));
  }
  return MakeListFrom(std::move(items));
}

Value SortedKeys(const Table& table) {
  SlotVector keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.push_back(MakeString(entry.first));
  return SortStrings(MakeListFrom(std::move(keys)));
}

// ---- UTF-8 -------------------------------------------------------------------

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) out.push_back(DecodeOne(p, end));
  return out;
}

void EncodeUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) EncodeUtf8(c, out);
  return out;
}

// ---- Completion --------------------------------------------------------------

Completion WordCompleter(Env& env, std::string_view line, size_t pos) {
  if (pos > line.size()) pos = line.size();
  auto wordChar = [](char32_t c) { return IsLetter(c) || IsNumber(c); };
  // The word starts after the last non-word character before the cursor.
  size_t begin = 0;
  const char* p = line.data();
  const char* cursor = line.data() + pos;
  while (p < cursor) {
    char32_t c = DecodeOne(p, cursor);
    if (!wordChar(c)) begin = static_cast<size_t>(p - line.data());
  }
  size_t end = pos;
  const char* q = line.data() + pos;
  const char* stop = line.data() + line.size();
  while (q < stop) {
    const char* at = q;
    if (!wordChar(DecodeOne(q, stop))) {
      q = at;
      break;
    }
  }
  end = static_cast<size_t>(q - line.data());
  Completion c;
  c.head.assign(line.substr(0, begin));
  c.tail.assign(line.substr(end));
  Value names = env.Complete(line.substr(begin, end - begin));
  const List* l = names.as<List>();
  for (size_t i = 0; i < l->size(); ++i) c.completions.push_back(ToString(l->at(i)));
  return c;
}

bool ReadAll(int fd, std::string& text) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(text.size() + static_cast<size_t>(st.st_size));
  char chunk[1 << 14];
  for (;;) {
    ssize_t n;
    const size_t used = text.size();
    if (used < text.capacity()) {
      text.resize(text.capacity());
      n = ::read(fd, text.data() + used, text.size() - used);
      const int readErrno = errno;
      text.resize(used + static_cast<size_t>(n > 0 ? n : 0));
      errno = readErrno;
    } else {
      n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) text.append(chunk, static_cast<size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace quelm
