// The prompt's history: the list of earlier input lines and its file.
//
// The file is plain UTF-8 text, one entry per line, oldest first. It is
// read with our own code, not the line editor's, because its rules are ours:
// every line counts (empty ones too), CRLF and a last line without a line end
// are accepted, and loading stops quietly at a line that is too long or not
// valid UTF-8.
//
// Saving is careful with a file that is the user's: it merges with what other
// sessions wrote meanwhile (under a lock), never writes a line that loading
// would refuse, and replaces the file by a rename only when that cannot
// change what the path names (see Save).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace quelm {

class Interpreter;

// At most this many entries are kept; an addition beyond it drops the oldest.
constexpr size_t kHistoryMax = 1000;
// A line of this many bytes or more (before its line end) stops loading.
constexpr size_t kHistoryLineMax = 4096;

class History {
 public:
  // Appends a line read at the prompt, unless it equals the newest entry.
  // Returns whether it was added. The lines added this way are also the
  // session's own, which Save merges into the file.
  bool Add(std::string_view line);
  // Appends a line whatever the newest entry is (loading keeps duplicates).
  void Append(std::string_view line);

  // Adds the lines of a history file's text, stopping at the first bad line.
  void LoadText(std::string_view text);
  // Loads the file at `path`; a file that cannot be opened or read is
  // ignored, as is everything from a bad line on. Returns whether it opened.
  bool LoadFile(const std::string& path);

  // The file's text: every entry that loading would take back (Savable),
  // each followed by "\n".
  std::string Text() const;
  // Writes the history file at `path`. Under an exclusive lock on the file,
  // the entries it holds now are read (as loading reads them) and the lines
  // this session added are appended to them as the prompt appends, the
  // newest kHistoryMax kept: sessions that end one after another all keep
  // their lines. The path is opened read-write (made with mode 0600 when
  // missing). A regular file of ours, with no other link, in a folder we may
  // write, is replaced by a rename of a new file written beside it, with the
  // old file's mode and group, so it is never left half-written. Anything else (a symbolic link, a
  // hard link, a device, a folder we may not write) is written in place: truncated, then written,
  // so the path goes on naming what it named. Returns false with the system's description in
  // `error` when the file cannot be opened; a failure after that is not reported.
  bool Save(const std::string& path, std::string& error) const;

  // Whether a line would be loaded back as it is: shorter than
  // kHistoryLineMax bytes, valid UTF-8 and without a line feed.
  static bool Savable(std::string_view line);

  const std::deque<std::string>& Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }

 private:
  std::deque<std::string> entries_;
  // The newest kHistoryMax lines that Add took: the session's own.
  std::deque<std::string> added_;
};

// Saves the history to `path`, printing "Error writing history file: ..."
// through the environment when the file cannot be opened for writing.
void saveHistory(Interpreter& interp, const History& history, const std::string& path);

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool ValidUtf8(std::string_view s);

// A path with doubled separators, "." elements and trailing separators
// removed and ".." resolved lexically where it can be.
std::string CleanPath(std::string_view path);

// The history file: ".quelm_history" in the home directory given by `home`,
// or in the current directory when there is none (null or empty).
std::string historyName(const char* home);
// The same for this process's HOME.
std::string historyName();

}  // namespace quelm
