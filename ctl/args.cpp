#include "ctl/args.h"

#include <optional>
#include <string>

namespace ctl {

namespace {

struct PowerCommand {
  std::string_view name;
  int64_t code;
};

// The codes the service understands; the names are the verbs of the command line.
constexpr PowerCommand kPowerCommands[] = {
    {"shutdown", 0}, {"reboot", 1}, {"sleep", 2}, {"lock", 3}};

// What the options said, before we know which command they go with.
struct Options {
  std::optional<std::string> port;
  std::optional<std::string> destination;
  std::optional<std::string> timeout;
  bool json = false;
};

base::Error Quoted(std::string_view what, std::string_view text, std::string_view want) {
  std::string message(what);
  message.append(" \"").append(text).append("\": ").append(want);
  return base::Error::New(std::move(message));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal number from 1 to max, with no more digits than max has (so no
// run of leading zeros); else `bad`.
base::Result<uint32_t> ParseCount(std::string_view text, uint32_t max, const base::Error& bad) {
  if (text.empty() || text.size() > std::to_string(max).size()) return bad;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return bad;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > max) return bad;
  return value;
}

// Reads the option at args[i], taking its value from "--name=value" or from
// the next argument (then advancing i).
base::Error ReadOption(const std::vector<std::string>& args, size_t& i, Options& options) {
  std::string_view arg = args[i];
  std::string_view name = arg.substr(0, arg.find('='));
  std::optional<std::string> inline_value;
  if (name.size() < arg.size()) inline_value = std::string(arg.substr(name.size() + 1));

  if (name == "--json") {
    if (inline_value) return base::Error::New("option --json takes no value");
    options.json = true;
    return base::Error();
  }
  std::optional<std::string>* target = name == "--port"      ? &options.port
                                       : name == "--to"      ? &options.destination
                                       : name == "--timeout" ? &options.timeout
                                                             : nullptr;
  if (target == nullptr) return Quoted("unknown option", arg, "try --help");
  if (!inline_value) {
    if (i + 1 >= args.size()) return base::Error::New("option " + std::string(name) + " needs a value");
    inline_value = args[++i];
  }
  *target = std::move(inline_value);
  return base::Error();
}

const PowerCommand* FindPowerCommand(std::string_view verb) {
  for (const PowerCommand& c : kPowerCommands) {
    if (verb == c.name) return &c;
  }
  return nullptr;
}

base::Error CheckMac(std::string_view mac) {
  if (IsValidMac(mac)) return base::Error();
  return Quoted("invalid MAC address", mac,
                "want six hexadecimal byte pairs separated by \":\" or \"-\", like AA-BB-CC-DD-EE-FF");
}

// The operand of each command (only scan's may be absent); the options are
// checked afterwards.
base::Result<Invocation> BuildCommand(std::string_view verb, std::optional<std::string_view> given) {
  std::string_view operand = given.value_or("");
  Invocation invocation;
  if (verb == "query") {
    if (operand.empty()) return base::Error::New("query needs a HOST");
    invocation.action = Action::kQuery;
    invocation.host = operand;
    return invocation;
  }
  if (verb == "scan") {
    invocation.action = Action::kScan;
    invocation.timeout = kDefaultScanTimeout;
    if (!given) return invocation;  // this machine's own networks
    base::Result<Ipv4Network> network = ParseNetwork(operand);
    if (!network.ok()) return network.error();
    if (network.value().prefix < kWidestPrefix) {
      return Quoted("network too large", operand, "scan at most a /16 at a time");
    }
    invocation.network = network.value();
    return invocation;
  }
  base::Error bad_mac = CheckMac(operand);
  if (!bad_mac.ok()) return bad_mac;
  invocation.mac = operand;
  if (verb == "wake") {
    invocation.action = Action::kWake;
    invocation.port = kDefaultWakePort;
    return invocation;
  }
  invocation.action = Action::kPower;
  invocation.command = FindPowerCommand(verb)->code;
  return invocation;
}

base::Error ApplyOptions(const Options& options, Invocation& invocation) {
  Action action = invocation.action;
  bool sends_datagram = action == Action::kPower || action == Action::kWake;
  if (options.destination && !sends_datagram) {
    return base::Error::New("option --to applies only to power commands and wake");
  }
  bool asks = action == Action::kQuery || action == Action::kScan;
  if (options.json && !asks) return base::Error::New("option --json applies only to query and scan");
  if (options.timeout && !asks) return base::Error::New("option --timeout applies only to query and scan");

  if (options.destination) {
    if (options.destination->empty()) return base::Error::New("option --to needs an address");
    invocation.destination = *options.destination;
  }
  invocation.json = options.json;
  if (options.port) {
    base::Error bad = Quoted("invalid port", *options.port, "want a number from 1 to 65535");
    base::Result<uint32_t> port = ParseCount(*options.port, 65535, bad);
    if (!port.ok()) return port.error();
    invocation.port = static_cast<uint16_t>(port.value());
  }
  if (options.timeout) {
    base::Error bad = Quoted("invalid timeout", *options.timeout, "want milliseconds from 1 to 3600000");
    base::Result<uint32_t> ms = ParseCount(*options.timeout, 3600000, bad);
    if (!ms.ok()) return ms.error();
    invocation.timeout = std::chrono::milliseconds(ms.value());
  }
  return base::Error();
}

base::Result<Invocation> Build(const std::vector<std::string_view>& operands, const Options& options) {
  if (operands.empty()) return base::Error::New("missing command: try --help");
  std::string_view verb = operands[0];
  bool takes_mac = verb == "wake" || FindPowerCommand(verb) != nullptr;
  if (verb != "query" && verb != "scan" && !takes_mac) {
    return Quoted("unknown command", verb, "want query, scan, wake, shutdown, reboot, sleep or lock");
  }
  size_t needed = verb == "scan" ? 1 : 2;  // scan's NETWORK is optional
  if (operands.size() < needed) {
    return base::Error::New(std::string(verb) + (takes_mac ? " needs a MAC address" : " needs a HOST"));
  }
  if (operands.size() > 2) return Quoted("unexpected argument", operands[2], "try --help");

  std::optional<std::string_view> operand;
  if (operands.size() > 1) operand = operands[1];
  base::Result<Invocation> invocation = BuildCommand(verb, operand);
  if (!invocation.ok()) return invocation;
  base::Error error = ApplyOptions(options, invocation.value());
  if (!error.ok()) return error;
  return invocation;
}

}  // namespace

base::Result<Invocation> ParseArgs(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string_view> operands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      Invocation invocation;
      invocation.action = arg == "--version" ? Action::kVersion : Action::kHelp;
      return invocation;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      base::Error error = ReadOption(args, i, options);
      if (!error.ok()) return error;
      continue;
    }
    operands.push_back(arg);
  }
  return Build(operands, options);
}

bool IsValidMac(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    bool separator_place = i % 3 == 2;
    bool ok = separator_place ? (mac[i] == ':' || mac[i] == '-') : IsHexDigit(mac[i]);
    if (!ok) return false;
  }
  return true;
}

std::string_view PowerCommandName(int64_t command) {
  for (const PowerCommand& c : kPowerCommands) {
    if (c.code == command) return c.name;
  }
  return "";
}

}  // namespace ctl
