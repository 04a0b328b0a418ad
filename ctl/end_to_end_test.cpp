// zarnu-ctl against the real service. The service runs in the test's own
// network namespace behind a veth whose MAC the test chooses; zarnu-ctl runs
// in a second namespace at the other end of the cable, like a controller on
// the LAN, with a default route so that the limited broadcast goes out. That
// namespace is named, so that `ip netns exec` gives it files of its own
// under /etc/netns/NAME: hosts names the companion, and resolv.conf points
// at a name server in the test's namespace that takes queries and never
// answers.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "internal/os/fd.h"
#include "internal/testsupport/netns.h"
#include "internal/testsupport/service.h"
#include "internal/testsupport/socket.h"

namespace ctl {
namespace {

using testsupport::ReceiveDatagram;
using testsupport::ServiceProcess;
using testsupport::Sh;
using testsupport::ShResult;
using Clock = std::chrono::steady_clock;

constexpr char kServiceMacUpper[] = "02:5A:72:6E:75:01";
constexpr char kEtcNetns[] = "/etc/netns";

// A network namespace made with `ip netns add`, and its files in
// /etc/netns/NAME; both go with it. Other tests may use /etc/netns at the
// same time, so its own directory is made again if another took the parent.
class NamedNetns {
 public:
  NamedNetns() : name_("zctl-" + std::to_string(::getpid())), files_(std::string(kEtcNetns) + "/" + name_) {
    for (int attempt = 0; attempt < 3 && ::mkdir(files_.c_str(), 0755) != 0; ++attempt) {
      ::mkdir(kEtcNetns, 0755);
    }
    ShResult made = Sh("ip netns add " + name_);
    ok_ = made.status == 0 && ::access(files_.c_str(), W_OK) == 0;
  }
  ~NamedNetns() {
    (void)Sh("ip netns del " + name_ + "; rm -rf " + files_);
    ::rmdir(kEtcNetns);  // only when no other test has files there
  }
  NamedNetns(const NamedNetns&) = delete;
  NamedNetns& operator=(const NamedNetns&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  void Write(const std::string& file, const std::string& text) const {
    std::ofstream(files_ + "/" + file) << text;
  }

 private:
  std::string name_;
  std::string files_;
  bool ok_ = false;
};

struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

// On every address of the service's namespace.
os::OwnFd BoundSocket(int type, uint16_t port) { return testsupport::BoundSocket(type, "0.0.0.0", port); }

class CtlEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netns_.ok()) << netns_.error();
    ASSERT_FALSE(dir_.path().empty());
    // The controller's namespace.
    ASSERT_TRUE(side_.ok());
    std::string side = "ip -n " + side_.name() + " ";
    ShResult made = Sh(
        "ip link add zops0 address 02:5a:72:6e:75:01 type veth peer name zops1"
        " && ip addr add 10.77.0.1/24 dev zops0 && ip link set zops0 up"
        " && ip link set zops1 netns " + side_.name() +
        " && " + side + "addr add 10.77.0.2/24 dev zops1 && " + side + "link set zops1 up"
        " && " + side + "link set lo up && " + side + "route add default via 10.77.0.1");
    ASSERT_EQ(made.status, 0) << made.output;
    side_.Write("hosts", "10.77.0.1 companion.test\nfd00::77 six.test\n");
    side_.Write("resolv.conf", "nameserver 10.77.0.1\noptions timeout:5 attempts:2\n");
  }

  // Runs zarnu-ctl at the controller's end, or here beside the service.
  CtlRun Ctl(const std::string& args, bool beside_service = false) {
    std::string err_path = dir_.path() + "/ctl.err";
    std::string prefix = beside_service ? "" : "ip netns exec " + side_.name() + " ";
    Clock::time_point start = Clock::now();
    ShResult run = Sh(prefix + ZARNU_CTL_BINARY + " " + args + " 2>" + err_path);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return {run.status, run.output, testsupport::ReadFile(err_path), took};
  }

  // The service, with fake systemctl and loginctl that record their arguments.
  void StartService() {
    std::string calls = dir_.path() + "/calls";
    testsupport::WriteScript(dir_.path() + "/systemctl", "#!/bin/sh\necho \"systemctl $*\" >> " + calls + "\n");
    testsupport::WriteScript(dir_.path() + "/loginctl", "#!/bin/sh\necho \"loginctl $*\" >> " + calls + "\n");
    service_ = std::make_unique<ServiceProcess>(ServiceProcess::ServiceArgv(),
                                                std::vector<std::string>{"PATH=" + dir_.path(),
                                                                         "DBUS_SESSION_BUS_ADDRESS="});
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(service_->WaitForOutput("\"UDP server listening\"")) << service_->Output();
    ASSERT_TRUE(service_->WaitForOutput("\"TCP server listening\"")) << service_->Output();
  }

  // Waits (bounded) until the fakes have recorded `line`.
  bool WaitForCall(const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      if (testsupport::ReadFile(dir_.path() + "/calls").find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testsupport::ScopedNetns netns_;
  testsupport::TempDir dir_;
  NamedNetns side_;
  std::unique_ptr<ServiceProcess> service_;
};

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(CtlEndToEndTest, QueryPrintsTheIdentityLabelledOrAsJson) {
  StartService();
  const std::string labelled = "Host name:   " + HostName() + "\nMAC address: " + kServiceMacUpper +
                               "\nIP address:  10.77.0.1\nSubnet mask: 255.255.255.0\n";
  const std::string json = "{\"Address\":\"10.77.0.1\",\"DeviceName\":\"" + HostName() +
                           "\",\"MacAddress\":\"" + kServiceMacUpper +
                           "\",\"IpAddress\":\"10.77.0.1\",\"SubnetMask\":\"255.255.255.0\"}\n";
  const std::pair<std::string, std::string> cases[] = {
      {"query 10.77.0.1", labelled},
      {"query --json 10.77.0.1 --port 20388", json},
      {"query companion.test", labelled},  // from the namespace's hosts file
      {"query --json -- companion.test", json},
  };
  for (const auto& [args, out] : cases) {
    CtlRun run = Ctl(args);
    EXPECT_EQ(run.status, 0) << args << ": " << run.err;
    EXPECT_EQ(run.out, out) << args;
    EXPECT_EQ(run.err, "") << args;
  }
  EXPECT_TRUE(service_->WaitForCount("\"TCP message: device meta data request\"", 4));
}

struct PowerCase {
  const char* verb;
  const char* mac;  // the forms a user may type
  int code;
  const char* call;  // what the service must run
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.verb << " " << c.mac; }

class CtlPowerTest : public CtlEndToEndTest, public testing::WithParamInterface<PowerCase> {};

TEST_P(CtlPowerTest, BroadcastCommandRunsTheRightProgram) {
  const PowerCase& c = GetParam();
  StartService();
  CtlRun run = Ctl(std::string(c.verb) + " " + c.mac);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("sent ") + c.verb + " for " + c.mac + " to 255.255.255.255:20388\n");
  EXPECT_TRUE(service_->WaitForOutput("msg=\"UDP message: executing power command\" command=" +
                                      std::to_string(c.code)))
      << service_->Output();
  EXPECT_TRUE(WaitForCall(c.call)) << testsupport::ReadFile(dir_.path() + "/calls");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CtlPowerTest,
    testing::Values(PowerCase{"shutdown", "02-5A-72-6E-75-01", 0, "systemctl poweroff -i"},
                    PowerCase{"reboot", "02:5a:72:6e:75:01", 1, "systemctl reboot -i"},
                    PowerCase{"sleep", "02:5A:72:6E:75:01", 2, "systemctl suspend -i"},
                    PowerCase{"lock", "02-5a:72-6E:75-01", 3, "loginctl lock-sessions"}),
    [](const testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.verb); });

TEST_F(CtlEndToEndTest, PowerDatagramIsTheControllersJson) {
  os::OwnFd capture = BoundSocket(SOCK_DGRAM, 20399);
  ASSERT_TRUE(capture.valid());
  struct Case {
    std::string args;
    std::string payload;
  };
  const Case cases[] = {
      {"lock AA-BB-CC-DD-EE-FF --port 20399", "{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":3}"},
      {"shutdown aa:bb:cc:dd:ee:ff --to 10.77.0.1 --port 20399",
       "{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":0}"},
      {"sleep aa:bb:cc:dd:ee:ff --to 10.77.0.255 --port=20399",
       "{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":2}"},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args);
    EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
    EXPECT_EQ(ReceiveDatagram(capture.get()), c.payload) << c.args;
  }
}

TEST_F(CtlEndToEndTest, MalformedMacIsRejectedBeforeAnythingIsSent) {
  os::OwnFd capture = BoundSocket(SOCK_DGRAM, 20399);
  ASSERT_TRUE(capture.valid());
  CtlRun bad = Ctl("lock 02:5a:72:6e:75 --port 20399");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("zarnu-ctl: invalid MAC address \"02:5a:72:6e:75\""), std::string::npos) << bad.err;
  // Datagrams on one path keep their order: if the bad command had sent
  // anything, it would arrive before this one.
  CtlRun good = Ctl("reboot 02:5a:72:6e:75:01 --port 20399");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(ReceiveDatagram(capture.get()), "{\"MacAddress\":\"02:5a:72:6e:75:01\",\"Command\":1}");
}

// Every numeric form but dotted decimal would reach another machine than the
// one the user reads (012.77.0.1 is 10.77.0.1): refused, nothing sent.
TEST_F(CtlEndToEndTest, AddressesAreDottedDecimalOrNamesAndNothingElseIsSent) {
  os::OwnFd capture = BoundSocket(SOCK_DGRAM, 20399);
  os::OwnFd listener = BoundSocket(SOCK_STREAM, 20399);
  ASSERT_TRUE(capture.valid() && listener.valid());
  const std::pair<std::string, std::string> cases[] = {
      {"lock 02:5a:72:6e:75:01 --to 012.77.0.1", "012.77.0.1"},
      {"wake 02:5a:72:6e:75:01 --to 10.77.1", "10.77.1"},
      {"sleep 02:5a:72:6e:75:01 --to=0x0a4d0001", "0x0a4d0001"},
      {"shutdown 02:5a:72:6e:75:01 --to 172818433", "172818433"},
      {"query 012.77.0.1", "012.77.0.1"},
      {"query 10.77.0.01", "10.77.0.01"},
  };
  for (const auto& [args, address] : cases) {
    CtlRun run = Ctl(args + " --port 20399");
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_EQ(run.err, "zarnu-ctl: invalid address \"" + address +
                           "\": want dotted decimal like 10.77.0.20 (four numbers from 0 to 255, no leading "
                           "zeros) or a host name\n");
  }
  // Datagrams on one path keep their order: had a refused one gone out, it
  // would arrive first. No connection waits either.
  CtlRun good = Ctl("reboot 02:5a:72:6e:75:01 --to 10.77.0.1 --port 20399");
  EXPECT_EQ(good.out, "sent reboot for 02:5a:72:6e:75:01 to 10.77.0.1:20399\n");
  EXPECT_EQ(ReceiveDatagram(capture.get()), "{\"MacAddress\":\"02:5a:72:6e:75:01\",\"Command\":1}");
  pollfd waiting{listener.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0);
}

// The name server takes the questions and never answers: the resolver
// alone would wait 2 x 5 s. The query's --timeout bounds it, a power
// command's resolution has 5 s.
TEST_F(CtlEndToEndTest, NamesResolveWithinTheTimeLimit) {
  os::OwnFd name_server = BoundSocket(SOCK_DGRAM, 53);
  os::OwnFd capture = BoundSocket(SOCK_DGRAM, 20399);
  ASSERT_TRUE(name_server.valid() && capture.valid());
  struct Case {
    std::string args;
    std::string err;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {"query silent.test --timeout 300", "zarnu-ctl: resolve silent.test: no answer within 300 ms\n",
       std::chrono::milliseconds(300)},
      {"query silent.test --timeout=1000 --port 20399", "zarnu-ctl: resolve silent.test: no answer within 1 s\n",
       std::chrono::milliseconds(1000)},
      {"lock 02:5a:72:6e:75:01 --to silent.test", "zarnu-ctl: resolve silent.test: no answer within 5 s\n",
       std::chrono::milliseconds(5000)},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
    // Generous, the machine being shared; still well short of the 10 s the
    // resolver would take.
    EXPECT_LT(run.took, c.bound + std::chrono::milliseconds(2500)) << c.args;
  }
  EXPECT_NE(ReceiveDatagram(name_server.get(), std::chrono::milliseconds(0)), "") << "the name server was asked";
  // A name that resolves names the address it stood for.
  CtlRun named = Ctl("lock 02:5a:72:6e:75:01 --to companion.test --port 20399");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "sent lock for 02:5a:72:6e:75:01 to 10.77.0.1:20399 (companion.test)\n");
  EXPECT_EQ(ReceiveDatagram(capture.get()), "{\"MacAddress\":\"02:5a:72:6e:75:01\",\"Command\":3}");
}

// A peer on the port that answers each connection with the next of
// `answers`, after reading the query; bounded, it ends by itself.
class OddPeer {
 public:
  explicit OddPeer(std::vector<std::string> answers)
      : listener_(BoundSocket(SOCK_STREAM, 20399)), thread_([this, answers] { Serve(answers); }) {}
  ~OddPeer() { thread_.join(); }

 private:
  void Serve(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20000) != 1) return;
      os::OwnFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      pollfd query{conn.get(), POLLIN, 0};
      char buffer[64];
      if (::poll(&query, 1, 5000) != 1 || ::recv(conn.get(), buffer, sizeof buffer, 0) <= 0) continue;
      testsupport::SendAll(conn.get(), answer);
    }
  }

  os::OwnFd listener_;
  std::thread thread_;
};

TEST_F(CtlEndToEndTest, QueryTrustsOnlyAnIdentityAndEscapesIt) {
  const std::string hostile =
      "{\"DeviceName\":\"\\u009b31m\\u202eevil\\nx\\\\\",\"MacAddress\":\"\\u2066m\\u200f\","
      "\"IpAddress\":\"i\\u0007\\u00a0\",\"SubnetMask\":\"\xff\xc3\"}";
  const std::string peer = "zarnu-ctl: 10.77.0.1:20399: not a companion: ";
  struct Case {
    std::string answer;
    std::string option;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"{}", "", 1, "", peer + "no text field \"DeviceName\"\n"},
      {"null", "", 1, "", peer + "no text field \"DeviceName\"\n"},
      {"[\"pc\"]", "--json", 1, "", peer + "json: cannot unmarshal array into value of type InterfaceMetaData\n"},
      {R"({"DeviceName":"pc","MacAddress":"m","IpAddress":"i"})", "", 1, "",
       peer + "no text field \"SubnetMask\"\n"},
      {R"({"DeviceName":7,"MacAddress":"m","IpAddress":"i","SubnetMask":"s"})", "", 1, "",
       peer + "json: cannot unmarshal number into field InterfaceMetaData.DeviceName of type string\n"},
      {"SSH-2.0-OpenSSH_9.2\r\n", "", 1, "", peer + "invalid character 'S' looking for beginning of value\n"},
      {hostile, "", 0,
       "Host name:   \\u009b31m\\u202eevil\\x0ax\\\\\nMAC address: \\u2066m\\u200f\n"
       "IP address:  i\\x07\\u00a0\nSubnet mask: \\ufffd\\ufffd\n",
       ""},
      {hostile, "--json", 0,
       "{\"Address\":\"10.77.0.1\",\"DeviceName\":\"\xc2\x9b" "31m\xe2\x80\xae" "evil\\nx\\\\\",\"MacAddress\":"
       "\"\xe2\x81\xa6m\xe2\x80\x8f\",\"IpAddress\":\"i\\u0007\xc2\xa0\",\"SubnetMask\":\"\xef\xbf\xbd\xef\xbf\xbd\"}\n",
       ""},
  };
  std::vector<std::string> answers;
  for (const Case& c : cases) answers.push_back(c.answer);
  OddPeer odd(answers);
  for (const Case& c : cases) {
    CtlRun run = Ctl("query 10.77.0.1 --port 20399 " + c.option);
    EXPECT_EQ(run.status, c.status) << c.answer;
    EXPECT_EQ(run.out, c.out) << c.answer;
    EXPECT_EQ(run.err, c.err) << c.answer;
  }
}

TEST_F(CtlEndToEndTest, NetworkFailuresAreClearAndNonZero) {
  struct Case {
    std::string args;
    bool beside_service;  // the service's side has no default route
    std::string err;
  };
  const Case cases[] = {
      {"query 10.77.0.1 --port 20390", false, "zarnu-ctl: connect 10.77.0.1:20390: connection refused\n"},
      {"query 192.0.2.1", true, "zarnu-ctl: connect 192.0.2.1:20388: network is unreachable\n"},
      {"lock 02:5a:72:6e:75:01", true,
       "zarnu-ctl: send to 255.255.255.255:20388: network is unreachable (no route for the broadcast; name the "
       "machine's address or its network's broadcast address with --to)\n"},
      {"wake 02:5a:72:6e:75:01", true,
       "zarnu-ctl: send to 255.255.255.255:9: network is unreachable (no route for the broadcast; name the "
       "machine's address or its network's broadcast address with --to)\n"},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args, c.beside_service);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
  // A name of the hosts file with an IPv6 address alone; the name server
  // is not there, so the resolver gives up at once.
  for (const char* args : {"query six.test", "lock 02:5a:72:6e:75:01 --to six.test"}) {
    CtlRun six = Ctl(args);
    EXPECT_EQ(six.status, 1) << args;
    EXPECT_EQ(six.err, "zarnu-ctl: resolve six.test: IPv4 only: the name has IPv6 addresses alone\n") << args;
  }
  CtlRun literal = Ctl("query fd00::77");
  EXPECT_EQ(literal.status, 2);
  EXPECT_EQ(literal.err.rfind("zarnu-ctl: invalid address \"fd00::77\": IPv4 only: ", 0), 0u) << literal.err;
  CtlRun unknown = Ctl("query zops-no-such-host.invalid", true);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("zarnu-ctl: resolve zops-no-such-host.invalid: ", 0), 0u) << unknown.err;
}

TEST_F(CtlEndToEndTest, QueryGivesUpOnASilentPeer) {
  // Accepted by the kernel, never answered: the connection completes, the
  // answer never comes.
  os::OwnFd silent = BoundSocket(SOCK_STREAM, 20391);
  ASSERT_TRUE(silent.valid());
  const std::pair<std::string, std::string> cases[] = {{"", "5 s"}, {" --timeout 300", "300 ms"}};
  for (const auto& [option, span] : cases) {
    CtlRun run = Ctl("query 10.77.0.1 --port 20391" + option);
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "zarnu-ctl: read from 10.77.0.1:20391: no answer within " + span + "\n");
  }
}

// The magic packet for aa:bb:cc:dd:ee:ff.
std::string MagicPacketFor(const std::string& mac) {
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet += mac;
  return packet;
}

std::string MagicPacket() { return MagicPacketFor("\xaa\xbb\xcc\xdd\xee\xff"); }

// A sleeping machine answers no ARP, so a packet for its own address may
// never leave: the tool says so, and names the broadcasts that work.
TEST_F(CtlEndToEndTest, WakeSendsTheMagicPacketForEachMacForm) {
  os::OwnFd port9 = BoundSocket(SOCK_DGRAM, 9);
  os::OwnFd port7 = BoundSocket(SOCK_DGRAM, 7);
  ASSERT_TRUE(port9.valid() && port7.valid());
  const std::string one_machine =
      "zarnu-ctl: warning: 10.77.0.1 is one machine on this link, and a sleeping machine answers no ARP: the "
      "packet left only if this machine still knew its hardware address; a broadcast always leaves: --to "
      "10.77.0.255 or 255.255.255.255\n";
  struct Case {
    std::string args;
    int receiver;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"wake AA-BB-CC-DD-EE-FF", port9.get(), "sent wake-up for AA-BB-CC-DD-EE-FF to 255.255.255.255:9\n", ""},
      {"wake aa:bb:cc:dd:ee:ff --to 10.77.0.255", port9.get(),
       "sent wake-up for aa:bb:cc:dd:ee:ff to 10.77.0.255:9\n", ""},
      {"wake aA-bB:Cc-dd:EE-ff --to=10.77.0.1 --port 7", port7.get(),
       "sent wake-up for aA-bB:Cc-dd:EE-ff to 10.77.0.1:7\n", one_machine},
      {"wake aa:bb:cc:dd:ee:ff --to companion.test", port9.get(),
       "sent wake-up for aa:bb:cc:dd:ee:ff to 10.77.0.1:9 (companion.test)\n", one_machine},
      // Through a router: whether it reaches a broadcast there is the far network's business.
      {"wake aa:bb:cc:dd:ee:ff --to 192.0.2.255", -1, "sent wake-up for aa:bb:cc:dd:ee:ff to 192.0.2.255:9\n", ""},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args);
    EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err) << c.args;
    if (c.receiver < 0) continue;
    std::string got = ReceiveDatagram(c.receiver);
    EXPECT_EQ(got.size(), 102u) << c.args;
    EXPECT_EQ(got, MagicPacket()) << c.args;
  }
}

TEST_F(CtlEndToEndTest, WakeWithAMalformedMacSendsNothing) {
  os::OwnFd port9 = BoundSocket(SOCK_DGRAM, 9);
  ASSERT_TRUE(port9.valid());
  for (const char* mac : {"aa:bb:cc:dd:ee", "aabbccddeeff", "aa:bb:cc:dd:ee:fg", "aa.bb.cc.dd.ee.ff"}) {
    CtlRun bad = Ctl(std::string("wake ") + mac);
    EXPECT_EQ(bad.status, 2) << mac;
    EXPECT_EQ(bad.out, "") << mac;
    EXPECT_EQ(bad.err.rfind(std::string("zarnu-ctl: invalid MAC address \"") + mac + "\"", 0), 0u) << bad.err;
  }
  // Datagrams on one path keep their order: had a bad one sent anything, it
  // would arrive first.
  CtlRun good = Ctl("wake aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(ReceiveDatagram(port9.get()), MagicPacket());
}

// wake --wait: the packet again about once a second until the companion
// answers with the MAC. Here the service starts once two packets have come,
// as a machine would once its card had heard one.
TEST_F(CtlEndToEndTest, WakeWaitsUntilTheCompanionAnswersWithItsMac) {
  os::OwnFd port9 = BoundSocket(SOCK_DGRAM, 9);
  ASSERT_TRUE(port9.valid());
  CtlRun run;
  std::thread ctl([&] { run = Ctl("wake 02-5a-72-6e-75-01 --wait 10.77.0.1 --timeout 60"); });
  EXPECT_EQ(ReceiveDatagram(port9.get()), MagicPacketFor("\x02\x5a\x72\x6e\x75\x01"));
  EXPECT_EQ(ReceiveDatagram(port9.get()), MagicPacketFor("\x02\x5a\x72\x6e\x75\x01"));
  StartService();
  ctl.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("waking 02-5a-72-6e-75-01 (packets to 255.255.255.255:9 about once a second), "
                          "waiting for 10.77.0.1 to answer, at most 60.0 s\n"
                          "10.77.0.1 answered as 02-5a-72-6e-75-01 after ",
                          0),
            0u)
      << run.out;
  EXPECT_TRUE(service_->WaitForOutput("\"TCP message: sending device meta data\"")) << service_->Output();
}

TEST_F(CtlEndToEndTest, WakeWaitGivesUpOnAnotherMacOrNoAnswer) {
  CtlRun none = Ctl("wake 02:5a:72:6e:75:01 --wait 10.77.0.1 --timeout 1");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err.rfind("zarnu-ctl: 10.77.0.1 did not answer as 02:5a:72:6e:75:01 within 1.0 s "
                           "(1 packet sent); last: connect 10.77.0.1:20388: ",
                           0),
            0u)
      << none.err;

  StartService();
  // Another machine holds the address: its answer does not end the wait.
  CtlRun other = Ctl("wake aa:bb:cc:dd:ee:ff --to 10.77.0.255 --wait=10.77.0.1 --timeout=2");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, std::string("zarnu-ctl: 10.77.0.1 did not answer as aa:bb:cc:dd:ee:ff within 2.0 s "
                                   "(2 packets sent); it answered as ") +
                           kServiceMacUpper + "\n");
}

TEST(CtlProgramTest, HelpAndVersion) {
  ShResult version = Sh(std::string(ZARNU_CTL_BINARY) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "zarnu-ctl " ZARNU_VERSION "\n");
  ShResult help = Sh(std::string(ZARNU_CTL_BINARY) + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: zarnu-ctl scan [NETWORK]", 0), 0u) << help.output;
  EXPECT_NE(help.output.find("zarnu-ctl wake MAC"), std::string::npos) << help.output;
  ShResult wrong = Sh(std::string(ZARNU_CTL_BINARY) + " wake");
  EXPECT_EQ(wrong.status, 2);
}

// The completion the package installs, asked as bash asks it when the user
// presses Tab at the end of `line`.
TEST(CtlProgramTest, BashCompletionOffersCommandsThenTheirOptions) {
  struct Case {
    std::string line;
    std::string offered;
  };
  const Case cases[] = {
      {"zarnu-ctl ", "scan query wake shutdown reboot sleep lock doctor --help --version"},
      {"zarnu-ctl d", "doctor"},
      {"zarnu-ctl doctor -", "--json -h --help --"},
      {"zarnu-ctl doctor --j", "--json"},
      {"zarnu-ctl s", "scan shutdown sleep"},
      {"zarnu-ctl scan 10.0.0.0/24 --", "--port --timeout --json --help --"},
      {"zarnu-ctl scan 10.0.0.0/24 -", "--port --timeout --json -h --help --"},
      {"zarnu-ctl --json q", "query"},
      {"zarnu-ctl query h --t", "--timeout"},
      {"zarnu-ctl wake AA-BB-CC-DD-EE-FF --", "--to --port --wait --timeout --help --"},
      {"zarnu-ctl wake AA-BB-CC-DD-EE-FF --w", "--wait"},
      {"zarnu-ctl wake AA-BB-CC-DD-EE-FF --wait localhos", "localhost"},
      {"zarnu-ctl wake --wait h AA-BB-CC-DD-EE-FF --t", "--to --timeout"},
      {"zarnu-ctl lock AA-BB-CC-DD-EE-FF --", "--to --port --help --"},
      {"zarnu-ctl scan --timeout ", ""},
      // Options before the command: all of them, then the command after their values.
      {"zarnu-ctl -", "--to --port --timeout --wait --json -h --help --version --"},
      {"zarnu-ctl --to 10.0.0.255 l", "lock"},
      {"zarnu-ctl --to 10.0.0.255 lock AA-BB-CC-DD-EE-FF --p", "--port"},
      // bash splits "--port=20388" into "--port", "=" and "20388".
      {"zarnu-ctl --port = 20388 s", "scan shutdown sleep"},
      {"zarnu-ctl query --timeout = l", ""},
      {"zarnu-ctl query --port = l", ""},
      {"zarnu-ctl query --port=l", ""},
      // After "--" every word is an operand.
      {"zarnu-ctl -- -", ""},
      {"zarnu-ctl -- s", "scan shutdown sleep"},
  };
  for (const Case& c : cases) {
    ShResult run = Sh(
        "bash -c 'source packaging/zarnu-ctl.bash-completion && read -ra COMP_WORDS <<< \"$1\" &&"
        " if [[ $1 == *\" \" ]]; then COMP_WORDS+=(\"\"); fi; COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
        " _zarnu_ctl; echo \"${COMPREPLY[*]}\"' _ '" + c.line + "'");
    EXPECT_EQ(run.status, 0) << c.line << ": " << run.output;
    EXPECT_EQ(run.output, c.offered + "\n") << c.line;
  }
}

}  // namespace
}  // namespace ctl
