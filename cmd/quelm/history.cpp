// The history list and its file.
#include "history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "environment.h"

namespace quelm {
namespace {

constexpr std::string_view kHistoryFile = ".quelm_history";

std::string OpenError(const std::string& path, int err) {
  return "open " + path + ": " + std::strerror(err);
}

// Splits a history file's bytes into entries as they arrive, in chunks of
// any size, and stops for good at the first bad line. A line being gathered
// never grows much past the length limit.
class LineLoader {
 public:
  explicit LineLoader(History& history) : history_(history) {}

  void Feed(std::string_view chunk) {
    while (!stopped_ && !chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        line_.append(chunk);
        // One byte more than the limit may still be the "\r" of a CRLF.
        if (line_.size() > kHistoryLineMax) stopped_ = true;
        return;
      }
      line_.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      Take();
    }
  }

  // The last line may have no line end; a lone "\r" there is part of it.
  void Finish() {
    if (!stopped_ && !line_.empty()) Take();
  }

  bool Stopped() const { return stopped_; }

 private:
  void Take() {
    if (line_.size() >= kHistoryLineMax || !ValidUtf8(line_)) {
      stopped_ = true;
      return;
    }
    history_.Append(line_);
    line_.clear();
  }

  History& history_;
  std::string line_;
  bool stopped_ = false;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool History::Add(std::string_view line) {
  if (!entries_.empty() && entries_.back() == line) return false;
  Append(line);
  return true;
}

void History::Append(std::string_view line) {
  entries_.emplace_back(line);
  if (entries_.size() > kHistoryMax) entries_.pop_front();
}

void History::LoadText(std::string_view text) {
  LineLoader loader(*this);
  loader.Feed(text);
  loader.Finish();
}

bool History::LoadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  LineLoader loader(*this);
  std::vector<char> chunk(1 << 16);
  bool complete = false;
  while (!loader.Stopped()) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    loader.Feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
  // After a read failure the partial last line is not trusted.
  if (complete) loader.Finish();
  ::close(fd);
  return true;
}

std::string History::Text() const {
  std::string text;
  for (const std::string& e : entries_) {
    text += e;
    text += '\n';
  }
  return text;
}

bool History::Save(const std::string& path, std::string& error) const {
  // The file is replaced, not opened, so first meet the failures that opening
  // it for writing would (no permission, a directory of that name, ...): a
  // history the user made read-only stays as it is.
  int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe >= 0) {
    ::close(probe);
  } else if (errno != ENOENT) {
    error = OpenError(path, errno);
    return false;
  }
  // Through a symbolic link, replace the file it names rather than the link.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600: a history may hold secrets
  if (fd < 0) {
    error = OpenError(path, errno);
    return false;
  }
  bool ok = WriteAll(fd, Text()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return true;
}

void saveHistory(Env& env, const History& history, const std::string& path) {
  std::string error;
  if (!history.Save(path, error))
    (void)env.Printi("Error writing history file: ${1}\n", {ErrorFromError(&error)});
}

bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < len) return false;
    for (size_t i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += len;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;  // "/.." is "/"
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

std::string historyName(const char* home) {
  if (home == nullptr || *home == '\0') return std::string(kHistoryFile);
  std::string joined = home;
  joined += '/';
  joined += kHistoryFile;
  return CleanPath(joined);
}

std::string historyName() { return historyName(std::getenv("HOME")); }

}  // namespace quelm
