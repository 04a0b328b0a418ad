/*
 * Tells whether the primary interface can wake the machine by magic packet and whether that will
 * still be armed later. ReadWake collects the interface, its wake modes, the state of the two
 * arming units and the last refusal in the journal; a failure along the way leaves a field empty
 * or sets error. JudgeWake then goes from the broadest obstacle to the narrowest and returns
 * exactly one finding. JudgeArming comes last, for a device with nothing known against it, so it
 * can assume that magic-packet wake is supported.
 */
#include "ctl/doctor/wake.h"

#include <errno.h>
#include <linux/ethtool.h>

#include "ctl/doctor/machine.h"
#include "internal/network/choose.h"
#include "internal/network/netlink.h"
#include "internal/text/fields.h"
#include "wake/arm.h"

namespace doctor {

namespace {

const char kArmUnit[] = "zarnu-companion-wake.service";
const char kArmSleepUnit[] = "zarnu-companion-wake-sleep.service";
const char kArm[] = "systemctl enable --now zarnu-companion-wake.service";

Finding Wake(Verdict verdict, std::string fact, std::string remedy = "") {
  return {"wake", verdict, std::move(fact), std::move(remedy)};
}

// "Wake-on d (supports pumbg)".
std::string Modes(const network::WakeSettings& wake) {
  return "Wake-on " + network::WakeLetters(wake.enabled) + " (supports " + network::WakeLetters(wake.supported) +
         ")";
}

// Judges by the units before the current mode, since a mode set now may not last. JudgeWake calls
// it once the interface is known to list WAKE_MAGIC.
Finding JudgeArming(const WakeFacts& facts) {
  const std::string& name = facts.interface;
  bool set = (facts.wake.enabled & WAKE_MAGIC) != 0;
  // Comes before the plain "enabled" case, so that one can promise sleep as well. It warns even if
  // the device is armed at this moment, and an unknown state of the sleep unit counts as not
  // enabled.
  if (facts.armed == "enabled" && facts.sleep_armed != "enabled") {
    return Wake(Verdict::kWarn,
                name + " reads " + Modes(facts.wake) + "; " + kArmUnit + " arms it at boot and shutdown, but " +
                    kArmSleepUnit + " is " + (facts.sleep_armed.empty() ? "unknown" : facts.sleep_armed) +
                    ", so a sleep is not armed",
                std::string("systemctl enable ") + kArmSleepUnit);
  }
  if (facts.armed == "enabled") {
    return Wake(Verdict::kOk, name + " reads " + Modes(facts.wake) + "; " + kArmUnit +
                                  " arms magic-packet wake at boot, before sleep and at shutdown");
  }
  // No enabled boot unit, but the mode is on at present: good enough for kOk, with the caveat in
  // the text.
  if (set) {
    return Wake(Verdict::kOk, name + " wakes on a magic packet now, " + Modes(facts.wake) +
                                  " (drivers may clear it across a sleep; " + kArmUnit + " would arm it each time)");
  }
  // An empty state means the query failed; it must not be reported as a disabled unit.
  if (facts.armed.empty()) {
    return Wake(Verdict::kWarn, name + " reads " + Modes(facts.wake) + " and whether " + kArmUnit +
                                    " is enabled could not be read", kArm);
  }
  return Wake(Verdict::kWarn, name + " can wake on a magic packet but is not armed: " + Modes(facts.wake) + ", " +
                                  kArmUnit + " " + facts.armed, kArm);
}

// The reason of zarnu-arm-wake's last record for `interface`, if it was not
// armed then; nothing when the journal cannot be read.
std::string LastRefusal(const std::string& interface) {
  // The 50 lines are shared by both units and all interfaces, so an older record may fall outside
  // them. The output runs from oldest to newest, which lets the loop keep the last word.
  auto out = RunQueryProgram("journalctl", {"--no-pager", "-q", "-o", "cat", "-n", "50", "-u", kArmUnit, "-u",
                                            kArmSleepUnit});
  // An unreadable journal gives the same result as no refusal, so the verdict then rests on the
  // other facts.
  if (!out.ok()) return "";
  std::string reason;
  for (std::string_view line : text::SplitLines(out.value())) {
    auto fields = ParseRecord(" " + std::string(line));
    if (fields["interface"] != interface) continue;
    // A later success cancels an earlier refusal: "not armed" followed by "armed" gives an empty
    // reason, the reverse gives the refusal's. Other messages change nothing.
    if (fields["msg"] == "Wake-on-LAN armed") reason.clear();
    if (fields["msg"] == "Wake-on-LAN not armed") reason = fields["reason"];
  }
  return reason;
}

}  // namespace

// The order of the checks matters: each one relies on those before it having passed, and the modes
// in facts.wake mean something only after error and refused are ruled out.
std::vector<Finding> JudgeWake(const WakeFacts& facts) {
  const std::string& name = facts.interface;
  if (name.empty()) {
    return {Wake(Verdict::kWarn, "no primary interface to wake the machine through",
                 "bring up the LAN interface with an IPv4 address")};
  }
  // Ahead of the reading errors, as the advice for Wi-Fi holds whether or not its settings could
  // be read.
  if (facts.wifi) {
    return {Wake(Verdict::kWarn,
                 name + " is Wi-Fi: a magic packet wakes a machine through its wired interface; Wi-Fi's own "
                        "wake is WoWLAN, which the package does not arm",
                 "wake it through a wired interface, or set WoWLAN with iw phy PHY wowlan enable magic-packet")};
  }
  if (!facts.error.empty()) {
    return {Wake(Verdict::kWarn, "could not read " + name + "'s Wake-on-LAN settings (" + facts.error + ")",
                 "run zarnu-ctl doctor as root")};
  }
  // Says something about the user, not the device, hence a warning; any other errno below counts
  // as the interface being unable to wake the machine.
  if (facts.refused == EPERM || facts.refused == EACCES) {
    return {Wake(Verdict::kWarn, "reading " + name + "'s Wake-on-LAN settings was refused to this user",
                 "run zarnu-ctl doctor as root")};
  }
  const std::string cannot = "wake it through an interface that can, or turn on Wake-on-LAN in the firmware";
  if (facts.refused != 0) {
    std::string why = facts.refused == EOPNOTSUPP ? "it has no wake settings" : base::ErrnoText(facts.refused);
    return {Wake(Verdict::kFail, name + " cannot wake the machine: " + why, cannot)};
  }
  if ((facts.wake.supported & WAKE_MAGIC) == 0) {
    return {Wake(Verdict::kFail, name + " cannot wake the machine on a magic packet: " + Modes(facts.wake), cannot)};
  }
  // Compares texts: the journal's reason must be worded just as RefusalReason words EOPNOTSUPP. A
  // refusal for another reason does not prove the device unable and goes on to JudgeArming.
  if (facts.not_armed == wake::RefusalReason(false, EOPNOTSUPP)) {
    return {Wake(Verdict::kFail,
                 name + " cannot wake the machine: its driver lists " + Modes(facts.wake) +
                     ", but zarnu-arm-wake was refused: " + facts.not_armed,
                 cannot)};
  }
  return {JudgeArming(facts)};
}

WakeFacts ReadWake() {
  WakeFacts facts;
  auto interfaces = network::ReadInterfaceFacts(network::FactsScope::kLinksAndAddresses);
  if (!interfaces.ok()) {
    facts.interface = "the primary interface";
    facts.error = interfaces.error().text();
    return facts;
  }
  const network::InterfaceFacts* primary = network::ChoosePrimaryInterface(interfaces.value());
  // The empty name is the result here, and JudgeWake reads it as no interface.
  if (primary == nullptr) return facts;
  facts.interface = primary->name;
  facts.wifi = IsWifi(primary->name);
  network::Ethtool ethtool;
  auto read = ethtool.GetWake(primary->index);
  // Two kinds of failure are kept apart: error when the exchange itself failed, refused when the
  // kernel answered with an errno.
  if (!read.ok()) {
    facts.error = read.error().text();
  } else {
    facts.refused = read.value().refused;
    facts.wake = read.value().wake;
  }
  auto armed = SystemUnitProperty(kArmUnit, "UnitFileState");
  // On failure the field stays empty, which JudgeArming takes as unknown.
  if (armed.ok()) facts.armed = armed.value();
  auto sleep_armed = SystemUnitProperty(kArmSleepUnit, "UnitFileState");
  if (sleep_armed.ok()) facts.sleep_armed = sleep_armed.value();
  facts.not_armed = LastRefusal(facts.interface);
  return facts;
}

std::vector<Finding> CheckWake() { return JudgeWake(ReadWake()); }

}  // namespace doctor
