// Every record the service (and zarnu-arm-wake, its Wake-on-LAN opt-in) can
// write, in one table, held against the two
// places that must agree with it: the log calls in the service's sources
// (each logging::Debug/Info/Warn/Error call, its literal message and its
// attribute keys) and the record tables of the manual page,
// packaging/zarnu-companion.8 (level, message, attributes). A record added,
// changed or dropped in one place and not in the others fails here.
#include <ctype.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Record {
  std::string level;
  std::string msg;
  std::vector<std::string> attrs;

  bool operator<(const Record& o) const {
    return std::tie(msg, level, attrs) < std::tie(o.msg, o.level, o.attrs);
  }
  bool operator==(const Record& o) const {
    return level == o.level && msg == o.msg && attrs == o.attrs;
  }
};

const Record kRecords[] = {
    {"INFO", "Zarnu Companion starting", {}},
    {"INFO", "UDP server listening", {"port"}},
    {"INFO", "TCP server listening", {"port"}},
    {"ERROR", "UDP server error", {"error"}},
    {"ERROR", "TCP server error", {"error"}},
    {"INFO", "Readiness notification waits: the service manager's queue is full", {}},
    {"ERROR", "Readiness notification error", {"error"}},
    {"ERROR", "TCP accept error", {"error"}},
    {"INFO", "TCP connection received", {"from"}},
    {"ERROR", "TCP read error", {"error"}},
    {"INFO", "TCP message: not a valid Zarnu request", {"error"}},
    {"INFO", "TCP message: unknown request type", {"request"}},
    {"INFO", "TCP message: device meta data request", {}},
    {"ERROR", "TCP message: failed to get network adapter info", {"error"}},
    {"INFO", "TCP message: sending device meta data", {"response"}},
    {"ERROR", "UDP read error", {"error"}},
    {"INFO", "UDP message received", {"from"}},
    {"INFO", "UDP message: not a valid Zarnu request", {"error"}},
    {"INFO", "UDP message: power command is not for this machine", {"targetMac"}},
    {"INFO", "UDP message: power command received before the last resume", {"command"}},
    {"INFO", "UDP message: executing power command", {"command"}},
    {"ERROR", "UDP message: failed to execute power command", {"command", "error"}},
    {"INFO", "Executing shutdown", {}},
    {"INFO", "Executing reboot", {}},
    {"INFO", "Executing sleep", {}},
    {"INFO", "Executing lock", {}},
    {"INFO", "lock: screen locked", {"method"}},
    {"WARN", "lockSession: could not find graphical session", {"err"}},
    {"INFO", "lock: screen locked via direct dbus", {"method", "user"}},
    {"INFO", "lock: screen locked via loginctl", {"session"}},
    {"INFO", "lock: screen locked via loginctl (no session id)", {}},
    {"WARN", "lockSession: lock requested but not confirmed", {"method", "session"}},
    {"WARN", "lockSession: lock requested but confirmation unavailable",
     {"method", "session", "reason"}},
    {"DEBUG", "loginctl list-sessions output", {"raw"}},
    {"DEBUG", "loginctl show-session failed", {"session", "err"}},
    {"DEBUG", "session properties", {"session", "props"}},
    {"DEBUG", "skipping session: unexpected state", {"session", "state"}},
    {"DEBUG", "skipping session: not graphical", {"session", "type"}},
    {"DEBUG", "skipping session: missing user info", {"session"}},
    {"INFO", "Wake-on-LAN armed", {"interface", "mac", "wake"}},
    {"WARN", "Wake-on-LAN not armed", {"interface", "reason"}},
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Describe(const Record& r) {
  std::string out = r.level + " \"" + r.msg + "\"";
  for (const std::string& a : r.attrs) out += " " + a;
  return out;
}

// The literal at text[i] (a double quote), escapes undone; i ends past it.
std::string ReadLiteral(const std::string& text, size_t& i) {
  std::string out;
  for (++i; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  ++i;
  return out;
}

// Where the call whose "(" is at text[open] ends: its ")", strings skipped.
size_t CallEnd(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '"') {
      ReadLiteral(text, i);
      --i;
    } else if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return i;
    }
  }
  return text.size();
}

size_t SkipSpace(const std::string& text, size_t i) {
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The keys of the attributes in a call's text: each `{"key",` pair's key.
std::vector<std::string> AttributeKeys(const std::string& rest) {
  std::vector<std::string> keys;
  for (size_t brace = rest.find('{'); brace != std::string::npos; brace = rest.find('{', brace + 1)) {
    size_t i = SkipSpace(rest, brace + 1);
    if (i >= rest.size() || rest[i] != '"') continue;
    std::string key = ReadLiteral(rest, i);
    i = SkipSpace(rest, i);
    if (i < rest.size() && rest[i] == ',') keys.push_back(key);
  }
  return keys;
}

// The records of one source file's log calls; a call whose message is not
// a literal is a failure, since no table could follow it. (No std::regex:
// g++ 12 warns inside it when built with the sanitizers.)
void ScanSource(const std::filesystem::path& path, std::vector<Record>& found) {
  static const std::string kPrefix = "logging::";
  std::string text = ReadFile(path);
  for (size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at + 1)) {
    size_t name = at + kPrefix.size();
    size_t open = text.find('(', name);
    if (open == std::string::npos) break;
    std::string level = text.substr(name, open - name);
    if (level != "Debug" && level != "Info" && level != "Warn" && level != "Error") continue;
    std::transform(level.begin(), level.end(), level.begin(), ::toupper);
    size_t i = SkipSpace(text, open + 1);
    if (text[i] != '"') {
      ADD_FAILURE() << path << ": a log call whose message is not a literal";
      continue;
    }
    Record r{level, ReadLiteral(text, i), {}};
    r.attrs = AttributeKeys(text.substr(i, CallEnd(text, open) - i));
    found.push_back(r);
  }
}

std::vector<Record> SourceRecords() {
  namespace fs = std::filesystem;
  const fs::path root(ZARNU_SOURCE_DIR);
  std::vector<Record> found;
  ScanSource(root / "main.cpp", found);
  for (const char* folder : {"internal", "wake"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string name = e.path().filename().string();
      bool source = name.ends_with(".cpp") || name.ends_with(".h");
      bool test = name.ends_with("_test.cpp") || e.path().parent_path().filename() == "testsupport";
      if (e.is_regular_file() && source && !test) ScanSource(e.path(), found);
    }
  }
  return found;
}

// The roff escapes a message may use in the manual page's tables.
std::string Unescape(std::string cell, const std::string& where) {
  static const std::pair<std::string, std::string> kEscapes[] = {
      {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(em", ""}};
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i) {
    bool done = false;
    for (const auto& [from, to] : kEscapes) {
      if (cell.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size() - 1;
        done = true;
        break;
      }
    }
    if (!done && cell[i] == '\\') ADD_FAILURE() << where << ": unexpected escape in " << cell;
    if (!done) out += cell[i];
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> out;
  for (size_t start = 0, end; start <= text.size(); start = end + by.size()) {
    end = std::min(text.find(by, start), text.size());
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The records in the tables (.TS to .TE) of the section RECORDS: rows of
// level, message and attributes (comma separated, or \(em for none). The
// first line after .TS is the format; a cell "T{" runs to a line "T}" (a
// text block); rows that do not start with a level are headings.
std::vector<Record> ManualRecords() {
  std::istringstream page(ReadFile(std::filesystem::path(ZARNU_SOURCE_DIR) /
                                   "packaging/zarnu-companion.8"));
  static const std::set<std::string> kLevels = {"DEBUG", "INFO", "WARN", "ERROR"};
  std::vector<Record> found;
  bool section = false, table = false, format = false, block = false;
  std::string row;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) section = line == ".SH RECORDS";
    if (!section) continue;
    if (block) {
      if (!line.starts_with("T}")) {
        row += row.ends_with("\t") ? line : " " + line;
        continue;
      }
      line = line.substr(2);
      block = false;
    } else if (line == ".TS") {
      table = format = true;
      continue;
    } else if (line == ".TE" || !table) {
      table = false;
      continue;
    } else if (format) {
      format = line.find('.') == std::string::npos;
      continue;
    }
    row += line;
    if (row.ends_with("T{")) {
      row.resize(row.size() - 2);
      block = true;
      continue;
    }
    std::vector<std::string> cells = Split(row, "\t");
    row.clear();
    if (!kLevels.count(cells[0])) continue;
    EXPECT_EQ(cells.size(), 3u) << line;
    if (cells.size() != 3) continue;
    Record r{cells[0], Unescape(cells[1], line), {}};
    std::string attrs = Unescape(cells[2], line);
    if (!attrs.empty()) r.attrs = Split(attrs, ", ");
    found.push_back(r);
  }
  return found;
}

std::set<Record> Table() { return std::set<Record>(std::begin(kRecords), std::end(kRecords)); }

TEST(RecordsTest, EveryRecordOfTheSourcesIsInTheTable) {
  std::vector<Record> written = SourceRecords();
  ASSERT_GT(written.size(), 30u) << "the scan found too few log calls";
  std::set<Record> table = Table();
  for (const Record& r : written) EXPECT_TRUE(table.count(r)) << "not in the table: " << Describe(r);
}

TEST(RecordsTest, EveryRecordOfTheTableIsWrittenBySomeSource) {
  std::vector<Record> written = SourceRecords();
  std::set<Record> in_sources(written.begin(), written.end());
  for (const Record& r : kRecords) {
    EXPECT_TRUE(in_sources.count(r)) << "no source writes it: " << Describe(r);
  }
}

TEST(RecordsTest, TheManualPageListsTheTableOnceEach) {
  std::vector<Record> listed = ManualRecords();
  std::set<Record> in_manual(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), in_manual.size()) << "a record is listed twice";
  std::set<Record> table = Table();
  for (const Record& r : table) EXPECT_TRUE(in_manual.count(r)) << "not in the manual: " << Describe(r);
  for (const Record& r : in_manual) EXPECT_TRUE(table.count(r)) << "not in the table: " << Describe(r);
}

}  // namespace
