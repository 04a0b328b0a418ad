/*
 * Checks the journal parser, the judge and the reader of the commands check apart from one
 * another. One sample journal serves twice: the parser reads it as a string, and the reader gets
 * the same text from a fake journalctl found through PATH, so neither needs a real journal. The
 * judge sees no journal text: its facts are built by hand, which lets the test set the partial and
 * error cases directly.
 */
#include "ctl/doctor/commands.h"

#include <gtest/gtest.h>

#include "internal/testsupport/env.h"
#include "internal/testsupport/fake_programs.h"
#include "internal/testsupport/service.h"

namespace doctor {
namespace {

using Outcome = ReceivedCommand::Outcome;

// As journalctl -o short-iso shows the service's records.
const char kJournal[] =
    "2027-01-03T10:00:00+0000 pc zarnu-companion[310]: time=2027-01-03T10:00:00.001+00:00 level=INFO "
    "msg=\"UDP server listening\" port=20388\n"
    "2027-01-03T10:01:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message received\" "
    "from=10.0.0.5:40001\n"
    "2027-01-03T10:01:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message: executing power "
    "command\" command=2\n"
    "2027-01-03T10:01:00+0000 pc zarnu-companion[310]: level=INFO msg=\"Executing sleep\"\n"
    "2027-01-03T10:02:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message received\" "
    "from=10.0.0.5:40002\n"
    "2027-01-03T10:02:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message: executing power "
    "command\" command=3\n"
    "2027-01-03T10:02:01+0000 pc zarnu-companion[310]: level=ERROR msg=\"UDP message: failed to execute "
    "power command\" command=3 error=\"could not lock session: all methods failed\"\n"
    "2027-01-03T10:03:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message received\" "
    "from=10.0.0.6:40003\n"
    "2027-01-03T10:03:00+0000 pc zarnu-companion[310]: level=INFO msg=\"UDP message: power command is not "
    "for this machine\" targetMac=AA-BB-CC-DD-EE-FF\n"
    "-- Boot 1a2b --\n"
    "2027-01-03T10:04:00+0000 pc zarnu-companion[311]: level=INFO msg=\"UDP message received\" "
    "from=10.0.0.6:40004\n"
    "2027-01-03T10:04:00+0000 pc zarnu-companion[311]: level=INFO msg=\"UDP message: not a valid Zarnu "
    "request\" error=\"unexpected end of JSON input\"\n";

TEST(CommandsTest, ReadsEachDatagramsRecords) {
  std::string since;
  std::vector<ReceivedCommand> got = ParseCommandJournal(kJournal, &since);
  EXPECT_EQ(since, "2027-01-03T10:00:00+0000");
  // Four "UDP message received" records make four entries. The listening line before them starts
  // none, though its time is the one `since` gets; "Executing sleep" and the boot separator add
  // none either.
  ASSERT_EQ(got.size(), 4u);
  struct Want {
    const char* from;
    const char* command;
    Outcome outcome;
    const char* detail;
  } want[] = {
      {"10.0.0.5:40001", "sleep", Outcome::kCarriedOut, ""},
      {"10.0.0.5:40002", "lock", Outcome::kFailed, "could not lock session: all methods failed"},
      {"10.0.0.6:40003", "", Outcome::kNotForThisMachine, "AA-BB-CC-DD-EE-FF"},
      {"10.0.0.6:40004", "", Outcome::kInvalid, "unexpected end of JSON input"},
  };
  // The size assertion above ends the test on a mismatch, so i stays within the four rows of
  // `want`. The number logged comes back as a name: command=2 as "sleep", command=3 as "lock".
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].from, want[i].from);
    EXPECT_EQ(got[i].command, want[i].command) << want[i].from;
    EXPECT_EQ(got[i].outcome, want[i].outcome) << want[i].from;
    EXPECT_EQ(got[i].detail, want[i].detail);
  }
}

TEST(CommandsTest, ShowsTheLastFiveNewestLast) {
  CommandsFacts facts;
  // With nothing received the judge still returns a finding, and names a start time only when
  // `since` is set.
  EXPECT_EQ(JudgeCommands(facts).at(0).fact, "no power command received in the journal");
  facts.since = "2027-01-03T10:00:00+0000";
  EXPECT_EQ(JudgeCommands(facts).at(0).fact, "no power command received since 2027-01-03T10:00:00+0000");
  for (int i = 0; i < 7; ++i) {
    facts.received.push_back({"t" + std::to_string(i), "10.0.0.5:1", "sleep", Outcome::kCarriedOut, ""});
  }
  // The last of t0 to t6 becomes a failure. Five of the seven are shown, so the first finding is
  // t2.
  facts.received.back() = {"t6", "10.0.0.5:1", "lock", Outcome::kFailed, "exit status 1"};
  std::vector<Finding> got = JudgeCommands(facts);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].fact, "t2 sleep from 10.0.0.5:1: carried out");
  EXPECT_EQ(got[0].verdict, Verdict::kOk);
  EXPECT_EQ(got[4].fact, "t6 lock from 10.0.0.5:1: failed: exit status 1");
  EXPECT_EQ(got[4].verdict, Verdict::kWarn);

  CommandsFacts partial;
  partial.complete = false;
  // Even with nothing received, a partial view makes two findings; the first warns of it and names
  // the group that sees more.
  got = JudgeCommands(partial);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].verdict, Verdict::kWarn);
  EXPECT_NE(got[0].remedy.find("systemd-journal"), std::string::npos);
  partial.error = "exit status 1";
  EXPECT_EQ(JudgeCommands(partial).at(0).verdict, Verdict::kWarn);
}

TEST(CommandsTest, ReaderAsksJournalctlForBothUnits) {
  testsupport::TempDir dir(0755);
  testsupport::WriteFile(dir.path(), "journal", kJournal);
  testsupport::WriteFakeProgram(dir.path(), "journalctl", "cat \"$D/journal\"");
  // The fake's directory comes first so that it runs instead of a real journalctl; /usr/bin and
  // /bin stay so that its script finds cat.
  std::string search = dir.path() + ":/usr/bin:/bin";
  testsupport::ScopedEnv path("PATH", search.c_str());
  CommandsFacts facts = ReadCommands();
  EXPECT_EQ(facts.error, "");
  EXPECT_EQ(facts.received.size(), 4u);
  // The whole command line is compared, so a changed option, record limit or unit name fails here.
  EXPECT_EQ(testsupport::ReadLines(dir.path() + "/calls"),
            (std::vector<std::string>{"journalctl --no-pager -q -o short-iso -n 2000 -u zarnu-companion.service "
                                      "--user-unit zarnu-companion.service"}));
}

}  // namespace
}  // namespace doctor
