// The lock methods as the documents describe them, held against the one
// table, dbusMethods: the manual page's list of methods and their names in
// the log, the README's steps of the lock command, the "failed first" column
// of bench/README.md's table of real desktops' locks, every method name that
// a document gives, and CONTRIBUTING.md, which must name every file outside
// the table's own module that names a method. A row added, renamed or moved in the
// table and not in the documents fails here; so does a document that starts
// naming methods unbeknown to Contributing.
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/commands/lock/methods.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZARNU_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A manual page's text with the escapes that stand in method lines undone.
std::string Unescape(std::string text) {
  for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  return text;
}

// What a row's line must show: its program and whom it addresses (the bus
// name after --dest=, else its first argument).
std::string Target(const dbusMethod& method) {
  for (const std::string& arg : method.args) {
    if (arg.rfind("--dest=", 0) == 0) return arg.substr(7);
  }
  return method.args.front();
}

void ExpectDescribes(const std::string& line, const dbusMethod& method, const std::string& where) {
  EXPECT_NE(line.find(method.bin), std::string::npos) << where << " for " << method.name << ": " << line;
  EXPECT_NE(line.find(Target(method)), std::string::npos) << where << " for " << method.name << ": " << line;
}

// The lines from the one starting with `first` up to the next starting with
// `end` (both left out).
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& end) {
  auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; });
  EXPECT_NE(start, lines.end()) << "no line starts with " << first;
  if (start == lines.end()) return {};
  auto stop = std::find_if(start + 1, lines.end(), [&](const std::string& l) { return l.rfind(end, 0) == 0; });
  return std::vector<std::string>(start + 1, stop);
}

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether `word` is words of [a-z0-9] joined by single dashes.
bool IsDashedWords(std::string_view word) {
  if (word.empty() || word.front() == '-' || word.back() == '-') return false;
  return word.find("--") == std::string_view::npos;
}

// The longest start of `token` (a run of [a-z0-9-]) that is a method's
// name: words joined by dashes that end in "-dbus-send", "-qdbus6" or
// "-qdbus" before a dash or the token's end; else "xdg-screensaver" in it.
std::string NameIn(std::string_view token) {
  for (size_t end = token.size(); end > 0; --end) {
    if (end < token.size() && token[end] != '-') continue;
    std::string_view head = token.substr(0, end);
    for (std::string_view tail : {"-dbus-send", "-qdbus6", "-qdbus"}) {
      if (head.size() > tail.size() && head.substr(head.size() - tail.size()) == tail &&
          IsDashedWords(head.substr(0, head.size() - tail.size()))) {
        return std::string(head);
      }
    }
  }
  return token.find("xdg-screensaver") != std::string_view::npos ? "xdg-screensaver" : "";
}

// Every word of `text` shaped like a method's name. (No std::regex: g++ 12
// warns inside it when built with the sanitizers.)
std::vector<std::string> NamesIn(const std::string& text) {
  std::vector<std::string> names;
  for (size_t at = 0; at < text.size();) {
    if (!IsNameChar(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    // A double dash ends a token: no name holds one.
    while (end < text.size() &&
           (IsNameChar(text[end]) || (text[end] == '-' && text.compare(end, 2, "--") != 0))) {
      ++end;
    }
    std::string name = NameIn(std::string_view(text).substr(at, end - at));
    if (!name.empty()) names.push_back(name);
    at = end;
  }
  return names;
}

size_t IndexOf(const std::string& name) {
  for (size_t i = 0; i < dbusMethods.size(); ++i) {
    if (dbusMethods[i].name == name) return i;
  }
  return dbusMethods.size();
}

TEST(LockMethodsDocsTest, ManualPageListsEveryMethodInOrderWithItsName) {
  std::vector<std::string> lines = Lines(Unescape(ReadFile(kSource / "packaging/zarnu-companion.8")));
  // One bullet a method, its lines joined.
  std::vector<std::string> bullets;
  for (const std::string& line : Section(lines, "The methods, in the order they are tried:", ".PP")) {
    if (line.rfind(".IP", 0) == 0) {
      bullets.emplace_back();
    } else if (!bullets.empty()) {
      bullets.back() += " " + line;
    }
  }
  ASSERT_EQ(bullets.size(), dbusMethods.size());
  for (size_t i = 0; i < bullets.size(); ++i) ExpectDescribes(bullets[i], dbusMethods[i], "the manual page's list");

  std::string names;
  for (const std::string& line : Section(lines, "Their names in the log are", ".PP")) names += line + "\n";
  std::vector<std::string> expected;
  for (const dbusMethod& method : dbusMethods) expected.push_back(method.name);
  EXPECT_EQ(NamesIn(names), expected) << names;
}

TEST(LockMethodsDocsTest, ReadmeStepsAreTheTableThenLoginctl) {
  std::vector<std::string> lines = Lines(ReadFile(kSource / "README.md"));
  std::vector<std::string> steps;
  for (const std::string& line : Section(lines, "The service tries these, in order", "Steps 1 to")) {
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) steps.push_back(line);
  }
  ASSERT_EQ(steps.size(), dbusMethods.size() + 2);
  for (size_t i = 0; i < dbusMethods.size(); ++i) ExpectDescribes(steps[i], dbusMethods[i], "README step");
  EXPECT_NE(steps[dbusMethods.size()].find("loginctl lock-session "), std::string::npos);
  EXPECT_NE(steps[dbusMethods.size() + 1].find("loginctl lock-sessions"), std::string::npos);
  std::string bus_steps = "Steps 1 to " + std::to_string(dbusMethods.size()) + " run on the service's own";
  EXPECT_NE(ReadFile(kSource / "README.md").find(bus_steps), std::string::npos) << bus_steps;
}

// "the five before it", "all six methods", or names of rows before the
// one that locked.
TEST(LockMethodsDocsTest, BenchFailedFirstColumnFollowsTheOrder) {
  const char* const kCounts[] = {"none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  ASSERT_LT(dbusMethods.size(), std::size(kCounts));
  std::string all = std::string("all ") + kCounts[dbusMethods.size()] + " methods";
  int rows = 0;
  bool in_table = false;
  for (const std::string& line : Lines(ReadFile(kSource / "bench/README.md"))) {
    if (line.find("| Failed first |") != std::string::npos) in_table = true;
    if (line.empty()) in_table = false;
    if (!in_table) continue;
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
    // | System | Desktop | Method | Datagram to locked | In the service | Floor | Failed first |
    if (cells.size() != 8 || line.rfind("| Debian ", 0) != 0) continue;
    ++rows;
    const std::string& method = cells[3];
    const std::string& failed = cells[7];
    if (method.find("loginctl") != std::string::npos) {
      EXPECT_NE(failed.find(all), std::string::npos) << line;
      continue;
    }
    size_t index = IndexOf(method.substr(1, method.size() - 2));
    ASSERT_LT(index, dbusMethods.size()) << line;
    if (failed.find("before it") != std::string::npos) {
      EXPECT_NE(failed.find(std::string("the ") + kCounts[index] + " before it"), std::string::npos) << line;
    } else if (failed.find(" none ") != std::string::npos) {
      EXPECT_EQ(index, 0u) << line;
    }
    for (const std::string& name : NamesIn(failed)) EXPECT_LT(IndexOf(name), index) << line;
  }
  EXPECT_GT(rows, 0) << "no row of the table of real desktops' locks found";
}

// Whether `relative` lies in a directory that .gitignore leaves out (its
// "/dir/" and "/dir/sub/" lines, with shell patterns): build output, the
// package's staging tree.
bool Ignored(const std::string& relative) {
  for (const std::string& line : Lines(ReadFile(kSource / ".gitignore"))) {
    if (line.size() < 3 || line.front() != '/' || line.back() != '/') continue;
    std::string pattern = line.substr(1, line.size() - 2);
    size_t depth = std::count(pattern.begin(), pattern.end(), '/') + 1;
    size_t end = 0;
    for (size_t i = 0; i < depth && end != std::string::npos; ++i) end = relative.find('/', end + (i > 0));
    if (end != std::string::npos && fnmatch(pattern.c_str(), relative.substr(0, end).c_str(), FNM_PATHNAME) == 0) {
      return true;
    }
  }
  return false;
}

// The documents, the rig and the other sources: every file that names a
// method, apart from the table's module and the tests.
std::vector<std::string> FilesNamingMethods() {
  std::vector<std::string> found;
  for (const char* root : {"README.md", "CONTRIBUTING.md", "SECURITY.md", "packaging", "system", "debian", "ctl", "internal",
                           "wake", "bench", "tools", "main.cpp"}) {
    fs::path top = kSource / root;
    std::vector<fs::path> files;
    if (fs::is_directory(top)) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (fs::exists(top)) {
      files.push_back(top);
    }
    for (const fs::path& file : files) {
      std::string relative = fs::relative(file, kSource).string();
      std::string name = file.filename().string();
      if (relative.rfind("internal/commands/lock/", 0) == 0 || name.find("_test.") != std::string::npos ||
          relative.find("__pycache__") != std::string::npos || Ignored(relative)) {
        continue;
      }
      std::string text = Unescape(ReadFile(file));
      for (const dbusMethod& method : dbusMethods) {
        if (method.name != method.bin && text.find(method.name) != std::string::npos) {
          found.push_back(relative);
          break;
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(LockMethodsDocsTest, EveryMethodNameADocumentGivesIsARow) {
  for (const char* document : {"README.md", "CONTRIBUTING.md", "bench/README.md", "system/README.md",
                               "packaging/zarnu-companion.8", "SECURITY.md"}) {
    for (const std::string& name : NamesIn(Unescape(ReadFile(kSource / document)))) {
      EXPECT_LT(IndexOf(name), dbusMethods.size()) << document << " names " << name;
    }
  }
}

TEST(LockMethodsDocsTest, ContributingNamesEveryPlaceANewMethodTouches) {
  std::string contributing = ReadFile(kSource / "CONTRIBUTING.md");
  size_t start = contributing.find("- A lock method is added");
  ASSERT_NE(start, std::string::npos);
  std::string bullet = contributing.substr(start, contributing.find("\n- ", start + 1) - start);
  std::vector<std::string> files = FilesNamingMethods();
  EXPECT_FALSE(files.empty());
  for (const std::string& file : files) {
    std::string directory = fs::path(file).parent_path().string() + "/";
    bool named = bullet.find("`" + file + "`") != std::string::npos ||
                 bullet.find("`" + directory + "`") != std::string::npos ||
                 (file == "README.md" && bullet.find("README") != std::string::npos);
    EXPECT_TRUE(named) << "CONTRIBUTING.md does not name " << file << ", which names lock methods";
  }
}

}  // namespace
}  // namespace commands
