#include "internal/testsupport/test_machine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/testsupport/record.h"
#include "internal/wire/protocol.h"

namespace testsupport {

TestMachine::TestMachine() { error_ = Prepare(); }

std::string TestMachine::Prepare() {
  netns_ = std::make_unique<ScopedNetns>();
  if (!netns_->ok()) return netns_->error();
  std::string links = std::string("ip link add udp0 address ") + kMac +
                      " type veth peer name udp0peer && ip addr add " + kAddress +
                      "/24 brd + dev udp0 && ip link set udp0 up && ip link set udp0peer up"
                      " && ip link add udpbr0 address " +
                      kDownMac + " type bridge";
  ShResult made = Sh(links);
  if (made.status != 0) return "setting up links: " + made.output;

  if (dir_.path().empty()) return "no temporary directory";
  bin_ = dir_.path() + "/bin";
  records_ = dir_.path() + "/rec";
  // Lock helpers run as the session's user: they must reach bin/ and write rec/.
  if (::chmod(dir_.path().c_str(), 0755) != 0 || ::mkdir(bin_.c_str(), 0755) != 0 ||
      ::mkdir(records_.c_str(), 0755) != 0 || ::chmod(records_.c_str(), 0777) != 0) {
    return "making " + dir_.path();
  }
  WriteFake("systemctl", "exit 0");

  sender_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kAddress, &address.sin_addr);
  socklen_t size = sizeof address;
  if (!sender_.valid() ||
      ::setsockopt(sender_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(sender_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(sender_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return "making the sender socket";
  }
  sender_port_ = ntohs(address.sin_port);
  return "";
}

void TestMachine::WriteFake(const std::string& name, const std::string& body) const {
  WriteScript(
      bin_ + "/" + name,
      "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> " + records_ + "/" +
          name + "\n" + body + "\n");
}

void TestMachine::RemoveFake(const std::string& name) const {
  ::unlink((bin_ + "/" + name).c_str());
}

std::string TestMachine::Recorded(const std::string& name) const {
  return ReadFile(records_ + "/" + name);
}

bool TestMachine::Start(const std::vector<std::string>& env) {
  std::vector<std::string> changes = {"PATH=" + bin_};
  changes.insert(changes.end(), env.begin(), env.end());
  service_ = std::make_unique<ServiceProcess>(ServiceProcess::ServiceArgv(), changes);
  const std::string port = " port=" + std::to_string(wire::kPort) + "\n";
  return service_->WaitForOutput("msg=\"UDP server listening\"" + port) &&
         service_->WaitForOutput("msg=\"TCP server listening\"" + port);
}

std::string TestMachine::From() const {
  return std::string(kAddress) + ":" + std::to_string(sender_port_);
}

void TestMachine::Send(std::string_view data, const char* to) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wire::kPort);
  ::inet_pton(AF_INET, to, &address.sin_addr);
  (void)::sendto(sender_.get(), data.data(), data.size(), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ++sent_;
}

std::vector<std::string> TestMachine::Handle(std::string_view data, const char* to) {
  size_t before = service_->Lines().size();
  Send(data, to);
  // Datagrams to different addresses may arrive out of order: let this one in
  // before sending the barrier.
  if (!service_->WaitForCount("msg=\"UDP message received\"", sent_))
    return {"(data not received)"};
  std::string mark = "barrier" + std::to_string(++barriers_);
  Send("{\"MacAddress\":\"" + mark + "\"}");
  if (!service_->WaitForOutput("targetMac=" + mark + "\n")) return {"(no record for " + mark + ")"};
  std::vector<std::string> lines = service_->Lines();
  // Drop what came before, and the barrier's own two records.
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  lines.resize(lines.size() - 2);
  return WithoutTime(lines);
}

}  // namespace testsupport
