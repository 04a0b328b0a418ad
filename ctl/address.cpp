#include "ctl/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace ctl {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelByte(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Syntax only: labels of letters, digits, '-' and '_', the last not all
// digits. Whether the C library reads it as a number is checked apart.
bool IsHostName(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  bool last_all_digits = false;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('.', start), text.size());
    std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label[0] == '-') return false;
    last_all_digits = true;
    for (char c : label) {
      if (!IsLabelByte(c)) return false;
      last_all_digits = last_all_digits && IsDigit(c);
    }
    start = end + 1;
  }
  return !last_all_digits;
}

// "fe80::1", "[::1]", "fe80::1%eth0": what a user might paste for a machine
// that also has IPv6.
bool IsIpv6Address(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string bare(text.substr(0, text.find('%')));
  in6_addr ignored{};
  return ::inet_pton(AF_INET6, bare.c_str(), &ignored) == 1;
}

}  // namespace

std::optional<uint32_t> ParseDottedDecimal(std::string_view text) {
  uint32_t address = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (pos >= text.size() || text[pos++] != '.')) return std::nullopt;
    size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos++] - '0');
    }
    size_t digits = pos - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = address << 8 | value;
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

base::Error CheckMachineAddress(std::string_view text) {
  if (ParseDottedDecimal(text)) return base::Error();
  std::string copy(text);
  in_addr ignored{};
  // inet_aton reads exactly the numeric forms that getaddrinfo would take
  // for an address rather than a name.
  if (IsHostName(text) && ::inet_aton(copy.c_str(), &ignored) == 0) return base::Error();
  return base::Error::New("invalid address \"" + copy + "\": " + (IsIpv6Address(text) ? "IPv4 only: " : "") +
                          "want dotted decimal like 10.77.0.20 (four numbers from 0 to 255, no "
                          "leading zeros) or a host name");
}

}  // namespace ctl
