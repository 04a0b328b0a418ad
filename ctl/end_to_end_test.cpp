// zarnu-ctl against the real service. The service runs in the test's own
// network namespace behind a veth whose MAC the test chooses; zarnu-ctl runs
// in a second namespace at the other end of the cable, like a controller on
// the LAN, with a default route so that the limited broadcast goes out.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

constexpr char kServiceMacUpper[] = "02:5A:72:6E:75:01";

struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
};

// On every address of the service's namespace.
os::OwnFd BoundSocket(int type, uint16_t port) { return testsupport::BoundSocket(type, "0.0.0.0", port); }

class CtlEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(netns_.ok()) << netns_.error();
    ASSERT_FALSE(dir_.path().empty());
    // The controller's namespace.
    ASSERT_TRUE(side_.ok()) << side_.error();
    std::string side = "nsenter --net=" + side_.path() + " ";
    ShResult made = Sh(
        "ip link add zops0 address 02:5a:72:6e:75:01 type veth peer name zops1"
        " && ip addr add 10.77.0.1/24 dev zops0 && ip link set zops0 up"
        " && ip link set zops1 netns " + side_.path() +
        " && " + side + "ip addr add 10.77.0.2/24 dev zops1"
        " && " + side + "ip link set zops1 up && " + side + "ip route add default via 10.77.0.1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // Runs zarnu-ctl at the controller's end, or here beside the service.
  CtlRun Ctl(const std::string& args, bool beside_service = false) {
    std::string err_path = dir_.path() + "/ctl.err";
    std::string prefix = beside_service ? "" : "nsenter --net=" + side_.path() + " ";
    ShResult run = Sh(prefix + ZARNU_CTL_BINARY + " " + args + " 2>" + err_path);
    return {run.status, run.output, testsupport::ReadFile(err_path)};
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
  testsupport::HeldNetns side_;
  std::unique_ptr<ServiceProcess> service_;
};

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST_F(CtlEndToEndTest, QueryPrintsTheIdentityLabelledOrAsSent) {
  StartService();
  CtlRun pretty = Ctl("query 10.77.0.1");
  EXPECT_EQ(pretty.status, 0) << pretty.err;
  EXPECT_EQ(pretty.out, "Host name:   " + HostName() + "\nMAC address: " + kServiceMacUpper +
                            "\nIP address:  10.77.0.1\nSubnet mask: 255.255.255.0\n");
  EXPECT_EQ(pretty.err, "");
  CtlRun raw = Ctl("query --json 10.77.0.1 --port 20388");
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, "{\"DeviceName\":\"" + HostName() + "\",\"MacAddress\":\"" + kServiceMacUpper +
                         "\",\"IpAddress\":\"10.77.0.1\",\"SubnetMask\":\"255.255.255.0\"}\n");
  EXPECT_TRUE(service_->WaitForCount("\"TCP message: device meta data request\"", 2));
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

TEST_F(CtlEndToEndTest, NetworkFailuresAreClearAndNonZero) {
  struct Case {
    std::string args;
    bool beside_service;  // the service's side has no default route
    std::string err;
  };
  const Case cases[] = {
      {"query 10.77.0.1 --port 20390", false, "zarnu-ctl: connect 10.77.0.1:20390: connection refused\n"},
      {"query 192.0.2.1", true, "zarnu-ctl: connect 192.0.2.1:20388: network is unreachable\n"},
      {"lock 02:5a:72:6e:75:01", true, "zarnu-ctl: send to 255.255.255.255:20388: network is unreachable\n"},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args, c.beside_service);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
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
std::string MagicPacket() {
  std::string packet(6, '\xff');
  for (int i = 0; i < 16; ++i) packet += "\xaa\xbb\xcc\xdd\xee\xff";
  return packet;
}

TEST_F(CtlEndToEndTest, WakeSendsTheMagicPacketForEachMacForm) {
  os::OwnFd port9 = BoundSocket(SOCK_DGRAM, 9);
  os::OwnFd port7 = BoundSocket(SOCK_DGRAM, 7);
  ASSERT_TRUE(port9.valid() && port7.valid());
  struct Case {
    std::string args;
    int receiver;
    std::string out;
  };
  const Case cases[] = {
      {"wake AA-BB-CC-DD-EE-FF", port9.get(), "sent wake-up for AA-BB-CC-DD-EE-FF to 255.255.255.255:9\n"},
      {"wake aa:bb:cc:dd:ee:ff --to 10.77.0.255", port9.get(),
       "sent wake-up for aa:bb:cc:dd:ee:ff to 10.77.0.255:9\n"},
      {"wake aA-bB:Cc-dd:EE-ff --to=10.77.0.1 --port 7", port7.get(),
       "sent wake-up for aA-bB:Cc-dd:EE-ff to 10.77.0.1:7\n"},
  };
  for (const Case& c : cases) {
    CtlRun run = Ctl(c.args);
    EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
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
      {"zarnu-ctl ", "scan query wake shutdown reboot sleep lock --help --version"},
      {"zarnu-ctl s", "scan shutdown sleep"},
      {"zarnu-ctl scan 10.0.0.0/24 --", "--port --timeout --json --help"},
      {"zarnu-ctl --json q", "query"},
      {"zarnu-ctl query h --t", "--timeout"},
      {"zarnu-ctl wake AA-BB-CC-DD-EE-FF --", "--to --port --help"},
      {"zarnu-ctl lock AA-BB-CC-DD-EE-FF --", "--to --port --help"},
      {"zarnu-ctl scan --timeout ", ""},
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
