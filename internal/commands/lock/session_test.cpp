#include "internal/commands/lock/session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/log_capture.h"

namespace commands {
namespace {

using testsupport::ReadLines;
using testsupport::WriteFile;

TEST(ParseProperties, CutsEachLineAtItsFirstEquals) {
  using PropMap = std::map<std::string, std::string>;
  const struct {
    const char* output;
    PropMap want;
  } cases[] = {
      {"", {}},
      {" \n\n", {}},
      {"  State =  active  \n", {{"State", "active"}}},
      {"no equals here\nName=a=b\n", {{"Name", "a=b"}}},
      {"User=1\nUser=2\n", {{"User", "2"}}},
      {"=orphan\nSeat=\n", {{"", "orphan"}, {"Seat", ""}}},
      {"State=online\r\nType=x11\r\n", {{"State", "online"}, {"Type", "x11"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseProperties(c.output), c.want) << c.output;
  }
}

std::string Props(const char* state, const char* type, const char* name, const char* user) {
  std::string text = std::string("State=") + state + "\nType=" + type + "\nSeat=seat0\n";
  if (name != nullptr) text += std::string("Name=") + name + "\n";
  if (user != nullptr) text += std::string("User=") + user + "\n";
  return text;
}

class SessionTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_{0755};
  testsupport::ScopedEnv path_{"PATH", dir_.path().c_str()};

  void SetUp() override { testsupport::WriteFakeLoginctl(dir_.path()); }

  // The records after "loginctl list-sessions output", without the
  // "session properties" ones.
  static std::vector<std::string> Decisions(const testsupport::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& record : log.Records()) {
      if (record.find("msg=\"loginctl list-sessions output\"") != std::string::npos) continue;
      if (record.find("msg=\"session properties\"") != std::string::npos) continue;
      out.push_back(record);
    }
    return out;
  }
};

struct SessionCase {
  const char* name;
  const char* list;
  std::vector<std::pair<std::string, std::string>> shown;  // session -> properties
  std::string want;  // "username uid sessionID", or the error
  std::vector<std::string> records;
};

TEST_F(SessionTest, FindsTheFirstActiveGraphicalSession) {
  const std::string none = "no active graphical session found";
  const SessionCase cases[] = {
      {"wayland", "2 1000 alice seat0 tty2\n", {{"2", Props("active", "wayland", "alice", "1000")}},
       "alice 1000 2", {}},
      {"online x11", "c7 1001 bob seat0\n", {{"c7", Props("online", "x11", "bob", "1001")}},
       "bob 1001 c7", {}},
      {"mir", "3 1002 carol seat0\n", {{"3", Props("active", "mir", "carol", "1002")}},
       "carol 1002 3", {}},
      {"states and types",
       "1 1 a s\n2 1 a s\n3 1 a s\n4 1 a s\n5 1 a s\n6 1 dave seat0 tty6\n",
       {{"1", Props("closing", "x11", "a", "1")},
        {"2", Props("Active", "x11", "a", "1")},
        {"3", "Type=x11\nName=a\nUser=1\n"},
        {"4", Props("active", "tty", "a", "1")},
        {"5", Props("online", "unspecified", "a", "1")},
        {"6", Props("active", "x11", "dave", "1003")}},
       "dave 1003 6",
       {R"(level=DEBUG msg="skipping session: unexpected state" session=1 state=closing)",
        R"(level=DEBUG msg="skipping session: unexpected state" session=2 state=Active)",
        R"(level=DEBUG msg="skipping session: unexpected state" session=3 state="")",
        R"(level=DEBUG msg="skipping session: not graphical" session=4 type=tty)",
        R"(level=DEBUG msg="skipping session: not graphical" session=5 type=unspecified)"}},
      {"missing user info",
       "8 1 a s\n9 1 a s\n10 1 a s\n",
       {{"8", Props("active", "x11", "", "1000")},
        {"9", Props("active", "wayland", "erin", nullptr)},
        {"10", Props("active", "wayland", "erin", "1004")}},
       "erin 1004 10",
       {R"(level=DEBUG msg="skipping session: missing user info" session=8)",
        R"(level=DEBUG msg="skipping session: missing user info" session=9)"}},
      {"show-session failing", "11 1 a s\n12 1 a s\n",
       {{"12", Props("active", "x11", "frank", "1005")}},
       "frank 1005 12",
       {R"(level=DEBUG msg="loginctl show-session failed" session=11 err="exit status 1")"}},
      {"short and blank lines", "\n  13 1000\n\n  13\n   14  1006 \tgina seat0  \n\n",
       {{"13", Props("active", "x11", "alice", "1000")},
        {"14", Props("active", "x11", "gina", "1006")}},
       "gina 1006 14", {}},
      {"no seat and no tty: three fields", "    c1 1500 ivan\n",
       {{"c1", "State=active\nType=x11\nSeat=\nName=ivan\nUser=1500\n"}}, "ivan 1500 c1", {}},
      // systemd 257: SESSION UID USER SEAT LEADER CLASS TTY IDLE SINCE, "-"
      // for an empty cell, and a manager session of every user.
      {"nine columns",
       "      3 1000 alice -     1240 manager -    no   -\n"
       "     c4 1501 judy  -     2210 user    -    no   -\n",
       {{"3", "State=active\nType=unspecified\nSeat=\nName=alice\nUser=1000\n"},
        {"c4", "State=active\nType=wayland\nSeat=\nName=judy\nUser=1501\n"}},
       "judy 1501 c4",
       {R"(level=DEBUG msg="skipping session: not graphical" session=3 type=unspecified)"}},
      // Directory users (SSSD, FreeIPA, Active Directory).
      {"a ten-digit uid", "c7 1827000001 dora seat0\n",
       {{"c7", Props("active", "wayland", "dora", "1827000001")}}, "dora 1827000001 c7", {}},
      {"empty list", "", {}, none, {}},
      {"blank list", " \n\t\n", {}, none, {}},
      {"nothing passes", "15 1 a s\n", {{"15", Props("closing", "x11", "a", "1")}}, none,
       {R"(level=DEBUG msg="skipping session: unexpected state" session=15 state=closing)"}},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir config(0755);
    testsupport::WriteFakeLoginctl(config.path());
    testsupport::ScopedEnv path("PATH", config.path().c_str());
    WriteFile(config.path(), "list", c.list);
    for (const auto& [sid, text] : c.shown) WriteFile(config.path(), "show-" + sid, text);
    testsupport::LogCapture log(/*debug=*/true);

    base::Result<LoginSession> got = activeGraphicalSession();
    std::string result = got.ok() ? got.value().username + " " + got.value().uid + " " +
                                        got.value().sessionID
                                  : got.error().text();
    EXPECT_EQ(result, c.want);
    EXPECT_EQ(Decisions(log), c.records);
  }
}

TEST_F(SessionTest, AsksForTheFivePropertiesAndLogsWhatItRead) {
  WriteFile(dir_.path(), "list", "2 1000 alice seat0 tty2\n");
  WriteFile(dir_.path(), "show-2", "State=active\nType=wayland\nName=alice\nUser=1000\n");
  testsupport::LogCapture log(/*debug=*/true);

  ASSERT_TRUE(activeGraphicalSession().ok());
  EXPECT_EQ(ReadLines(dir_.path() + "/calls"),
            (std::vector<std::string>{
                "loginctl list-sessions --no-legend",
                "loginctl show-session 2 -p State -p Type -p Seat -p Name -p User"}));
  EXPECT_EQ(log.Records(),
            (std::vector<std::string>{
                R"(level=DEBUG msg="loginctl list-sessions output" raw="2 1000 alice seat0 tty2\n")",
                R"(level=DEBUG msg="session properties" session=2 props="map[Name:alice State:active Type:wayland User:1000]")"}));
}

// The doctor's view: every graphical session, while the service's search
// stops at the first and asks nothing of the rest.
TEST_F(SessionTest, EveryGraphicalSessionInTheListsOrder) {
  WriteFile(dir_.path(), "list", "2 1000 alice seat0 tty2\n5 1001 bob\nc3 1002 carol seat0\n");
  WriteFile(dir_.path(), "show-2", Props("active", "wayland", "alice", "1000"));
  WriteFile(dir_.path(), "show-5", Props("active", "tty", "bob", "1001"));
  WriteFile(dir_.path(), "show-c3", Props("online", "x11", "carol", "1002"));

  base::Result<std::vector<LoginSession>> all = ActiveGraphicalSessions();
  ASSERT_TRUE(all.ok()) << all.error().text();
  std::vector<std::string> got;
  for (const LoginSession& s : all.value()) got.push_back(s.sessionID + " " + s.type);
  EXPECT_EQ(got, (std::vector<std::string>{"2 wayland", "c3 x11"}));

  ::unlink((dir_.path() + "/calls").c_str());
  ASSERT_TRUE(activeGraphicalSession().ok());
  EXPECT_EQ(ReadLines(dir_.path() + "/calls").size(), 2u);  // the list and session 2
}

TEST_F(SessionTest, ListFailureIsWrappedWithoutStandardError) {
  testsupport::LogCapture log(/*debug=*/true);
  WriteFile(dir_.path(), "list-exit", "4");
  EXPECT_EQ(activeGraphicalSession().error().text(), "loginctl list-sessions: exit status 4");

  testsupport::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(activeGraphicalSession().error().text(),
            "loginctl list-sessions: exec: \"loginctl\": executable file not found in $PATH");
  EXPECT_EQ(log.Records(), std::vector<std::string>{});
}

TEST(ActiveSeatSessions, OnlyActiveSessionsAtASeat) {
  testsupport::TempDir dir(0755);
  testsupport::WriteFakeLoginctl(dir.path());
  testsupport::ScopedEnv path("PATH", dir.path().c_str());
  // sway from a console (tty, seat0), an SSH login (no seat), a session
  // closing at the seat, one that ended meanwhile, a greeter of no user.
  WriteFile(dir.path(), "list", "2 1000 alice seat0 tty2\n5 1001 bob\n7 1002 carol seat0\n"
                                "8 1003 dan seat0\nc9 102 lightdm seat1\n");
  WriteFile(dir.path(), "show-2", "State=active\nSeat=seat0\nUser=1000\n");
  WriteFile(dir.path(), "show-5", "State=active\nSeat=\nUser=1001\n");
  WriteFile(dir.path(), "show-7", "State=closing\nSeat=seat0\nUser=1002\n");
  WriteFile(dir.path(), "show-c9", "State=active\nSeat=seat1\nUser=\n");
  auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  base::Result<std::vector<LoginSession>> found = ActiveSeatSessions(soon);
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0].sessionID, "2");
  EXPECT_EQ(found.value()[0].uid, "1000");

  WriteFile(dir.path(), "list-exit", "1");
  EXPECT_EQ(ActiveSeatSessions(soon).error().text(),
            "loginctl list-sessions: exit status 1: loginctl: complaint on stderr");
}

}  // namespace
}  // namespace commands
