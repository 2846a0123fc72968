// Fuzz target: the history file loader, on any bytes.
//
// The input is a history file. Loading it from the file and from the same
// text in memory gives the same list, which keeps the loader's rules: at most
// kHistoryMax entries, each valid UTF-8, shorter than kHistoryLineMax bytes,
// and without a line feed. The text saved from that list loads back to the
// same list.
// Taken as one typed line, the input is saved only if it loads back.
// The input, taken as a path, also goes through the path cleaning that names
// the history file: cleaning is idempotent and never makes a path empty.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history.h"

namespace {

using namespace quelm;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The file the input is written to, made once per process.
const std::string& FilePath() {
  static const std::string path = [] {
    int fd = memfd_create("history", 0);
    Check(fd >= 0);
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteFile(std::string_view text) {
  static const int fd = [] { return std::stoi(FilePath().substr(sizeof "/proc/self/fd/" - 1)); }();
  Check(ftruncate(fd, 0) == 0);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    Check(n > 0);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  History fromText;
  fromText.LoadText(text);
  Check(fromText.Size() <= kHistoryMax);
  bool endsInCr = false;
  for (const std::string& e : fromText.Entries()) {
    Check(e.size() < kHistoryLineMax);
    Check(ValidUtf8(e));
    Check(e.find('\n') == std::string::npos);
    endsInCr = endsInCr || (!e.empty() && e.back() == '\r');
  }

  WriteFile(text);
  History fromFile;
  Check(fromFile.LoadFile(FilePath()));
  Check(fromFile.Entries() == fromText.Entries());

  // Saved and loaded again; an entry ending in "\r" reads back as a CRLF
  // line end, so only lists without one round-trip exactly.
  if (!endsInCr) {
    History again;
    again.LoadText(fromText.Text());
    Check(again.Entries() == fromText.Entries());
  }

  // The input typed as one line at the prompt is saved only when loading
  // would take it back: a saved file never cuts the history short.
  History typed;
  (void)typed.Add(text);
  std::string saved = typed.Text();
  Check(saved.empty() != History::Savable(text));
  if (!saved.empty()) {
    History back;
    back.LoadText(saved);
    Check(back.Size() == 1);
    Check(back.Entries()[0] == text || (!text.empty() && text.back() == '\r'));
  }

  std::string clean = CleanPath(text);
  Check(!clean.empty());
  Check(CleanPath(clean) == clean);
  Check(historyName(std::string(text).c_str()).size() >= sizeof ".quelm_history" - 1);
  return 0;
}
