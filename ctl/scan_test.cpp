// zarnu-ctl scan on a network of its own. The test's namespace is the
// controller (10.66.0.1/22 on a bridge); three real companions, each in a
// namespace of its own with its own MAC and host name, sit on the bridge at
// 10.66.0.10, .20 and .30, with nothing at the addresses between them. A
// fourth namespace holds odd peers on 10.66.1.0/24: one answers garbage, one
// resets, one takes the connection and stays silent, one answers a valid
// identity written unlike the service would, one an empty object, one an
// identity full of terminal controls. No packet leaves the namespaces the
// test makes.
//
// The kernel's table of neighbours being resolved is one for the whole
// machine, so these tests run one at a time (see CMakeLists.txt).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"
#include "internal/wire/protocol.h"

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

// Valid, but with blanks, keys in another order and an escape.
constexpr char kOddAnswer[] =
    "{ \"SubnetMask\": \"255.255.252.0\", \"DeviceName\": \"odd\\u0041\", \"IpAddress\": \"10.66.1.43\","
    " \"MacAddress\": \"02-5a-00-00-01-2b\" }";
// An identity whose text would act on a terminal, and a byte that is not UTF-8.
constexpr char kHostileAnswer[] =
    "{\"DeviceName\":\"\\u202eevil\\n\",\"MacAddress\":\"\\u009b1m\",\"IpAddress\":\"10.66.1.45\","
    "\"SubnetMask\":\"\xff\"}";

// What a peer on the port does once it has read the query.
enum class Reply { kAnswer, kReset, kSilent };

struct OddPeer {
  const char* address;
  Reply reply;
  const char* answer;
};
constexpr OddPeer kOddPeers[] = {
    {"10.66.1.40", Reply::kAnswer, "HTTP/1.1 400 Bad\r\n\r\n"},
    {"10.66.1.41", Reply::kReset, ""},
    {"10.66.1.42", Reply::kSilent, ""},  // never accepts
    {"10.66.1.43", Reply::kAnswer, kOddAnswer},
    {"10.66.1.44", Reply::kAnswer, "{}"},
    {"10.66.1.45", Reply::kAnswer, kHostileAnswer},
};

std::string JsonOf(const Companion& c) {
  return std::string("{\"Address\":\"") + c.address + "\",\"DeviceName\":\"" + c.name + "\",\"MacAddress\":\"" +
         c.mac + "\",\"IpAddress\":\"" + c.address + "\",\"SubnetMask\":\"255.255.252.0\"}\n";
}

std::string RowOf(const Companion& c, const std::string& mask = "255.255.252.0") {
  std::string row = c.address;
  row.resize(17, ' ');
  return row + c.mac + "  " + c.name + std::string(18 - std::string(c.name).size(), ' ') + mask + "\n";
}

constexpr char kHeader[] = "IP address       MAC address        Host name         Subnet mask\n";
// Rows and lines of the valid odd peers: each value as received, escaped
// for the terminal, valid JSON.
constexpr char kOddRows[] =
    "10.66.1.43       02-5a-00-00-01-2b  oddA              255.255.252.0\n"
    "10.66.1.45       \\u009b1m           \\u202eevil\\x0a    \\ufffd\n";
constexpr char kOddJson[] =
    "{\"Address\":\"10.66.1.43\",\"DeviceName\":\"oddA\",\"MacAddress\":\"02-5a-00-00-01-2b\","
    "\"IpAddress\":\"10.66.1.43\",\"SubnetMask\":\"255.255.252.0\"}\n"
    "{\"Address\":\"10.66.1.45\",\"DeviceName\":\"\xe2\x80\xae" "evil\\n\",\"MacAddress\":\"\xc2\x9b" "1m\","
    "\"IpAddress\":\"10.66.1.45\",\"SubnetMask\":\"\xef\xbf\xbd\"}\n";
constexpr char kOddReports[] =
    "zarnu-ctl: 10.66.1.40:20388: not a companion: invalid character 'H' looking for beginning of value\n"
    "zarnu-ctl: read from 10.66.1.41:20388: connection reset by peer\n"
    "zarnu-ctl: read from 10.66.1.42:20388: no answer within 250 ms\n"
    "zarnu-ctl: 10.66.1.44:20388: not a companion: no text field \"DeviceName\"\n";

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
    std::vector<std::string> addresses;
    for (const OddPeer& peer : kOddPeers) addresses.push_back(std::string(peer.address) + "/22");
    Plug("zso", "02:5a:00:00:01:00", odd_, addresses);
    ASSERT_TRUE(odd_.Enter([&] {
      for (const OddPeer& peer : kOddPeers) {
        odd_sockets_.push_back(testsupport::BoundSocket(SOCK_STREAM, peer.address, wire::kPort));
      }
    }));
    for (const os::OwnFd& socket : odd_sockets_) ASSERT_TRUE(socket.valid());
    peers_ = std::thread([this] { ServeOddPeers(); });
  }

  // Reads the query before acting, so that the scanner has sent it and its
  // connection is up: a reset then hits a read, not the connect.
  void ServeOddPeers() {
    std::vector<pollfd> listeners;
    for (size_t i = 0; i < odd_sockets_.size(); ++i) {
      if (kOddPeers[i].reply != Reply::kSilent) listeners.push_back({odd_sockets_[i].get(), POLLIN, 0});
    }
    for (auto end = Clock::now() + std::chrono::seconds(120); !stop_ && Clock::now() < end;) {
      if (os::RetryOnEintr([&] { return ::poll(listeners.data(), listeners.size(), 50); }) <= 0) continue;
      for (const pollfd& listener : listeners) {
        if ((listener.revents & POLLIN) == 0) continue;
        const OddPeer& peer = PeerOf(listener.fd);
        os::OwnFd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.valid()) continue;
        pollfd query{conn.get(), POLLIN, 0};
        char buffer[64];
        if (::poll(&query, 1, 5000) != 1 || ::recv(conn.get(), buffer, sizeof buffer, 0) <= 0) continue;
        if (peer.reply == Reply::kReset) testsupport::SetLingerZero(conn.get());
        if (peer.reply == Reply::kAnswer) testsupport::SendAll(conn.get(), peer.answer);
      }
    }
  }

  const OddPeer& PeerOf(int fd) const {
    size_t i = 0;
    while (odd_sockets_[i].get() != fd) ++i;
    return kOddPeers[i];
  }

  // `limits`: ulimit commands the shell runs before it becomes the scan,
  // once standard error is open.
  ScanRun Scan(const std::string& args, const std::string& limits = "") {
    std::string err_path = dir_.path() + "/scan.err";
    std::string command = "exec 2>" + err_path + " && " + (limits.empty() ? "" : limits + " && ") + "exec " +
                          ZARNU_CTL_BINARY + " scan " + args;
    Clock::time_point start = Clock::now();
    ShResult run = Sh(command);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return {run.status, run.output, testsupport::ReadFile(err_path), took};
  }

  // ceil(hosts / window) x timeout, plus a pace span for each group of
  // addresses past the first when they are on the link, as the tool
  // promises, against the time taken; generous, since the machine is shared.
  void ExpectWithinBound(const ScanRun& run, size_t hosts, std::chrono::milliseconds timeout,
                         bool on_link = true) {
    auto bound = timeout * static_cast<int64_t>((hosts + kWindow - 1) / kWindow) +
                 (on_link ? kPaceSpan * static_cast<int64_t>((hosts - 1) / kPace) : std::chrono::seconds(0));
    std::cout << "scan of " << hosts << " addresses, window " << kWindow << ", timeout " << timeout.count()
              << " ms: " << run.took.count() << " ms (bound " << bound.count() << " ms)\n";
    EXPECT_LT(run.took, bound + std::chrono::seconds(3));
  }

  testsupport::ScopedNetns netns_;
  testsupport::TempDir dir_;
  std::vector<std::unique_ptr<testsupport::HeldNetns>> hosts_;
  testsupport::HeldNetns odd_;
  std::vector<std::unique_ptr<testsupport::ServiceProcess>> services_;
  std::vector<os::OwnFd> odd_sockets_;  // in the order of kOddPeers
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
            kHeader + RowOf(kCompanions[0]) + RowOf(kCompanions[1]) + RowOf(kCompanions[2]) + kOddRows);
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

// One compact object per line and companion, the address that answered in
// it; peers that sent no identity are left out, as in the table.
// Only addresses on a link fill the table of neighbours: a routed network
// (its one neighbour is the router) and this machine's own addresses go at
// the window's speed, where the pace would take 9 s.
TEST_F(ScanTest, PacesOnlyAddressesOnTheLink) {
  // The router, a companion's namespace, forwards nothing: every connect
  // goes unanswered until its deadline.
  ShResult route = Sh("ip route add 10.68.0.0/21 via 10.66.0.10");
  ASSERT_EQ(route.status, 0) << route.output;
  for (const char* network : {"10.68.0.0/21", "127.0.0.0/21"}) {
    ScanRun run = Scan(std::string(network) + " --timeout 100");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kHeader);
    EXPECT_EQ(run.err, std::string("zarnu-ctl: no companion answered on ") + network + "\n");
    ExpectWithinBound(run, 2046, std::chrono::milliseconds(100), false);
  }
}

// Under a low open-file limit, set in the child that runs the scan, the
// window shrinks to the descriptors there are, after the soft limit is
// raised to the hard one: the scan finds every companion, only slower.
TEST_F(ScanTest, FitsItsWindowToTheOpenFileLimit) {
  const std::string all = kHeader + RowOf(kCompanions[0]) + RowOf(kCompanions[1]) + RowOf(kCompanions[2]);
  struct Case {
    const char* limits;
    bool raised;  // to a limit that takes the whole window
  } cases[] = {
      {"ulimit -n 64", false},
      {"ulimit -n 16", false},
      {"ulimit -Sn 16 && ulimit -Hn 4096", true},  // one window for the /24
  };
  for (const Case& c : cases) {
    ScanRun run = Scan(c.raised ? "10.66.0.0/24 --timeout 250" : "10.66.0.0/24 --timeout 100", c.limits);
    EXPECT_EQ(run.status, 0) << c.limits << ": " << run.err;
    EXPECT_EQ(run.out, all) << c.limits;
    EXPECT_EQ(run.err, "") << c.limits;
    if (c.raised) ExpectWithinBound(run, 254, std::chrono::milliseconds(250));
  }
  // Room for the program to start, not for a window beside the two it needs.
  ScanRun starved = Scan("10.66.0.0/24", "ulimit -n 5");
  EXPECT_EQ(starved.status, 1);
  EXPECT_EQ(starved.out, "");
  EXPECT_EQ(starved.err.rfind("zarnu-ctl: scan: too few descriptors: the open-file limit is 5 and ", 0), 0u)
      << starved.err;
}

TEST_F(ScanTest, JsonPrintsOneObjectPerCompanion) {
  ScanRun run = Scan("10.66.0.0/23 --json --timeout=250");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, JsonOf(kCompanions[0]) + JsonOf(kCompanions[1]) + JsonOf(kCompanions[2]) + kOddJson);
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

// The silent peer at .42 holds the scan for an hour; the user's ^C ends it,
// and standard error says how far it got: .41 was done and reported.
TEST_F(ScanTest, AnInterruptedScanSaysHowFarItGot) {
  std::string out_path = dir_.path() + "/scan.out";
  std::string err_path = dir_.path() + "/scan.err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &interrupt);  // as from a terminal
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {ZARNU_CTL_BINARY, "scan", "10.66.1.40/29", "--timeout", "3600000"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  ASSERT_EQ(spawned, 0);

  // The silent peer's queue holds the scan's connection, and .41's reset is
  // reported: the scan now waits on .42 alone.
  const std::string reset = "zarnu-ctl: read from 10.66.1.41:20388: connection reset by peer\n";
  pollfd silent{odd_sockets_[2].get(), POLLIN, 0};
  bool waiting = false;
  for (int i = 0; i < 200 && !waiting; ++i) {
    waiting = ::poll(&silent, 1, 50) == 1 && testsupport::ReadFile(err_path) == reset;
  }
  EXPECT_TRUE(waiting) << testsupport::ReadFile(err_path);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(os::RetryOnEintr([&] { return ::waitpid(pid, &status, 0); }), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(testsupport::ReadFile(out_path), kHeader);
  EXPECT_EQ(testsupport::ReadFile(err_path),
            reset + "zarnu-ctl: scan interrupted: 1 of 6 addresses done (up to 10.66.1.41), 0 companions found\n");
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
