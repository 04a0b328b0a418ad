/*
 * Tells who holds the service's port over TCP and UDP by following the kernel's own tables.
 * ReadPort finds the port's sockets in /proc, takes their inodes, looks for a process with a
 * descriptor on one of them and reads that process's cgroup. JudgePort then turns the facts of
 * each protocol into findings, with ClassifyCgroup telling the service's units from other
 * programs. The judging and parsing functions touch no files, so they can be run on text and facts
 * made by hand.
 */
#include "ctl/doctor/port.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>

#include "ctl/doctor/machine.h"
#include "internal/text/fields.h"
#include "internal/wire/protocol.h"

namespace doctor {

namespace {

// What one protocol's facts say, before the protocol is named.
struct Judgement {
  Verdict verdict = Verdict::kOk;
  std::string said;  // follows "TCP 20388 "
  std::string remedy;
};

const char kStartIt[] = "systemctl enable --now zarnu-companion.service";
const char kAsRoot[] = "run zarnu-ctl doctor as root to tell";

// The tests run from least known to most: unread tables, no socket, a socket with no visible
// owner, then the owner's unit. The order is needed, since bound means nothing after an error and
// the switch reads owner without asking again.
Judgement Judge(const PortFacts& facts) {
  if (!facts.error.empty()) {
    return {Verdict::kWarn, "could not be read (" + facts.error + ")", kAsRoot};
  }
  if (!facts.bound) {
    std::string state = facts.unit_state.empty() ? "" : " (" + std::string(kServiceUnit) + " " +
                                                            facts.unit_state + ")";
    return {Verdict::kFail, "served by nothing" + state, kStartIt};
  }
  if (!facts.owner) {
    return {Verdict::kWarn, "held by a process this user cannot see", kAsRoot + std::string(" which")};
  }
  uid_t uid = 0;
  switch (ClassifyCgroup(facts.owner->cgroup, &uid)) {
    case UnitKind::kSystemUnit: {
      std::string state = facts.unit_state.empty() ? "" : " (" + facts.unit_state + ")";
      return {Verdict::kOk, "served by " + std::string(kServiceUnit) + state, ""};
    }
    case UnitKind::kUserUnit:
      return {Verdict::kOk, "served by the user unit " + std::string(kServiceUnit) + " of " + facts.user, ""};
    case UnitKind::kOther:
      break;
  }
  std::string pid = std::to_string(facts.owner->pid);
  return {Verdict::kFail, "held by another program, " + facts.owner->program + " (pid " + pid + ")",
          "stop it (kill " + pid + "), then systemctl restart zarnu-companion.service"};
}

bool SameJudgement(const Judgement& a, const Judgement& b) {
  return a.verdict == b.verdict && a.said == b.said && a.remedy == b.remedy;
}

// "0100007F:4EA4" -> 0x4EA4; nullopt unless it ends in four hex digits.
std::optional<uint16_t> PortOf(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || address.size() - colon != 5) return std::nullopt;
  unsigned value = 0;
  for (char c : address.substr(colon + 1)) {
    if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Setting bit 0x20 makes a letter lower case: E becomes e, and 'e' - 'a' + 10 is 14. For 4EA4
    // the value goes 4, 78, 1258, 20132.
    value = value * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                    : (c | 0x20) - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

// A decimal number with nothing after it.
std::optional<uint64_t> Number(std::string_view digits) {
  // Nineteen digits stay below 2 to the power 64, so the sum cannot overflow; longer input is
  // refused.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (!isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The pid of the first process with a descriptor on one of `inodes`;
// `hidden` says whether some process's descriptors could not be read.
std::optional<int> FindOwner(const std::vector<uint64_t>& inodes, bool* hidden) {
  auto processes = ListDirectory("/proc");
  if (!processes.ok()) return std::nullopt;
  for (const std::string& name : processes.value()) {
    auto pid = Number(name);
    if (!pid) continue;
    std::string dir = "/proc/" + name + "/fd";
    auto fds = ListDirectory(dir);
    if (!fds.ok()) {
      *hidden = true;
      continue;
    }
    for (const std::string& fd : fds.value()) {
      char target[PATH_MAX];
      ssize_t n = readlink((dir + "/" + fd).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view link(target, static_cast<size_t>(n));
      if (link.substr(0, 8) != "socket:[" || link.back() != ']') continue;
      // For socket:[12345], 14 characters long, this takes 5 from position 8, which is the number
      // between the brackets.
      auto inode = Number(link.substr(8, link.size() - 9));
      for (uint64_t wanted : inodes) {
        if (inode && *inode == wanted) return static_cast<int>(*pid);
      }
    }
  }
  return std::nullopt;
}

SocketOwner DescribeOwner(int pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  SocketOwner owner{pid, "", ""};
  // The process may be gone by now or closed to this user. A failed read leaves its field empty,
  // and an empty cgroup is classed as kOther.
  auto comm = ReadWholeFile(dir + "/comm");
  if (comm.ok()) owner.program = std::string(text::TrimSpace(comm.value()));
  auto cgroup = ReadWholeFile(dir + "/cgroup");
  if (cgroup.ok()) owner.cgroup = UnifiedCgroup(cgroup.value());
  return owner;
}

}  // namespace

std::vector<Finding> JudgePort(const std::vector<PortFacts>& protocols) {
  std::vector<Judgement> judged;
  for (const PortFacts& facts : protocols) judged.push_back(Judge(facts));
  // When both protocols say the same they share one line, such as "TCP and UDP 20388 served by
  // nothing". The port is taken from the first, so both must be about the same port, as in
  // CheckPort.
  if (judged.size() == 2 && SameJudgement(judged[0], judged[1])) {
    std::string subject = protocols[0].protocol + " and " + protocols[1].protocol + " " +
                          std::to_string(protocols[0].port);
    return {{"port", judged[0].verdict, subject + " " + judged[0].said, judged[0].remedy}};
  }
  std::vector<Finding> findings;
  for (size_t i = 0; i < judged.size(); ++i) {
    std::string subject = protocols[i].protocol + " " + std::to_string(protocols[i].port);
    findings.push_back({"port", judged[i].verdict, subject + " " + judged[i].said, judged[i].remedy});
  }
  return findings;
}

std::vector<uint64_t> ParseSocketTable(std::string_view table, uint16_t port, bool tcp) {
  // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
  std::vector<uint64_t> inodes;
  for (std::string_view line : text::SplitLines(table)) {
    std::vector<std::string_view> fields = text::SplitFields(line);
    // The inode is field 9, counted from 0, so a row needs ten fields. The heading row drops out
    // below because its address columns hold no port.
    if (fields.size() < 10) continue;
    auto local = PortOf(fields[1]);
    auto remote = PortOf(fields[2]);
    auto inode = Number(fields[9]);
    if (!local || !remote || !inode || *local != port) continue;
    // UDP has no listening state; a remote port of 0 marks a socket that is not connected to a
    // single peer.
    bool serving = tcp ? fields[3] == "0A" : *remote == 0;  // 0A: TCP_LISTEN
    if (serving) inodes.push_back(*inode);
  }
  return inodes;
}

std::string UnifiedCgroup(std::string_view proc_cgroup) {
  for (std::string_view line : text::SplitLines(proc_cgroup)) {
    if (line.substr(0, 3) == "0::") return std::string(line.substr(3));
  }
  return "";
}

UnitKind ClassifyCgroup(std::string_view cgroup, uid_t* uid) {
  const std::string_view unit = "/zarnu-companion.service";
  if (cgroup.size() < unit.size() || cgroup.substr(cgroup.size() - unit.size()) != unit) {
    return UnitKind::kOther;
  }
  if (cgroup == "/system.slice/zarnu-companion.service") return UnitKind::kSystemUnit;
  // /user.slice/user-1000.slice/user@1000.service/app.slice/zarnu-companion.service
  size_t at = cgroup.find("/user@");
  if (at == std::string_view::npos) return UnitKind::kOther;
  std::string_view rest = cgroup.substr(at + 6);
  size_t end = rest.find(".service/");
  if (end == std::string_view::npos) return UnitKind::kOther;
  auto number = Number(rest.substr(0, end));
  if (!number || *number > UINT32_MAX) return UnitKind::kOther;
  if (uid != nullptr) *uid = static_cast<uid_t>(*number);
  return UnitKind::kUserUnit;
}

PortFacts ReadPort(bool tcp, uint16_t port) {
  PortFacts facts;
  facts.protocol = tcp ? "TCP" : "UDP";
  facts.port = port;
  std::string base = std::string("/proc/thread-self/net/") + (tcp ? "tcp" : "udp");
  auto v4 = ReadWholeFile(base);
  if (!v4.ok()) {
    facts.error = v4.error().text();
    return facts;
  }
  std::vector<uint64_t> inodes = ParseSocketTable(v4.value(), port, tcp);
  auto v6 = ReadWholeFile(base + "6");  // absent when IPv6 is off
  if (v6.ok()) {
    // A socket on the IPv6 wildcard address can serve IPv4 too and is listed in this table alone,
    // so both are searched.
    for (uint64_t inode : ParseSocketTable(v6.value(), port, tcp)) inodes.push_back(inode);
  }
  facts.bound = !inodes.empty();
  // Asked before the return for an unbound port, because Judge names the state there too; a failed
  // query just leaves it out.
  auto state = SystemUnitProperty(kServiceUnit, "ActiveState");
  if (state.ok()) facts.unit_state = state.value();
  if (!facts.bound) return facts;
  bool hidden = false;
  auto pid = FindOwner(inodes, &hidden);
  // A bound port without an owner is a result of its own: Judge reports a process this user cannot
  // see.
  if (!pid) return facts;
  facts.owner = DescribeOwner(*pid);
  uid_t uid = 0;
  if (ClassifyCgroup(facts.owner->cgroup, &uid) == UnitKind::kUserUnit) facts.user = UserName(uid);
  return facts;
}

std::vector<Finding> CheckPort() {
  return JudgePort({ReadPort(true, wire::kPort), ReadPort(false, wire::kPort)});
}

}  // namespace doctor
