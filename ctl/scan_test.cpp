// zarnu-ctl scan on a network of its own. The test's namespace is the
// controller (10.66.0.1/22 on a bridge); three real companions, each in a
// namespace of its own with its own MAC and host name, sit on the bridge at
// 10.66.0.10, .20 and .30, with nothing at the addresses between them. A
// fourth namespace holds odd peers on 10.66.1.0/24: one answers garbage, one
// resets, one takes the connection and stays silent, one answers a valid
// identity written unlike the service would. No packet leaves the namespaces
// the test makes.
//
// The kernel's table of neighbours being resolved is one for the whole
// machine, so these tests run one at a time (see CMakeLists.txt).
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"

namespace ctl {
namespace {

using testsupport::Sh;
using testsupport::ShResult;
using Clock = std::chrono::steady_clock;

// As built into zarnu-ctl.
constexpr size_t kWindow = 256;
constexpr size_t kPace = 512;
constexpr std::chrono::seconds kPaceSpan{3};

struct Companion {
  const char* address;
  const char* mac;
  const char* name;
};
constexpr Companion kCompanions[] = {
    {"10.66.0.10", "02:5A:00:00:00:0A", "comp-a"},
    {"10.66.0.20", "02:5A:00:00:00:14", "comp-b"},
    {"10.66.0.30", "02:5A:00:00:00:1E", "comp-c"},
};

// Valid, but with blanks, keys in another order and an escape: only a copy
// of the bytes received prints it as it stands.
constexpr char kOddAnswer[] =
    "{ \"SubnetMask\": \"255.255.252.0\", \"DeviceName\": \"odd\\u0041\", \"IpAddress\": \"10.66.1.43\","
    " \"MacAddress\": \"02-5a-00-00-01-2b\" }";

std::string AnswerOf(const Companion& c) {
  return std::string("{\"DeviceName\":\"") + c.name + "\",\"MacAddress\":\"" + c.mac + "\",\"IpAddress\":\"" +
         c.address + "\",\"SubnetMask\":\"255.255.252.0\"}";
}

std::string RowOf(const Companion& c, const std::string& mask = "255.255.252.0") {
  std::string row = c.address;
  row.resize(17, ' ');
  return row + c.mac + "  " + c.name + std::string(18 - std::string(c.name).size(), ' ') + mask + "\n";
}

constexpr char kHeader[] = "IP address       MAC address        Host name         Subnet mask\n";
constexpr char kOddRow[] = "10.66.1.43       02-5a-00-00-01-2b  oddA              255.255.252.0\n";
constexpr char kOddReports[] =
    "zarnu-ctl: 10.66.1.40:20388: invalid answer: invalid character 'H' looking for beginning of value\n"
    "zarnu-ctl: read from 10.66.1.41:20388: connection reset by peer\n"
    "zarnu-ctl: read from 10.66.1.42:20388: no answer within 250 ms\n";

struct ScanRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

class ScanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netns_.ok()) << netns_.error();
    ASSERT_FALSE(dir_.path().empty());
    ShResult bridge =
        Sh("ip link add zbr0 type bridge && ip addr add 10.66.0.1/22 dev zbr0 && ip link set zbr0 up");
    ASSERT_EQ(bridge.status, 0) << bridge.output;
    for (const Companion& c : kCompanions) {
      ASSERT_NO_FATAL_FAILURE(AddCompanion(c, "/22"));
    }
    StartOddPeers();
  }

  void TearDown() override {
    stop_ = true;
    if (peers_.joinable()) peers_.join();
  }

  // A service in a namespace of its own, plugged into the bridge.
  void AddCompanion(const Companion& c, const std::string& prefix) {
    hosts_.push_back(std::make_unique<testsupport::HeldNetns>());
    ASSERT_TRUE(hosts_.back()->ok()) << hosts_.back()->error();
    Plug("zsc" + std::to_string(hosts_.size()), c.mac, *hosts_.back(), {c.address + prefix});
    services_.push_back(std::make_unique<testsupport::ServiceProcess>(
        testsupport::ServiceProcess::ServiceArgvIn(hosts_.back()->path(), c.name)));
    ASSERT_TRUE(services_.back()->WaitForOutput("\"TCP server listening\"")) << services_.back()->Output();
  }

  // A veth from the bridge into `host`, whose end gets `mac` and `addresses`
  // (with their prefix).
  void Plug(const std::string& name, const std::string& mac, const testsupport::HeldNetns& host,
            const std::vector<std::string>& addresses) {
    std::string inside = "nsenter --net=" + host.path() + " ";
    std::string command = "ip link add " + name + " type veth peer name " + name + "p address " + mac +
                          " && ip link set " + name + " master zbr0 up && ip link set " + name + "p netns " +
                          host.path();
    for (const std::string& address : addresses) {
      command += " && " + inside + "ip addr add " + address + " dev " + name + "p";
    }
    ShResult made = Sh(command + " && " + inside + "ip link set " + name + "p up");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  void StartOddPeers() {
    Plug("zso", "02:5a:00:00:01:00", odd_,
         {"10.66.1.40/22", "10.66.1.41/22", "10.66.1.42/22", "10.66.1.43/22"});
    ASSERT_TRUE(odd_.Enter([&] {
      garbage_ = testsupport::BoundSocket(SOCK_STREAM, "10.66.1.40", 20388);
      reset_ = testsupport::BoundSocket(SOCK_STREAM, "10.66.1.41", 20388);
      silent_ = testsupport::BoundSocket(SOCK_STREAM, "10.66.1.42", 20388);  // never accepts
      valid_ = testsupport::BoundSocket(SOCK_STREAM, "10.66.1.43", 20388);
    }));
    ASSERT_TRUE(garbage_.valid() && reset_.valid() && silent_.valid() && valid_.valid());
    peers_ = std::thread([this] { ServeOddPeers(); });
  }

  // Reads the query before acting, so that the scanner has sent it and its
  // connection is up: a reset then hits a read, not the connect.
  void ServeOddPeers() {
    pollfd listeners[] = {{garbage_.get(), POLLIN, 0}, {reset_.get(), POLLIN, 0}, {valid_.get(), POLLIN, 0}};
    for (auto end = Clock::now() + std::chrono::seconds(120); !stop_ && Clock::now() < end;) {
      if (os::RetryOnEintr([&] { return ::poll(listeners, 3, 50); }) <= 0) continue;
      for (const pollfd& listener : listeners) {
        if ((listener.revents & POLLIN) == 0) continue;
        os::OwnFd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid()) continue;
        pollfd query{conn.get(), POLLIN, 0};
        char buffer[64];
        if (::poll(&query, 1, 5000) != 1 || ::recv(conn.get(), buffer, sizeof buffer, 0) <= 0) continue;
        if (listener.fd == garbage_.get()) testsupport::SendAll(conn.get(), "HTTP/1.1 400 Bad\r\n\r\n");
        if (listener.fd == reset_.get()) testsupport::SetLingerZero(conn.get());
        if (listener.fd == valid_.get()) testsupport::SendAll(conn.get(), kOddAnswer);
      }
    }
  }

  ScanRun Scan(const std::string& args) {
    std::string err_path = dir_.path() + "/scan.err";
    Clock::time_point start = Clock::now();
    ShResult run = Sh(std::string(ZARNU_CTL_BINARY) + " scan " + args + " 2>" + err_path);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return {run.status, run.output, testsupport::ReadFile(err_path), took};
  }

  // ceil(hosts / window) x timeout, plus a pace span for each group of
  // addresses past the first, as the tool promises, against the time taken;
  // generous, since the machine is shared.
  void ExpectWithinBound(const ScanRun& run, size_t hosts, std::chrono::milliseconds timeout) {
    auto bound = timeout * static_cast<int64_t>((hosts + kWindow - 1) / kWindow) +
                 kPaceSpan * static_cast<int64_t>((hosts - 1) / kPace);
    std::cout << "scan of " << hosts << " addresses, window " << kWindow << ", timeout " << timeout.count()
              << " ms: " << run.took.count() << " ms (bound " << bound.count() << " ms)\n";
    EXPECT_LT(run.took, bound + std::chrono::seconds(3));
  }

  testsupport::ScopedNetns netns_;
  testsupport::TempDir dir_;
  std::vector<std::unique_ptr<testsupport::HeldNetns>> hosts_;
  testsupport::HeldNetns odd_;
  std::vector<std::unique_ptr<testsupport::ServiceProcess>> services_;
  os::OwnFd garbage_, reset_, silent_, valid_;
  std::atomic<bool> stop_{false};
  std::thread peers_;
};

TEST_F(ScanTest, ListsExactlyTheCompanionsInAddressOrderWithinTheBound) {
  ScanRun run = Scan("10.66.0.0/24");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kHeader + RowOf(kCompanions[0]) + RowOf(kCompanions[1]) + RowOf(kCompanions[2]));
  EXPECT_EQ(run.err, "");
  ExpectWithinBound(run, 254, std::chrono::milliseconds(500));
}

// Inside the test's namespace, this machine's own network is the bridge's
// /22: four windows' worth of addresses, odd peers included.
TEST_F(ScanTest, WithoutANetworkScansOwnNetworksAndReportsOddPeers) {
  ScanRun run = Scan("--timeout 250");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            kHeader + RowOf(kCompanions[0]) + RowOf(kCompanions[1]) + RowOf(kCompanions[2]) + kOddRow);
  EXPECT_EQ(run.err, kOddReports);
  ExpectWithinBound(run, 1022, std::chrono::milliseconds(250));
}

// Eight windows of 100 ms would ask 2046 new addresses on the link within a
// second, and fill the kernel's table of neighbours (1024 entries) long
// before the last address: its companion would go unseen.
TEST_F(ScanTest, PacesItselfSoThatACompanionPastTheNeighbourTableIsSeen) {
  const Companion far = {"10.67.7.254", "02:5A:00:00:07:FE", "comp-far"};
  ShResult network = Sh("ip addr add 10.67.0.1/21 dev zbr0");
  ASSERT_EQ(network.status, 0) << network.output;
  ASSERT_NO_FATAL_FAILURE(AddCompanion(far, "/21"));
  ScanRun run = Scan("10.67.0.0/21 --timeout 100");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kHeader + RowOf(far, "255.255.248.0"));
  EXPECT_EQ(run.err, "");
  ExpectWithinBound(run, 2046, std::chrono::milliseconds(100));
}

TEST_F(ScanTest, JsonPrintsEachAnswerAsReceived) {
  ScanRun run = Scan("10.66.0.0/23 --json --timeout=250");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, AnswerOf(kCompanions[0]) + "\n" + AnswerOf(kCompanions[1]) + "\n" +
                         AnswerOf(kCompanions[2]) + "\n" + kOddAnswer + "\n");
  EXPECT_EQ(run.err, kOddReports);
}

TEST_F(ScanTest, ExitStatusSaysWhetherItCouldScan) {
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"10.66.2.0/28 --timeout 100", 0, kHeader, "zarnu-ctl: no companion answered on 10.66.2.0/28\n"},
      {"10.66.0.0/24 --port 20399 --json", 0, "", "zarnu-ctl: no companion answered on 10.66.0.0/24\n"},
      {"192.0.2.0/24", 1, "", "zarnu-ctl: scan 192.0.2.0/24: network is unreachable\n"},
      {"10.0.0.0/8", 2, "", "zarnu-ctl: network too large \"10.0.0.0/8\": scan at most a /16 at a time\n"},
  };
  for (const Case& c : cases) {
    ScanRun run = Scan(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
}

TEST(ScanAloneTest, WithoutAnyNetworkItCannotScan) {
  testsupport::ScopedNetns netns;  // loopback only
  ASSERT_TRUE(netns.ok()) << netns.error();
  ShResult run = Sh(std::string(ZARNU_CTL_BINARY) + " scan 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "zarnu-ctl: no network to scan: no interface is up with an IPv4 address\n");
}

}  // namespace
}  // namespace ctl
