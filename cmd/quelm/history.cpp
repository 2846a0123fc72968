// The history list and its file.
#include "history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "quelm/quelm.h"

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

// Reads a regular file from its start into `history` as loading does.
void LoadFrom(int fd, History& history) {
  LineLoader loader(history);
  std::vector<char> chunk(1 << 16);
  off_t at = 0;
  bool complete = false;
  while (!loader.Stopped()) {
    ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    at += n;
    loader.Feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
  // After a read failure the partial last line is not trusted.
  if (complete) loader.Finish();
}

// Takes a lock on an open file, waiting a few seconds at most: a lock that
// some other program keeps for good must not keep the prompt from ending or
// starting. Returns whether the lock is held; when it is not, the caller
// goes on without it.
bool LockFor(int fd, int operation, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;  // no locks here
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

constexpr std::chrono::milliseconds kSaveLockPatience{10000};
constexpr std::chrono::milliseconds kLoadLockPatience{2000};

// Opens the history file for saving: read-write, made with mode 0600 when
// missing (through a dangling symbolic link, its target is made). Never
// blocks, whatever the path names.
int OpenForSaving(const std::string& path) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) fd = ::open(path.c_str(), kFlags | O_CREAT, 0600);
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file open as `st` can be replaced by renaming a new file over
// it without changing what the path names or who owns it: the path itself
// (not a symbolic link) names that regular file, it has no other link, and
// it is ours.
bool Replaceable(const std::string& path, const struct stat& st) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && SameFile(named, st) &&
         st.st_nlink == 1 && st.st_uid == ::geteuid();
}

enum class Replaced { Done, Failed, NotPossible };

// Writes `text` to a new file beside `path`, with the old file's mode and
// group, and renames it over the old one. NotPossible when the new file
// cannot be made as it should (a folder we may not write, a group we may
// not give it) or cannot be renamed: nothing has changed then. Failed when
// writing the new file failed: the old file is left as it was.
Replaced ReplaceByRename(const std::string& path, const struct stat& st, std::string_view text) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Replaced::NotPossible;
  struct stat made {};
  bool ok = ::fstat(fd, &made) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0 &&
            (made.st_gid == st.st_gid || ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0);
  if (!ok) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Replaced::NotPossible;
  }
  bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(temp.c_str());
    return Replaced::Failed;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Replaced::NotPossible;
  }
  return Replaced::Done;
}

// Truncates the open file and writes `text` into it. A device or a FIFO is
// only written to, never waited on.
void WriteInPlace(int fd, const struct stat& st, std::string_view text) {
  if (S_ISREG(st.st_mode)) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
    if (WriteAll(fd, text)) (void)::fsync(fd);
    return;
  }
  (void)WriteAll(fd, text);
}

}  // namespace

bool History::Add(std::string_view line) {
  if (!entries_.empty() && entries_.back() == line) return false;
  Append(line);
  added_.emplace_back(line);
  if (added_.size() > kHistoryMax) added_.pop_front();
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
  // Only a regular file is read: a FIFO, a terminal or a device there would
  // block the start or change by being opened. It is looked at before it is
  // opened, and what was opened is looked at again (never blocking on the
  // open), in case the path changed between the two.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A session saving in place holds the lock while the file is half-written.
  (void)LockFor(fd, LOCK_SH, kLoadLockPatience);
  LoadFrom(fd, *this);
  ::close(fd);
  return true;
}

bool History::Savable(std::string_view line) {
  return line.size() < kHistoryLineMax && line.find('\n') == std::string_view::npos &&
         ValidUtf8(line);
}

std::string History::Text() const {
  std::string text;
  for (const std::string& e : entries_) {
    if (!Savable(e)) continue;
    text += e;
    text += '\n';
  }
  return text;
}

bool History::Save(const std::string& path, std::string& error) const {
  int fd = -1;
  struct stat st {};
  // A session that saved by renaming while we waited for the lock has put
  // a new file in the old one's place: the lock is then taken on that one.
  for (int tries = 0;; ++tries) {
    fd = OpenForSaving(path);
    if (fd < 0) {
      error = OpenError(path, errno);
      return false;
    }
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return true;  // a failure after the open is not reported
    }
    // Only a regular file is read and merged, so only one is locked (a
    // device such as /dev/null is shared with the whole system).
    if (!S_ISREG(st.st_mode) || !LockFor(fd, LOCK_EX, kSaveLockPatience)) break;
    struct stat now {};
    if (tries >= 100 || (::stat(path.c_str(), &now) == 0 && SameFile(now, st))) break;
    ::close(fd);
  }
  History merged;
  if (S_ISREG(st.st_mode)) LoadFrom(fd, merged);
  for (const std::string& e : added_)
    if (Savable(e)) (void)merged.Add(e);
  std::string text = merged.Text();
  Replaced replaced = Replaced::NotPossible;
  if (Replaceable(path, st)) replaced = ReplaceByRename(path, st, text);
  if (replaced == Replaced::NotPossible) WriteInPlace(fd, st, text);
  ::close(fd);  // and with it the lock
  return true;
}

void saveHistory(Interpreter& interp, const History& history, const std::string& path) {
  std::string error;
  if (!history.Save(path, error))
    (void)interp.Print("Error writing history file: ${1}\n", {Handle::Error(error)});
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
