/*
 * Picks the interface and address that stand for this host and turns addresses, masks and hardware
 * bytes into text. ChooseDefaultAdapter runs the search once and formats what it found. The search
 * and the formatting rely on the same IPv4 test, so an address that was accepted has four bytes to
 * print. CollectMacAddresses goes its own way and also takes interfaces that are down.
 */
#include "internal/network/choose.h"

#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "internal/os/address.h"

namespace network {
namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The four IPv4 bytes of `a`, or null when it is not IPv4.
const uint8_t* Ipv4Bytes(const AddressFacts& a) {
  if (a.family == AF_INET) return a.bytes.data();
  // A mapped address, ::ffff:a.b.c.d, holds its IPv4 part in bytes 12 to 15. The result points
  // into `a` and lives no longer than it.
  if (a.family == AF_INET6 && memcmp(a.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    return a.bytes.data() + sizeof kMappedPrefix;
  }
  return nullptr;
}

std::string Dotted(const uint8_t* b) {
  std::string text;
  os::AppendDottedQuad(text, b);
  return text;
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string MacText(std::span<const uint8_t> hardware) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(hardware.size() * 3);
  for (uint8_t b : hardware) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xf]);
  }
  return text;
}

std::string MaskText(int prefix_length) {
  int ones = std::clamp(prefix_length, 0, 32);
  uint8_t mask[4];
  for (int i = 0; i < 4; ++i) {
    int bits = std::clamp(ones - 8 * i, 0, 8);
    // The low byte keeps `bits` leading ones. For /20 the third byte has 20 - 16 = 4 bits: 0xff00
    // >> 4 is 0xff0, cut to 0xf0, so the text is 255.255.240.0.
    mask[i] = static_cast<uint8_t>(0xff00 >> bits);
  }
  return Dotted(mask);
}

const InterfaceFacts* ChoosePrimaryInterface(const std::vector<InterfaceFacts>& facts,
                                             const AddressFacts** address) {
  for (const InterfaceFacts& f : facts) {
    if (f.loopback || !f.up) continue;
    for (const AddressFacts& a : f.addresses) {
      if (Ipv4Bytes(a) == nullptr) continue;
      if (address != nullptr) *address = &a;
      return &f;
    }
  }
  return nullptr;
}

base::Result<InterfaceMetaData> ChooseDefaultAdapter(const std::vector<InterfaceFacts>& facts,
                                                     const std::string& host_name) {
  const AddressFacts* address = nullptr;
  const InterfaceFacts* primary = ChoosePrimaryInterface(facts, &address);
  if (primary == nullptr) return base::Error::New("no suitable network interface found");
  // A non-null `primary` means `address` was set too, to one that passed Ipv4Bytes, so neither
  // dereference needs a check.
  return InterfaceMetaData{host_name, UpperCase(MacText(primary->hardware)), Dotted(Ipv4Bytes(*address)),
                           MaskText(address->prefix_length)};
}

std::vector<std::string> CollectMacAddresses(const std::vector<InterfaceFacts>& facts) {
  std::vector<std::string> macs;
  for (const InterfaceFacts& f : facts) {
    if (!f.loopback && !f.hardware.empty()) macs.push_back(MacText(f.hardware));
  }
  return macs;
}

}  // namespace network
