#include "ctl/args.h"

#include <optional>
#include <string>

#include "ctl/address.h"

namespace ctl {

namespace {

struct PowerVerb {
  std::string_view name;
  wire::PowerCommand code;
};

// The codes the service understands; the names are the verbs of the command line.
constexpr PowerVerb kPowerVerbs[] = {
    {"shutdown", wire::Shutdown}, {"reboot", wire::Reboot}, {"sleep", wire::Sleep}, {"lock", wire::Lock}};

// What the options said, each value already checked, before we know which
// command they go with.
struct Options {
  std::optional<uint16_t> port;
  std::optional<std::string> destination;
  std::optional<uint32_t> timeout;  // milliseconds, or seconds for wake --wait
  std::optional<std::string> wait;
  bool json = false;
};

// Builds messages such as: invalid port "0": want a number from 1 to 65535.
base::Error Quoted(std::string_view what, std::string_view text, std::string_view want) {
  std::string message(what);
  message.append(" \"").append(text).append("\": ").append(want);
  return base::Error::New(std::move(message));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A decimal number from 1 to max, without leading zeros (as addresses and
// prefixes are); else `bad`.
base::Result<uint32_t> ParseCount(std::string_view text, uint32_t max, const base::Error& bad) {
  // The length test also prevents overflow: with a max of 65535 at most five digits pass, so value
  // stays below 100000. "65536" gets through here and fails the comparison with max, while "080"
  // and "0" fail on the leading zero.
  if (text.empty() || text.size() > std::to_string(max).size() || text[0] == '0') return bad;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return bad;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > max) return bad;
  return value;
}

base::Error SetValue(std::string_view name, const std::string& value, Options& options) {
  if (name == "--port") {
    base::Result<uint32_t> port =
        ParseCount(value, 65535, Quoted("invalid port", value, "want a number from 1 to 65535"));
    if (!port.ok()) return port.error();
    options.port = static_cast<uint16_t>(port.value());
  } else if (name == "--timeout") {
    base::Result<uint32_t> ms =
        ParseCount(value, 3600000, Quoted("invalid timeout", value, "want milliseconds from 1 to 3600000"));
    if (!ms.ok()) return ms.error();
    options.timeout = ms.value();
  } else if (name == "--wait") {
    if (value.empty()) return base::Error::New("option --wait needs a HOST");
    base::Error bad = CheckMachineAddress(value);
    if (!bad.ok()) return bad;
    options.wait = value;
  } else {
    if (value.empty()) return base::Error::New("option --to needs an address");
    // "lock --to MAC" takes the MAC for the address and leaves lock without one.
    if (IsValidMac(value)) return Quoted("option --to needs an address, not the MAC address", value, "try --help");
    base::Error bad = CheckMachineAddress(value);
    if (!bad.ok()) return bad;
    options.destination = value;
  }
  return base::Error();
}

// Reads the option at args[i], taking its value from "--name=value" or from
// the next argument (then advancing i), and checks the value.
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
  if (name != "--port" && name != "--to" && name != "--timeout" && name != "--wait") {
    return Quoted("unknown option", arg, "try --help");
  }
  if (!inline_value) {
    if (i + 1 >= args.size()) return base::Error::New("option " + std::string(name) + " needs a value");
    inline_value = args[++i];
  }
  return SetValue(name, *inline_value, options);
}

const PowerVerb* FindPowerVerb(std::string_view verb) {
  for (const PowerVerb& c : kPowerVerbs) {
    if (verb == c.name) return &c;
  }
  return nullptr;
}

base::Error CheckMac(std::string_view mac) {
  if (IsValidMac(mac)) return base::Error();
  return Quoted("invalid MAC address", mac,
                "want six hexadecimal byte pairs separated by \":\" or \"-\", like AA-BB-CC-DD-EE-FF");
}

// The operand of each command; only scan's may be absent.
base::Result<Invocation> BuildCommand(std::string_view verb, std::optional<std::string_view> given) {
  std::string_view operand = given.value_or("");
  Invocation invocation;
  if (verb == "query") {
    if (operand.empty()) return base::Error::New("query needs a HOST");
    base::Error bad = CheckMachineAddress(operand);
    if (!bad.ok()) return bad;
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
  invocation.command = FindPowerVerb(verb)->code;
  return invocation;
}

base::Error CheckOptionsFit(std::string_view verb, const Options& options) {
  bool asks = verb == "query" || verb == "scan";
  if (verb == "doctor" && (options.destination || options.port || options.timeout || options.wait)) {
    return base::Error::New("doctor takes only --json");
  }
  if (options.destination && asks) {
    return base::Error::New("option --to applies only to power commands and wake");
  }
  if (options.json && !asks && verb != "doctor") {
    return base::Error::New("option --json applies only to query, scan and doctor");
  }
  if (options.wait && verb != "wake") return base::Error::New("option --wait applies only to wake");
  if (options.timeout && verb == "wake" && !options.wait) {
    return base::Error::New("option --timeout applies to wake only with --wait");
  }
  if (options.timeout && !asks && verb != "wake") {
    return base::Error::New("option --timeout applies only to query, scan and wake --wait");
  }
  if (options.timeout && verb == "wake" && *options.timeout > kMaxWakeWaitSeconds) {
    return Quoted("invalid timeout", std::to_string(*options.timeout),
                  "want seconds from 1 to " + std::to_string(kMaxWakeWaitSeconds) + " for wake --wait");
  }
  return base::Error();
}

void ApplyOptions(const Options& options, Invocation& invocation) {
  if (options.destination) invocation.destination = *options.destination;
  if (options.port) invocation.port = *options.port;
  if (options.wait) {
    invocation.wait_host = *options.wait;
    invocation.timeout = options.timeout ? std::chrono::seconds(*options.timeout) : kDefaultWakeWait;
  } else if (options.timeout) {
    invocation.timeout = std::chrono::milliseconds(*options.timeout);
  }
  invocation.json = options.json;
}

// The options are read and their values checked before this judges the
// command and its operands, so that "query --timeout 10.0.0.5" is told
// about the timeout rather than about a missing HOST.
base::Result<Invocation> Build(const std::vector<std::string_view>& operands, const Options& options) {
  if (operands.empty()) return base::Error::New("missing command: try --help");
  std::string_view verb = operands[0];
  bool takes_mac = verb == "wake" || FindPowerVerb(verb) != nullptr;
  if (verb != "query" && verb != "scan" && verb != "doctor" && !takes_mac) {
    return Quoted("unknown command", verb, "want query, scan, wake, shutdown, reboot, sleep, lock or doctor");
  }
  base::Error misfit = CheckOptionsFit(verb, options);
  if (!misfit.ok()) return misfit;
  if (verb == "doctor") {
    if (operands.size() > 1) return Quoted("unexpected argument", operands[1], "doctor takes no operand");
    Invocation invocation;
    invocation.action = Action::kDoctor;
    invocation.json = options.json;
    return invocation;
  }
  size_t needed = verb == "scan" ? 1 : 2;  // scan's NETWORK is optional
  if (operands.size() < needed) {
    return base::Error::New(std::string(verb) + (takes_mac ? " needs a MAC address" : " needs a HOST"));
  }
  if (operands.size() > 2) return Quoted("unexpected argument", operands[2], "try --help");

  std::optional<std::string_view> operand;
  if (operands.size() > 1) operand = operands[1];
  base::Result<Invocation> invocation = BuildCommand(verb, operand);
  if (invocation.ok()) ApplyOptions(options, invocation.value());
  return invocation;
}

}  // namespace

base::Result<Invocation> ParseArgs(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string_view> operands;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" are operands too, as is everything after "--".
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h" || arg == "--version") {
      // Returns at once, so later arguments go unchecked, but an earlier error wins: "--port 0
      // --help" reports the port.
      Invocation invocation;
      invocation.action = arg == "--version" ? Action::kVersion : Action::kHelp;
      return invocation;
    } else {
      base::Error error = ReadOption(args, i, options);
      if (!error.ok()) return error;
    }
  }
  return Build(operands, options);
}

// Six pairs and five separators make 17 characters, with separators at indexes 2, 5, 8, 11 and 14.
// Each is tested alone, so a mix of ":" and "-" passes.
bool IsValidMac(std::string_view mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    bool separator_place = i % 3 == 2;
    bool ok = separator_place ? (mac[i] == ':' || mac[i] == '-') : IsHexDigit(mac[i]);
    if (!ok) return false;
  }
  return true;
}

std::string_view PowerCommandName(wire::PowerCommand command) {
  for (const PowerVerb& c : kPowerVerbs) {
    if (c.code == command) return c.name;
  }
  return "";
}

}  // namespace ctl
