// The history list, its file format and where the file lives.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "history.h"
#include "quelm/quelm.h"

namespace quelm {
namespace {

// Copies the entries into a vector so that a test can compare them with a literal list. The two
// iterators come from separate calls, so Entries() has to hand back the same container both times
// and not a fresh copy.
std::vector<std::string> Entries(const History& h) {
  return {h.Entries().begin(), h.Entries().end()};
}

// Parses the text into a History of its own, so that no entry of one case can reach the next.
std::vector<std::string> Loaded(std::string_view text) {
  History h;
  h.LoadText(text);
  return Entries(h);
}

// Only the newest entry counts for the comparison, and an empty line is an entry like others: the
// first "" is added, the second is a repeat, and the "a" after it is added again.
TEST(HistoryList, PromptAdditionsSkipARepeatOfTheNewest) {
  History h;
  EXPECT_TRUE(h.Add("a"));
  EXPECT_FALSE(h.Add("a"));
  EXPECT_TRUE(h.Add(""));
  EXPECT_FALSE(h.Add(""));
  EXPECT_TRUE(h.Add("a"));  // equal to an older entry only
  EXPECT_EQ(Entries(h), (std::vector<std::string>{"a", "", "a"}));
}

TEST(HistoryList, KeepsTheNewestThousand) {
  History h;
  // Fills the list exactly to its limit: "0" to "999" all stay. The next addition pushes out the
  // oldest, so "1" becomes the front.
  for (int i = 0; i < 1000; ++i) h.Add(std::to_string(i));
  EXPECT_EQ(h.Size(), 1000u);
  EXPECT_EQ(h.Entries().front(), "0");
  h.Add("new");
  EXPECT_EQ(h.Size(), 1000u);
  EXPECT_EQ(h.Entries().front(), "1");
  EXPECT_EQ(h.Entries().back(), "new");
}

TEST(HistoryLoad, LineEnds) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
  };
  // A line end closes a line and does not open another, so "\n\na\n\n" has four line ends and
  // gives four entries. A carriage return is dropped only directly before a newline; elsewhere it
  // stays in the entry.
  const Case cases[] = {
      {"empty file", "", {}},
      {"newlines", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\nb", {"a", "b"}},
      {"empty lines count", "\n\na\n\n", {"", "", "a", ""}},
      {"repeats are kept", "a\na\n", {"a", "a"}},
      {"a lone carriage return is text", "a\rb\nc\r", {"a\rb", "c\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Loaded(c.text), c.entries);
  }
}

TEST(HistoryLoad, StopsAtALongOrInvalidLine) {
  const std::string max(4095, 'x');
  const std::string over(4096, 'y');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
  };
  // The limit counts the bytes of a line without its line end: 4095 with "\r\n" after them still
  // load, 4096 do not. Loading ends at the first refused line, keeping what came before it and
  // dropping even valid lines after it, so most refused cases yield just "a". "\xC0\xAF" is a
  // two-byte form of "/", "\xED\xA0\x80" encodes U+D800, and "\xE2\x82" lacks its third byte.
  const Case cases[] = {
      {"4095 bytes", "a\n" + max + "\nb\n", {"a", max, "b"}},
      {"4095 bytes before crlf", "a\r\n" + max + "\r\nb\r\n", {"a", max, "b"}},
      {"4095 bytes at the end", "a\n" + max, {"a", max}},
      {"4096 bytes", "a\n" + over + "\nb\n", {"a"}},
      {"4096 bytes at the end", "a\n" + over, {"a"}},
      {"4096 bytes before crlf", "a\n" + over + "\r\nb\n", {"a"}},
      {"invalid byte", "a\nb\xFF\nc\n", {"a"}},
      {"overlong form", "a\n\xC0\xAF\nc\n", {"a"}},
      {"surrogate", "a\n\xED\xA0\x80\nc\n", {"a"}},
      {"cut sequence at the end", "a\n\xE2\x82", {"a"}},
      {"valid multibyte", "\xC3\xA9\n\xF0\x9F\x98\x80\n", {"\xC3\xA9", "\xF0\x9F\x98\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Loaded(c.text), c.entries);
  }
}

TEST(HistoryLoad, MoreThanAThousandLinesKeepTheLast) {
  std::string text;
  for (int i = 0; i < 1500; ++i) text += std::to_string(i) + "\n";
  std::vector<std::string> e = Loaded(text);
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e.front(), "500");
  EXPECT_EQ(e.back(), "1499");
}

// Gives each test a new folder of its own and a history path inside it. The file itself is not
// created, so a test starts with it missing unless it writes one.
class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/quelm_history_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/.quelm_history";
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed; dir is then still empty and nothing may be removed.
    // The chmod comes first because rm cannot empty a folder whose permissions were taken away.
    if (!dir.empty()) std::system(("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'").c_str());
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteFile(const std::string& p, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // file when the function returns. An existing file is overwritten.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string dir;
  std::string path;
};

TEST_F(HistoryFile, SavesOneLinePerEntryAndLoadsItBack) {
  History h;
  for (const char* l : {"iadd 1 2", "", "\\to f {", "}", "\xC3\xA9"}) h.Add(l);
  std::string error;
  ASSERT_TRUE(h.Save(path, error)) << error;
  EXPECT_EQ(Read(path), "iadd 1 2\n\n\\to f {\n}\n\xC3\xA9\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // No file existed before, so this mode is the one Save gives to a new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  History back;
  EXPECT_TRUE(back.LoadFile(path));
  EXPECT_EQ(Entries(back), Entries(h));
}

TEST_F(HistoryFile, AddsToTheOldFileAndLeavesNothingBeside) {
  WriteFile(path, "old\n");
  History h;
  // This history never loaded the file, so the "old" line expected below can only come from Save
  // reading the file itself.
  h.Add("new");
  std::string error;
  ASSERT_TRUE(h.Save(path, error)) << error;
  EXPECT_EQ(Read(path), "old\nnew\n");
  // Only the history file itself is left in the folder.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = .quelm_history").c_str()), 0);
}

TEST_F(HistoryFile, LoadingAMissingFileIsQuiet) {
  History h;
  EXPECT_FALSE(h.LoadFile(path));
  EXPECT_EQ(h.Size(), 0u);
}

TEST_F(HistoryFile, LoadsLinesLongerThanOneReadAndStopsAtTheBadOne) {
  std::string text;
  // 40 lines of 4001 bytes, newline included, make 160040 bytes. The 5000-byte line after them is
  // over the limit and ends the loading, but LoadFile still returns true and the 40 entries stay.
  for (int i = 0; i < 40; ++i) text += std::string(4000, static_cast<char>('a' + i % 26)) + "\n";
  text += std::string(5000, 'z') + "\nafter\n";
  WriteFile(path, text);
  History h;
  EXPECT_TRUE(h.LoadFile(path));
  EXPECT_EQ(h.Size(), 40u);
  // The last good line has i = 39, and 39 % 26 = 13, so it consists of the letter "n".
  EXPECT_EQ(h.Entries().back(), std::string(4000, 'a' + 39 % 26));
}

TEST_F(HistoryFile, AnUnwritableFileIsReportedAndKeptAsItWas) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WriteFile(path, "old\n");
  // The file can still be read and its folder still be written, so a save that merely renamed a
  // new file into place would succeed. The error expected below requires write permission on the
  // file itself.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  Interpreter interp;
  struct {
    std::string text;
  } out;
  interp.SetOutput([&out](std::string_view b) { out.text += b; });
  History h;
  h.Add("new");
  // saveHistory returns nothing to check here; the failure shows up as text in the interpreter's
  // output.
  saveHistory(interp, h, path);
  EXPECT_EQ(out.text, "Error writing history file: open " + path + ": Permission denied\n");
  EXPECT_EQ(Read(path), "old\n");
}

TEST_F(HistoryFile, AFolderThatCannotBeWrittenIsReported) {
  Interpreter interp;
  struct {
    std::string text;
  } out;
  interp.SetOutput([&out](std::string_view b) { out.text += b; });
  History h;
  h.Add("new");
  // A directory in the file's place cannot be opened for writing, by anyone.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  saveHistory(interp, h, path);
  EXPECT_EQ(out.text, "Error writing history file: open " + path + ": Is a directory\n");
  // The output callback appends, so the first message has to go before the second is compared.
  out.text.clear();
  saveHistory(interp, h, dir + "/missing/.quelm_history");
  EXPECT_EQ(out.text, "Error writing history file: open " + dir +
                          "/missing/.quelm_history: No such file or directory\n");
}

TEST_F(HistoryFile, ThroughASymbolicLinkTheLinkedFileIsWritten) {
  WriteFile(dir + "/real", "old\n");
  // A relative link target is resolved from the folder of the link, not from the current one, so
  // this names the file written above.
  ASSERT_EQ(symlink("real", path.c_str()), 0);
  History h;
  h.Add("new");
  std::string error;
  ASSERT_TRUE(h.Save(path, error)) << error;
  struct stat st {};
  // lstat describes the link itself; stat would follow it and hide a link replaced by a plain
  // file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Read(dir + "/real"), "old\nnew\n");
}

TEST_F(HistoryFile, LinesThatLoadingRefusesAreLeftOut) {
  const std::string max(4095, 'x');
  History h;
  // Saving skips each bad entry by itself, whereas loading stops at the first bad line. Written
  // out, the 4096-byte entry or "b\xFF" would cost every later line on the next load, and "c\nd"
  // would come back as two entries.
  for (const std::string& l : {std::string("a"), std::string(4096, 'y'), max, std::string("b\xFF"),
                               std::string("c\nd"), std::string("e")})
    h.Add(l);
  std::string error;
  ASSERT_TRUE(h.Save(path, error)) << error;
  History back;
  ASSERT_TRUE(back.LoadFile(path));
  EXPECT_EQ(Entries(back), (std::vector<std::string>{"a", max, "e"}));
}

// Sessions that overlap: each save takes what the file holds by then and
// appends the lines its own session added.
TEST_F(HistoryFile, SavingMergesWithWhatOtherSessionsSaved) {
  WriteFile(path, "old\n");
  History first, second;
  ASSERT_TRUE(first.LoadFile(path));
  ASSERT_TRUE(second.LoadFile(path));
  first.Add("one");
  first.Add("same");
  second.Add("two");
  second.Add("same");
  std::string error;
  // The second session saves first, leaving old, two, same. The first then appends one and same to
  // that, not to the file as it was loaded. Both sessions loaded "old", yet it appears once, since
  // loaded entries are not appended again.
  ASSERT_TRUE(second.Save(path, error)) << error;
  ASSERT_TRUE(first.Save(path, error)) << error;
  // "same" is the newest entry by the time the first session's own arrive.
  EXPECT_EQ(Read(path), "old\ntwo\nsame\none\nsame\n");
  ASSERT_TRUE(first.Save(path, error)) << error;  // saved twice: added twice
  EXPECT_EQ(Read(path), "old\ntwo\nsame\none\nsame\none\nsame\n");

  // A history removed meanwhile (the user clearing it) keeps only the lines
  // added since.
  ASSERT_EQ(unlink(path.c_str()), 0);
  History third;
  third.Add("three");
  ASSERT_TRUE(third.Save(path, error)) << error;
  EXPECT_EQ(Read(path), "three\n");
}

TEST_F(HistoryFile, AMergeKeepsTheNewestThousand) {
  std::string text;
  for (int i = 0; i < 999; ++i) text += "old " + std::to_string(i) + "\n";
  WriteFile(path, text);
  History h;
  for (int i = 0; i < 5; ++i) h.Add("new " + std::to_string(i));
  std::string error;
  ASSERT_TRUE(h.Save(path, error)) << error;
  History back;
  ASSERT_TRUE(back.LoadFile(path));
  ASSERT_EQ(back.Size(), 1000u);
  // 999 old and 5 new lines make 1004, so the four oldest, "old 0" to "old 3", drop out.
  EXPECT_EQ(back.Entries().front(), "old 4");
  EXPECT_EQ(back.Entries().back(), "new 4");
}

// What the path names stays what it was: only a plain file of ours, alone
// in a folder we may write, is replaced by a new one (keeping its mode).
TEST_F(HistoryFile, SavingKeepsWhatThePathNames) {
  std::string error;
  History h;
  // This one entry serves all the saves below: saving does not use it up, so each save appends
  // "new" again.
  h.Add("new");
  struct stat st {};

  WriteFile(path, "old\n");
  // Differs from the 0600 of a new file, so the check can tell a kept mode from a default one.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(h.Save(path, error)) << error;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "mode kept";
  ASSERT_EQ(unlink(path.c_str()), 0);

  WriteFile(dir + "/linked", "old\n");
  // Both names share one file. Renaming a new file over the path would leave the old text under
  // "linked" and bring the link count down to 1.
  ASSERT_EQ(link((dir + "/linked").c_str(), path.c_str()), 0);
  ASSERT_TRUE(h.Save(path, error)) << error;
  EXPECT_EQ(Read(dir + "/linked"), "old\nnew\n") << "hard link kept";
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  ASSERT_EQ(unlink(path.c_str()), 0);

  // The target does not exist, only its folder does from the next line on. Save has to follow the
  // link and create the target there.
  ASSERT_EQ(symlink("sub/target", path.c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(h.Save(path, error)) << error;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "dangling link kept";
  EXPECT_EQ(Read(dir + "/sub/target"), "new\n");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new target is 0600";
  ASSERT_EQ(unlink(path.c_str()), 0);

  // A plain open of a FIFO blocks until the other end is opened, so a mistake here would show as a
  // hang, not as a failed check.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_TRUE(h.Save(path, error)) << error;  // never waits for a reader
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "FIFO kept";
  History none;
  EXPECT_FALSE(none.LoadFile(path));  // nor, loading, for a writer
  ASSERT_EQ(unlink(path.c_str()), 0);

  if (geteuid() == 0) {
    // Root saving someone else's history leaves it theirs.
    WriteFile(path, "old\n");
    // Giving a file to another user takes privilege, hence the test for root around this block.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(h.Save(path, error)) << error;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "owner kept";
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(Read(path), "old\nnew\n");
  }
  // The final dot in the pattern needs one more character after the name, so the history file
  // itself does not match, while names that continue past it do. The folder still holds "linked"
  // and "sub", so its listing cannot be compared as a whole.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir + "' | grep quelm_history.)\"").c_str()), 0)
      << "a temporary file left behind";
}

TEST(HistoryName, HomeJoinedAndCleaned) {
  struct Case {
    const char* home;
    const char* name;
  };
  // The folder is cleaned as text together with the join: in "/home/./ann/../bob" the "." goes and
  // ".." cancels "ann". A relative home stays relative, and an empty or null one gives the bare
  // file name.
  const Case cases[] = {
      {"/home/ann", "/home/ann/.quelm_history"},
      {"/home/ann/", "/home/ann/.quelm_history"},
      {"//home//ann//", "/home/ann/.quelm_history"},
      {"/home/./ann/../bob", "/home/bob/.quelm_history"},
      {"/", "/.quelm_history"},
      {"rel/dir", "rel/dir/.quelm_history"},
      {"", ".quelm_history"},
      {nullptr, ".quelm_history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    EXPECT_EQ(historyName(c.home), c.name);
  }
}

TEST(HistoryName, FollowsHomeAndFallsBackToTheCurrentFolder) {
  const char* saved = getenv("HOME");
  // Copied because the calls below change the environment that the pointer from getenv refers to.
  // HOME is put back at the end for later tests in this process.
  std::string keep = saved ? saved : "";
  setenv("HOME", "/somewhere", 1);
  EXPECT_EQ(historyName(), "/somewhere/.quelm_history");
  unsetenv("HOME");
  EXPECT_EQ(historyName(), ".quelm_history");
  if (saved) setenv("HOME", keep.c_str(), 1);
}

TEST(CleanPathTest, Cases) {
  // A ".." cancels the name before it. With nothing left to cancel it stays in a relative path, so
  // "a/../.." becomes "..", and vanishes at the root, so "/../a" becomes "/a". A path that cancels
  // out completely, or is empty, becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {".", "."},         {"/", "/"},      {"a/b", "a/b"},
      {"a//b/", "a/b"},  {"./a/./b", "a/b"}, {"a/../b", "b"}, {"../a", "../a"},
      {"a/../..", ".."}, {"/../a", "/a"},    {"a/..", "."},   {"//", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace quelm
