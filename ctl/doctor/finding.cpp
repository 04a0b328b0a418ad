/*
 * Turns findings into the program's text or JSON lines and its exit status. Both formats take the
 * verdict's word from VerdictName, so they cannot differ on it.
 */
#include "ctl/doctor/finding.h"

#include <algorithm>

#include "ctl/wire.h"
#include "internal/json/json.h"

namespace doctor {

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarn:
      return "warn";
    case Verdict::kFail:
      return "fail";
  }
  // Reached only by a value outside the enumerators, which then reads as a failure.
  return "fail";
}

std::string FormatText(const Finding& finding) {
  std::string line(VerdictName(finding.verdict));
  // Pads to the longest word and a space: "ok" gains three, "warn" one.
  line.resize(5, ' ');  // the checks' names line up
  line += ctl::Printable(finding.check) + ": " + ctl::Printable(finding.fact);
  if (!finding.remedy.empty()) line += " -> " + ctl::Printable(finding.remedy);
  return line + "\n";
}

std::string FormatJson(const Finding& finding) {
  std::string out;
  json::Encode(out, {json::TextMember("check", finding.check),
                     json::TextMember("verdict", VerdictName(finding.verdict)),
                     json::TextMember("fact", finding.fact), json::TextMember("remedy", finding.remedy)});
  return out + "\n";
}

int ExitStatus(const std::vector<Finding>& findings) {
  // any_of is false for an empty list, so no findings gives 0.
  bool failed = std::any_of(findings.begin(), findings.end(),
                            [](const Finding& f) { return f.verdict == Verdict::kFail; });
  return failed ? 1 : 0;
}

}  // namespace doctor
