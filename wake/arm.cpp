#include "wake/arm.h"

#include <errno.h>
#include <linux/ethtool.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/logging/logger.h"
#include "internal/network/choose.h"
#include "internal/network/ethtool.h"
#include "internal/network/netlink.h"

namespace wake {
namespace {

// A Wi-Fi device's wake (WoWLAN) belongs to its wireless PHY, set with
// `iw phy ... wowlan`, not to ethtool; cfg80211 devices have phy80211 in
// sysfs, the older wireless extensions `wireless`.
bool IsWifi(const std::string& name) {
  struct stat info;
  std::string dir = "/sys/class/net/" + name;
  return ::stat((dir + "/phy80211").c_str(), &info) == 0 || ::stat((dir + "/wireless").c_str(), &info) == 0;
}

bool NotArmed(const std::string& interface, const std::string& reason) {
  logging::Warn("Wake-on-LAN not armed", {{"interface", interface}, {"reason", reason}});
  return false;
}

bool NotArmed(const std::string& interface, const base::Error& error) { return NotArmed(interface, error.text()); }

// Reads the device's wake settings into `wake`; otherwise why not.
std::optional<std::string> ReadWake(network::Ethtool& ethtool, int index, network::WakeSettings& wake) {
  base::Result<network::EthtoolReply> read = ethtool.GetWake(index);
  if (!read.ok()) return read.error().text();
  if (read.value().refused != 0) return RefusalReason(true, read.value().refused);
  wake = read.value().wake;
  return std::nullopt;
}

}  // namespace

std::string RefusalReason(bool reading, int refused) {
  // A device without get_wol has no wake settings at all (a veth, a bridge);
  // one whose driver has them but whose hardware is not wired to wake the
  // system refuses the setting (QEMU's e1000).
  if (refused == EOPNOTSUPP) return reading ? "the device has no wake settings" : "the device cannot wake the system";
  if (refused == EPERM) return "not permitted: setting wake needs CAP_NET_ADMIN";
  return base::ErrnoText(refused);
}

bool ArmWake() {
  base::Result<std::vector<network::InterfaceFacts>> facts =
      network::ReadInterfaceFacts(network::FactsScope::kLinksAndAddresses);
  if (!facts.ok()) return NotArmed("", facts.error());
  const network::InterfaceFacts* primary = network::ChoosePrimaryInterface(facts.value());
  if (primary == nullptr) return NotArmed("", "no primary interface");
  const std::string& name = primary->name;
  if (IsWifi(name)) return NotArmed(name, "Wi-Fi, whose wake is set elsewhere (iw phy ... wowlan)");

  network::Ethtool ethtool;
  network::WakeSettings wake;
  if (std::optional<std::string> why = ReadWake(ethtool, primary->index, wake)) return NotArmed(name, *why);
  if ((wake.supported & WAKE_MAGIC) == 0) return NotArmed(name, "the device cannot wake on a magic packet");
  if ((wake.enabled & WAKE_MAGIC) == 0) {
    base::Result<network::EthtoolReply> set = ethtool.EnableWake(primary->index, WAKE_MAGIC, wake.bits);
    if (!set.ok()) return NotArmed(name, set.error());
    if (set.value().refused != 0) return NotArmed(name, RefusalReason(false, set.value().refused));
    // Read back: the record tells what the device holds, not what was asked.
    if (std::optional<std::string> why = ReadWake(ethtool, primary->index, wake)) return NotArmed(name, *why);
    if ((wake.enabled & WAKE_MAGIC) == 0) return NotArmed(name, "the device did not keep the setting");
  }
  logging::Info("Wake-on-LAN armed", {{"interface", name},
                                      {"mac", network::MacText(primary->hardware)},
                                      {"wake", network::WakeLetters(wake.enabled)}});
  return true;
}

}  // namespace wake
