#include "ctl/args.h"

#include <optional>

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

base::Result<uint16_t> ParsePort(std::string_view text) {
  base::Error bad = Quoted("invalid port", text, "want a number from 1 to 65535");
  if (text.empty() || text.size() > 5) return bad;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return bad;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return bad;
  return static_cast<uint16_t>(value);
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
  if (name != "--port" && name != "--to") return Quoted("unknown option", arg, "try --help");
  if (!inline_value) {
    if (i + 1 >= args.size()) return base::Error::New("option " + std::string(name) + " needs a value");
    inline_value = args[++i];
  }
  (name == "--port" ? options.port : options.destination) = std::move(inline_value);
  return base::Error();
}

const PowerCommand* FindPowerCommand(std::string_view verb) {
  for (const PowerCommand& c : kPowerCommands) {
    if (verb == c.name) return &c;
  }
  return nullptr;
}

base::Result<Invocation> BuildQuery(std::string_view host, const Options& options) {
  if (options.destination) return base::Error::New("option --to applies only to power commands");
  if (host.empty()) return base::Error::New("query needs a HOST");
  Invocation invocation;
  invocation.action = Action::kQuery;
  invocation.host = host;
  invocation.json = options.json;
  return invocation;
}

base::Result<Invocation> BuildPower(const PowerCommand& command, std::string_view mac,
                                    const Options& options) {
  if (options.json) return base::Error::New("option --json applies only to query");
  if (!IsValidMac(mac)) {
    return Quoted("invalid MAC address", mac,
                  "want six hexadecimal byte pairs separated by \":\" or \"-\", like AA-BB-CC-DD-EE-FF");
  }
  if (options.destination && options.destination->empty()) {
    return base::Error::New("option --to needs an address");
  }
  Invocation invocation;
  invocation.action = Action::kPower;
  invocation.command = command.code;
  invocation.mac = mac;
  if (options.destination) invocation.destination = *options.destination;
  return invocation;
}

base::Result<Invocation> Build(const std::vector<std::string_view>& operands, const Options& options) {
  if (operands.empty()) return base::Error::New("missing command: try --help");
  std::string_view verb = operands[0];
  const PowerCommand* power = FindPowerCommand(verb);
  if (verb != "query" && power == nullptr) {
    return Quoted("unknown command", verb, "want query, shutdown, reboot, sleep or lock");
  }
  if (operands.size() < 2) {
    return base::Error::New(std::string(verb) + (power ? " needs a MAC address" : " needs a HOST"));
  }
  if (operands.size() > 2) return Quoted("unexpected argument", operands[2], "try --help");

  base::Result<Invocation> invocation =
      power ? BuildPower(*power, operands[1], options) : BuildQuery(operands[1], options);
  if (invocation.ok() && options.port) {
    base::Result<uint16_t> port = ParsePort(*options.port);
    if (!port.ok()) return port.error();
    invocation.value().port = port.value();
  }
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
