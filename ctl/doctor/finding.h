// What `zarnu-ctl doctor` reports: one finding a line.
//
// A finding names the check that made it ("port", "firewall", "identity",
// "wake", "lock", "power", "commands"), its verdict, the fact the check saw
// and, unless the verdict is ok, the one thing to do about it. A check may
// make several findings (a lock finding for each graphical session, say).
// The doctor only reads: a check never changes what it looks at.
//
// Plain values and pure functions; safe from any thread.
#ifndef ZARNU_CTL_DOCTOR_FINDING_H_
#define ZARNU_CTL_DOCTOR_FINDING_H_

#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// kWarn: it may work, or the doctor cannot tell; never kOk for what it could
// not judge.
enum class Verdict { kOk, kWarn, kFail };

struct Finding {
  std::string check;   // the check's name, as above
  Verdict verdict = Verdict::kOk;
  std::string fact;    // what the check saw, one sentence without a final stop
  std::string remedy;  // empty when ok; otherwise what the user does about it
};

// "ok", "warn" or "fail".
std::string_view VerdictName(Verdict verdict);

// "ok   port: TCP and UDP 20388 served by zarnu-companion.service (active)\n";
// a remedy follows the fact after " -> ". Control characters in the texts
// (from a program's name, a session's fields) are shown escaped.
std::string FormatText(const Finding& finding);

// One JSON object and a newline: {"check":...,"verdict":...,"fact":...,"remedy":...}.
std::string FormatJson(const Finding& finding);

// 0 when no finding fails, 1 otherwise.
int ExitStatus(const std::vector<Finding>& findings);

}  // namespace doctor

#endif  // ZARNU_CTL_DOCTOR_FINDING_H_
