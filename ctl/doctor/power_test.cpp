/*
 * Covers the power check in three layers. JudgePower gets facts built by hand, the parsers get
 * busctl replies as text, and ReadPower runs for real against a fake busctl found through PATH.
 * The last test needs its surroundings set up first: a network namespace in which the port is
 * free, then the fake program and PATH, and only then the reading. Its recorded calls are compared
 * in full, so a change in the order or the arguments of the bus calls shows up here.
 */
#include "ctl/doctor/power.h"

#include <gtest/gtest.h>

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"

namespace doctor {
namespace {

// Facts of a complete reading in which the answer about sleep is the one that varies; there is no
// error and no inhibitor.
PowerFacts Answers(const std::string& who, uid_t uid, const std::string& suspend) {
  PowerFacts facts;
  facts.who = who;
  facts.uid = uid;
  facts.can_power_off = "yes";
  facts.can_reboot = "yes";
  facts.can_suspend = suspend;
  return facts;
}

TEST(PowerTest, JudgesLogindsAnswersAndInhibitors) {
  PowerFacts user = Answers("alice", 1000, "challenge");
  // Only the first of these may be reported, and it gives two findings because it takes both
  // shutdown and sleep. The second is a delay lock, the third belongs to uid 1000, the service's
  // own user.
  user.inhibitors = {{"shutdown:sleep", "GNOME Shell", "screen locked", "block", 1001, 77},
                     {"sleep", "NetworkManager", "sleep", "delay", 0, 5},
                     {"sleep", "own", "mine", "block", 1000, 8}};
  PowerFacts root = Answers("root", 0, "na");
  // The same inhibitors with uid 0 must add nothing to the three answers.
  root.inhibitors = user.inhibitors;
  struct Case {
    PowerFacts facts;
    std::vector<std::pair<Verdict, std::string>> want;
  } cases[] = {
      {Answers("root", 0, "yes"),
       {{Verdict::kOk, "shutdown: logind answers CanPowerOff yes for root"},
        {Verdict::kOk, "reboot: logind answers CanReboot yes for root"},
        {Verdict::kOk, "sleep: logind answers CanSuspend yes for root"}}},
      {root,
       {{Verdict::kOk, "shutdown: logind answers CanPowerOff yes for root"},
        {Verdict::kOk, "reboot: logind answers CanReboot yes for root"},
        {Verdict::kFail, "sleep: logind answers CanSuspend na for root: this machine has no such state (a VM "
                         "without sleep states, or the kernel offers none)"}}},
      {user,
       {{Verdict::kOk, "shutdown: logind answers CanPowerOff yes for alice"},
        {Verdict::kOk, "reboot: logind answers CanReboot yes for alice"},
        {Verdict::kFail, "sleep: logind answers CanSuspend challenge for alice: the service's request fails "
                         "with \"interactive authentication required\""},
        {Verdict::kWarn, "GNOME Shell (pid 77, uid 1001) blocks shutdown (\"screen locked\"), which the user "
                         "unit of alice cannot ignore"},
        {Verdict::kWarn, "GNOME Shell (pid 77, uid 1001) blocks sleep (\"screen locked\"), which the user "
                         "unit of alice cannot ignore"}}},
  };
  for (const Case& c : cases) {
    std::vector<Finding> got = JudgePower(c.facts);
    // Checked before the loop, which indexes the wanted findings by the size of the ones received.
    ASSERT_EQ(got.size(), c.want.size()) << c.facts.who;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].verdict, c.want[i].first) << c.want[i].second;
      EXPECT_EQ(got[i].fact, c.want[i].second);
      // A remedy has to be there exactly when the verdict is not kOk.
      EXPECT_EQ(got[i].remedy.empty(), c.want[i].first == Verdict::kOk) << c.want[i].second;
    }
  }
  // The three answers are empty here as well. One warning, not three refusals, shows that the
  // error is looked at before the answers.
  PowerFacts unasked;
  unasked.who = "root";
  unasked.error = "exit status 1";
  ASSERT_EQ(JudgePower(unasked).size(), 1u);
  EXPECT_EQ(JudgePower(unasked)[0].verdict, Verdict::kWarn);
}

TEST(PowerTest, ParsesBusctlReplies) {
  EXPECT_EQ(ParseBusText("s \"challenge\"\n"), "challenge");
  // A well-formed reply of another type is still no answer.
  EXPECT_EQ(ParseBusText("b true\n"), std::nullopt);
  // The third string holds escaped quotes and a space, so it tests that a quoted text stays one
  // word. Splitting it would upset the count of 2 + 2 * 6 = 14 words and the whole reply would be
  // rejected.
  auto got = ParseInhibitors("a(ssssuu) 2 \"shutdown:sleep\" \"GNOME\" \"a \\\"b\\\"\" \"block\" 1000 42 "
                             "\"sleep\" \"NM\" \"x\" \"delay\" 0 7\n");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].what, "shutdown:sleep");
  EXPECT_EQ((*got)[0].why, "a \"b\"");
  EXPECT_EQ((*got)[0].uid, 1000u);
  EXPECT_EQ((*got)[1].pid, 7);
  // No inhibitors is a valid reply, and must differ from the nullopt that makes the doctor warn.
  EXPECT_TRUE(ParseInhibitors("a(ssssuu) 0\n").has_value());
  // Announces one inhibitor but carries one word of its six. The line after has a matching count
  // but the wrong signature.
  EXPECT_FALSE(ParseInhibitors("a(ssssuu) 1 \"sleep\"\n").has_value());
  EXPECT_FALSE(ParseInhibitors("as 0\n").has_value());
}

// The reader asks through busctl as the service does; a fake busctl stands
// in for logind and records what it was asked.
TEST(PowerTest, ReaderAsksLogindThroughBusctl) {
  testsupport::ScopedNetns netns;  // nothing serves the port in here: the system unit's root is assumed
  ASSERT_TRUE(netns.ok()) << netns.error();
  testsupport::TempDir dir(0755);
  // The method is the seventh argument, as the timeout option, cut out of the recorded calls
  // below, comes before it. Sleep answers "na" while the others answer "yes", so an answer stored
  // in the wrong field would be noticed.
  testsupport::WriteFakeProgram(dir.path(), "busctl",
                                "case \"$7\" in CanSuspend) echo 's \"na\"';;"
                                " ListInhibitors) echo 'a(ssssuu) 0';; *) echo 's \"yes\"';; esac");
  // PATH names this directory alone, so the fake is found instead of a real busctl. Its script
  // manages with what the shell has built in.
  testsupport::ScopedEnv path("PATH", dir.path().c_str());
  PowerFacts facts = ReadPower();
  EXPECT_EQ(facts.error, "");
  // No owner of the port was found, so uid kept its default of 0.
  EXPECT_EQ(facts.who, "root");
  EXPECT_EQ(facts.can_power_off, "yes");
  EXPECT_EQ(facts.can_suspend, "na");
  EXPECT_TRUE(facts.inhibitors_read);
  // The timeout busctl is given follows the clock; the rest is fixed.
  std::vector<std::string> calls = testsupport::ReadLines(dir.path() + "/calls");
  for (std::string& call : calls) {
    size_t at = call.find(" --timeout=");
    // The search starts at the option, so an "ms " earlier in the line cannot be taken for its
    // end.
    size_t end = call.find("ms ", at);
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << call;
    // Removes the option with the space before it and keeps the space after it: "--system
    // --timeout=9000ms call" becomes "--system call".
    call.erase(at, end + 2 - at);
  }
  // The order is that of the reader's action table, with the inhibitors last.
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "busctl --system call org.freedesktop.login1 /org/freedesktop/login1 "
                "org.freedesktop.login1.Manager CanPowerOff",
                "busctl --system call org.freedesktop.login1 /org/freedesktop/login1 "
                "org.freedesktop.login1.Manager CanReboot",
                "busctl --system call org.freedesktop.login1 /org/freedesktop/login1 "
                "org.freedesktop.login1.Manager CanSuspend",
                "busctl --system call org.freedesktop.login1 /org/freedesktop/login1 "
                "org.freedesktop.login1.Manager ListInhibitors"}));
}

}  // namespace
}  // namespace doctor
