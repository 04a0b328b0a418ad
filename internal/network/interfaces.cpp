/*
 * Reads the interface facts from the kernel and hands them to ChooseDefaultAdapter or
 * CollectMacAddresses, dumping the addresses only where the choice needs them. The forms without a
 * socket make one on the stack and call the other form.
 */
#include "internal/network/interfaces.h"

#include <sys/utsname.h>

#include "internal/network/choose.h"

namespace network {
namespace {

std::string HostName() {
  utsname names;
  // A failed uname is no error here: the adapter query goes on with the fallback text as its
  // device name.
  if (::uname(&names) != 0) return "";
  return names.nodename;
}

}  // namespace

base::Result<InterfaceMetaData> GetDefaultAdapter() {
  NetlinkSocket netlink;
  return GetDefaultAdapter(netlink);
}

base::Result<InterfaceMetaData> GetDefaultAdapter(NetlinkSocket& netlink) {
  base::Result<std::vector<InterfaceFacts>> facts =
      ReadInterfaceFacts(netlink, FactsScope::kLinksAndAddresses);
  if (!facts.ok()) return facts.error();
  return ChooseDefaultAdapter(facts.value(), HostName());
}

std::vector<std::string> GetAllMacAddresses() {
  NetlinkSocket netlink;
  return GetAllMacAddresses(netlink);
}

std::vector<std::string> GetAllMacAddresses(NetlinkSocket& netlink) {
  // Hardware addresses come with the links: the address dump is not needed.
  base::Result<std::vector<InterfaceFacts>> facts = ReadInterfaceFacts(netlink, FactsScope::kLinks);
  // The caller can't tell a failed read from a machine without MACs: both give an empty list.
  if (!facts.ok()) return {};
  return CollectMacAddresses(facts.value());
}

std::string NormalizeMac(std::string_view mac) {
  std::string text(mac);
  for (char& c : text) {
    if (c == '-') c = ':';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace network
