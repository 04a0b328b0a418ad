// Test support for the service's end-to-end tests: a small machine of its own.
//
// A TestMachine is a private network namespace with a veth interface
// (kMac, kAddress/24, up, peer up) and a bridge that is down (kDownMac), a
// directory of fake programs that becomes the service's whole PATH, and a UDP
// socket bound to kAddress that sends datagrams to the service's port
// (wire::kPort). Every fake program appends its arguments, one line per run,
// each in brackets, to rec/<name>, so "[poweroff][-i]" shows exactly two
// arguments. The directories are open to other users because lock helpers
// run as the session's user.
//
// The machine owns its namespace, its directory, the sender socket and the
// service it started. Test code only; one thread uses an instance (the
// namespace is per thread).
#ifndef ZARNU_TESTSUPPORT_TEST_MACHINE_H_
#define ZARNU_TESTSUPPORT_TEST_MACHINE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/os/fd.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"

namespace testsupport {

class TestMachine {
 public:
  static constexpr const char* kMac = "aa:bb:cc:dd:ee:ff";
  static constexpr const char* kDownMac = "02:00:5a:00:00:02";
  static constexpr const char* kAddress = "10.88.0.1";
  static constexpr const char* kBroadcast = "10.88.0.255";

  TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Empty when the machine is ready, otherwise why it is not.
  const std::string& error() const { return error_; }

  // Writes bin/<name>: the argument recorder, then body (shell commands).
  void WriteFake(const std::string& name, const std::string& body) const;
  void RemoveFake(const std::string& name) const;
  std::string Recorded(const std::string& name) const;
  const std::string& bin() const { return bin_; }
  const std::string& records() const { return records_; }

  // Starts the built service with PATH set to bin() plus `env`, and waits
  // until both endpoints log that they listen. False when they did not.
  bool Start(const std::vector<std::string>& env = {});
  ServiceProcess& service() { return *service_; }

  // The sender's address as the service logs it, "10.88.0.1:<port>".
  std::string From() const;
  int sender() const { return sender_.get(); }
  // Sends one datagram to port 20388 of `to`; the service must receive it.
  void Send(std::string_view data, const char* to = kAddress);
  // Sends data and then a datagram for no machine; since the service handles
  // datagrams one at a time, once the second is logged the first is done.
  // Returns the records written for data, each without its time.
  std::vector<std::string> Handle(std::string_view data, const char* to = kAddress);

 private:
  std::string Prepare();

  std::unique_ptr<ScopedNetns> netns_;
  TempDir dir_;
  std::string bin_;
  std::string records_;
  os::OwnFd sender_;
  uint16_t sender_port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
  size_t sent_ = 0;
  int barriers_ = 0;
  std::string error_;
};

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_TEST_MACHINE_H_
