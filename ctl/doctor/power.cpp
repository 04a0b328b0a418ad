/*
 * Finds out as which user the service runs, asks logind on the system bus what that user may do,
 * and turns the answers into findings. ReadPower takes the user from the owner of the UDP port,
 * then makes one busctl call for each row of kActions and a last one for the inhibitors.
 * JudgePower works on the resulting PowerFacts alone, so it can be tested without a bus. The table
 * ties the two halves together: the reader stores an answer through the same member pointer the
 * judge later reads it by.
 */
#include "ctl/doctor/power.h"

#include <unistd.h>

#include <chrono>

#include "ctl/doctor/machine.h"
#include "ctl/doctor/port.h"
#include "internal/commands/lock/bus_reply.h"
#include "internal/commands/lock/busctl.h"
#include "internal/commands/lock/user.h"
#include "internal/commands/runner/runner.h"
#include "internal/wire/protocol.h"

namespace doctor {

namespace {

struct Action {
  const char* command;  // as the controller names it
  const char* method;   // logind's
  const char* what;     // the inhibitor lock it takes
  // Which field of PowerFacts holds the answer: ReadPower writes through it and JudgeAnswer reads
  // through it, so a new row needs a field of its own.
  std::string PowerFacts::*answer;
};

// The order here is the order of the bus calls and of the findings.
const Action kActions[] = {
    {"shutdown", "CanPowerOff", "shutdown", &PowerFacts::can_power_off},
    {"reboot", "CanReboot", "shutdown", &PowerFacts::can_reboot},
    {"sleep", "CanSuspend", "sleep", &PowerFacts::can_suspend},
};

// For one call, not for the whole reading: the deadline is worked out anew each time ReadPower
// calls busctl.
constexpr std::chrono::seconds kBusTimeout{10};

Finding Power(Verdict verdict, std::string fact, std::string remedy = "") {
  return {"power", verdict, std::move(fact), std::move(remedy)};
}

// Maps one answer to one finding. "yes" is the sole success; "challenge" and "na" get their own
// explanation, and whatever else logind says, "no" included, ends as a refusal. The remedy for
// "na" is not a polkit rule, because permission cannot add a sleep state the machine lacks.
Finding JudgeAnswer(const PowerFacts& facts, const Action& action) {
  const std::string& answer = facts.*action.answer;
  std::string fact = std::string(action.command) + ": logind answers " + action.method + " " + answer + " for " +
                     facts.who;
  std::string allow = "allow it to " + facts.who + " with a polkit rule for org.freedesktop.login1, or serve the "
                      "port with the system unit (systemctl enable --now zarnu-companion.service)";
  if (answer == "yes") return Power(Verdict::kOk, fact);
  if (answer == "challenge") {
    return Power(Verdict::kFail, fact + ": the service's request fails with \"interactive authentication required\"",
                 allow);
  }
  if (answer == "na") {
    return Power(Verdict::kFail, fact + ": this machine has no such state (a VM without sleep states, or "
                                        "the kernel offers none)",
                 "give the machine the state in its firmware or its VM's settings");
  }
  return Power(Verdict::kFail, fact + ": logind refuses it", allow);
}

bool Takes(const Inhibitor& inhibitor, const char* what) {
  // Colons on both ends make the search match whole items: "shutdown:sleep" becomes
  // ":shutdown:sleep:", in which ":sleep:" is found, while an item that merely contains the word
  // is not.
  std::string list = ":" + inhibitor.what + ":";
  return list.find(std::string(":") + what + ":") != std::string::npos;
}

}  // namespace

std::vector<Finding> JudgePower(const PowerFacts& facts) {
  // Must come first: after a failed call some answers are still empty, and JudgeAnswer would
  // report an empty answer as a refusal.
  if (!facts.error.empty()) {
    return {Power(Verdict::kWarn, "could not ask logind for " + facts.who + " (" + facts.error + ")",
                  "check that systemd-logind runs (systemctl status systemd-logind.service)")};
  }
  std::vector<Finding> findings;
  // Goes ahead of the answers, as it tells the reader that they were given to another identity
  // than the service's.
  if (!facts.asked_as.empty()) {
    findings.push_back(Power(Verdict::kWarn, "logind was asked as " + facts.asked_as + ", not as " + facts.who +
                                                 ", whom the service runs as",
                             "run zarnu-ctl doctor as root"));
  }
  for (const Action& action : kActions) findings.push_back(JudgeAnswer(facts, action));
  if (facts.uid == 0) return findings;  // root's -i ignores every inhibitor
  // Without this an unread list would look like an empty one. The loop below then has nothing to
  // go through.
  if (!facts.inhibitors_read) {
    findings.push_back(Power(Verdict::kWarn, "could not read logind's inhibitors, which the user unit of " +
                                                 facts.who + " cannot ignore", "run zarnu-ctl doctor as root"));
  }
  for (const Inhibitor& inhibitor : facts.inhibitors) {
    // A "delay" lock merely postpones the action, and the user's own locks do not stand in the way
    // of that user's request.
    if (inhibitor.mode != "block" || inhibitor.uid == facts.uid) continue;
    // One finding for each blocked kind, so a lock on "shutdown:sleep" gives two and one on "idle"
    // gives none.
    for (const char* what : {"shutdown", "sleep"}) {
      if (!Takes(inhibitor, what)) continue;
      findings.push_back(Power(
          Verdict::kWarn,
          inhibitor.who + " (pid " + std::to_string(inhibitor.pid) + ", uid " + std::to_string(inhibitor.uid) +
              ") blocks " + what + " (\"" + inhibitor.why + "\"), which the user unit of " + facts.who +
              " cannot ignore",
          "end it, or serve the port with the system unit (systemctl enable --now zarnu-companion.service)"));
    }
  }
  return findings;
}

// The words are the signature, the count, then six for each inhibitor: what, who, why, mode, uid,
// pid. The reply is taken whole or not at all, so a caller never gets a partial list; a count of 0
// gives an empty list, not nullopt.
std::optional<std::vector<Inhibitor>> ParseInhibitors(const std::string& reply) {
  auto words = commands::SplitBusReply(reply);
  if (!words || words->size() < 2 || (*words)[0].text != "a(ssssuu)") return std::nullopt;
  const std::vector<commands::BusWord>& w = *words;
  // BusUint reads a reply of the form "u N", so the bare number gets its type put in front.
  auto counted = commands::BusUint("u " + w[1].text);
  if (!counted) return std::nullopt;
  size_t count = std::stoul(*counted);  // digits only, at most 4294967295
  // Two inhibitors need 14 words: 12 / 6 is 2 with no remainder. This check keeps the indexing
  // below in bounds, and dividing avoids multiplying a count that came from outside.
  if ((w.size() - 2) / 6 != count || (w.size() - 2) % 6 != 0) return std::nullopt;
  std::vector<Inhibitor> inhibitors;
  for (size_t i = 0; i < count; ++i) {
    // Entry i starts at word 2 + 6i, so the second one at word 8.
    const commands::BusWord* f = &w[2 + i * 6];
    auto uid = commands::BusUint("u " + f[4].text);
    auto pid = commands::BusUint("u " + f[5].text);
    if (!uid || !pid) return std::nullopt;
    inhibitors.push_back({f[0].text, f[1].text, f[2].text, f[3].text, static_cast<uid_t>(std::stoul(*uid)),
                          static_cast<pid_t>(std::stol(*pid))});
  }
  return inhibitors;
}

std::optional<std::string> ParseBusText(const std::string& reply) {
  auto words = commands::SplitBusReply(reply);
  // Asks for the quotes too, so a bare word after "s" is not taken for a string.
  if (!words || words->size() != 2 || (*words)[0].text != "s" || !(*words)[1].quoted) return std::nullopt;
  return (*words)[1].text;
}

PowerFacts ReadPower() {
  PowerFacts facts;
  PortFacts udp = ReadPort(false, wire::kPort);
  // uid stays 0 unless the owner is in a user unit. With no owner seen, or with another program on
  // the port, the answers are therefore sought for root, as for the system unit.
  if (udp.owner) ClassifyCgroup(udp.owner->cgroup, &facts.uid);
  facts.who = facts.uid == 0 ? "root" : UserName(facts.uid);
  std::optional<commands::UserIdentity> as;
  // Another identity is needed only when the doctor is not already running as the service's user.
  // Taking it needs root and a successful lookup; failing either, logind is asked as the doctor's
  // own user and asked_as records that.
  if (geteuid() != facts.uid) {
    auto user = commands::LookupUser(std::to_string(facts.uid));
    if (geteuid() == 0 && user.ok()) {
      as = user.value();
    } else {
      facts.asked_as = UserName(geteuid());
    }
  }
  // Passes a pointer into `as`, which therefore has to outlive the calls.
  auto call = [&](const char* method) {
    return commands::CallBusctl({commands::Bus::kSystem, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", method, {},
                                 std::chrono::steady_clock::now() + kBusTimeout, nullptr,
                                 as ? &*as : nullptr});
  };
  for (const Action& action : kActions) {
    auto reply = call(action.method);
    std::optional<std::string> answer = reply.ok() ? ParseBusText(reply.value()) : std::nullopt;
    // Covers both a failed call and a reply that is not a string. The first such answer ends the
    // reading, as JudgePower looks at nothing else once error is set.
    if (!answer) {
      facts.error = reply.ok() ? "busctl said: " + reply.value() : reply.error().text();
      return facts;
    }
    facts.*action.answer = *answer;
  }
  auto reply = call("ListInhibitors");
  // A failure here does not set error: the three answers still stand, and JudgePower adds a
  // warning about the list.
  auto inhibitors = reply.ok() ? ParseInhibitors(reply.value()) : std::nullopt;
  if (inhibitors) facts.inhibitors = *inhibitors;
  facts.inhibitors_read = inhibitors.has_value();
  return facts;
}

std::vector<Finding> CheckPower() { return JudgePower(ReadPower()); }

}  // namespace doctor
