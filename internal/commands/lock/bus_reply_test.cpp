#include "internal/commands/lock/bus_reply.h"

#include <gtest/gtest.h>

namespace commands {
namespace {

TEST(BusReply, QuotedTextIsUnescaped) {
  std::optional<std::vector<BusWord>> words =
      SplitBusReply(R"(as 3 "type=\'signal\'" "a\"b\\c\td" "\303\251\x41")");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 5u);
  EXPECT_FALSE((*words)[0].quoted);
  EXPECT_EQ((*words)[1].text, "3");
  EXPECT_TRUE((*words)[2].quoted);
  EXPECT_EQ((*words)[2].text, "type='signal'");
  EXPECT_EQ((*words)[3].text, "a\"b\\c\td");
  EXPECT_EQ((*words)[4].text, "\xc3\xa9"
                              "A");
  EXPECT_EQ(SplitBusReply(R"(s "")")->at(1).text, "");
  for (const char* broken : {R"(s "open)", R"(s "ends in \")", R"(s "\q")", R"(s "\78")",
                             R"(s "\x4")", R"(s "\777")"}) {
    EXPECT_FALSE(SplitBusReply(broken)) << broken;
  }
}

TEST(BusReply, ScalarsAndStrings) {
  EXPECT_EQ(BusBool("b true\n"), true);
  EXPECT_EQ(BusBool("b false"), false);
  EXPECT_EQ(BusUint("u 1000\n"), "1000");
  // Directory users (SSSD, FreeIPA, Active Directory) have uids of a
  // billion and more; a uint32 goes up to 4294967295.
  EXPECT_EQ(BusUint("u 1827000001"), "1827000001");
  EXPECT_EQ(BusUint("u 4294967295"), "4294967295");
  EXPECT_FALSE(BusUint("u 4294967296"));
  EXPECT_FALSE(BusUint("u 99999999999999999999999"));
  EXPECT_EQ(BusStrings(R"(as 2 "org.freedesktop.DBus" ":1.7")"),
            (std::vector<std::string>{"org.freedesktop.DBus", ":1.7"}));
  EXPECT_EQ(BusStrings("as 0"), std::vector<std::string>{});
  EXPECT_EQ(BusString(R"(s "<node>\"x\"</node>")"), "<node>\"x\"</node>");
  // Any other shape, or a reply that ends early or goes on, is unreadable.
  for (const char* bad : {"", "b", "b yes", "s \"true\"", "b true true", "u -1", "u \"5\"",
                          "as 2 \"a\"", "as 1 \"a\" \"b\"", "as x", "i 5"}) {
    EXPECT_FALSE(BusBool(bad)) << bad;
    EXPECT_FALSE(BusUint(bad)) << bad;
    EXPECT_FALSE(BusStrings(bad)) << bad;
    if (std::string_view(bad) != "s \"true\"") {
      EXPECT_FALSE(BusString(bad)) << bad;
    }
  }
}

TEST(BusReply, MatchRulesOfEachConnection) {
  std::optional<std::vector<BusConnectionRules>> rules = BusMatchRules(
      R"(a{sas} 3 ":1.0" 0 ":1.7" 2 "type=\'signal\',member=\'Lock\'" "sender=\'x\'" )"
      R"(":1.9" 1 "path=\'/a b\'")");
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].name, ":1.0");
  EXPECT_TRUE((*rules)[0].rules.empty());
  EXPECT_EQ((*rules)[1].rules,
            (std::vector<std::string>{"type='signal',member='Lock'", "sender='x'"}));
  EXPECT_EQ((*rules)[2].rules, std::vector<std::string>{"path='/a b'"});
  EXPECT_TRUE(BusMatchRules("a{sas} 0"));
  for (const char* bad : {"a{sas} 1 \":1.0\"", "a{sas} 1 \":1.0\" 2 \"a\"", "a{sas} 1 :1.0 0",
                          "as 1 \":1.0\"", "a{sas} 0 \"extra\""}) {
    EXPECT_FALSE(BusMatchRules(bad)) << bad;
  }
}

TEST(BusReply, IntrospectionWithoutALock) {
  const std::string iface = "org.freedesktop.ScreenSaver";
  const std::string lock = "<node><interface name=\"org.freedesktop.ScreenSaver\">"
                           "<method name=\"Inhibit\"/><method name=\"Lock\"/></interface></node>";
  const std::string inhibit_only =
      "<node><interface name=\"org.freedesktop.DBus.Peer\"><method name=\"Ping\"/></interface>"
      "<interface name=\"org.freedesktop.ScreenSaver\"><method name=\"Inhibit\"/>"
      "</interface><interface name=\"x.Other\"><method name=\"Lock\"/></interface></node>";
  const std::string elsewhere = "<node><interface name=\"org.freedesktop.DBus.Peer\"/></node>";
  EXPECT_FALSE(SaysNoLock(lock, iface));
  EXPECT_TRUE(SaysNoLock(inhibit_only, iface));
  EXPECT_TRUE(SaysNoLock(elsewhere, iface));
  EXPECT_FALSE(SaysNoLock("", iface));  // an echo's empty answer
}

}  // namespace
}  // namespace commands
