// The whole service: both endpoints together, the road of a lock command from
// datagram to screen saver, and a taken port ending the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/os/fd.h"
#include "internal/testsupport/record.h"
#include "internal/testsupport/socket.h"
#include "internal/testsupport/succeeded.h"
#include "internal/testsupport/test_machine.h"
#include "internal/wire/protocol.h"

namespace server {
namespace {

using testsupport::TestMachine;
using Records = std::vector<std::string>;

// A fake loginctl with one active Wayland session of uid 4242.
constexpr const char* kLoginctl = R"(case "$1" in
  list-sessions) echo '     7 4242 udpuser seat0 tty2' ;;
  show-session) printf 'State=active\nType=wayland\nSeat=seat0\nName=udpuser\nUser=4242\n' ;;
  *) exit 1 ;;
esac)";

std::string QueryDevice() {
  os::OwnFd client = testsupport::ConnectTCP(TestMachine::kAddress, wire::kPort);
  if (!client.valid() || !testsupport::SendAll(client.get(), "{\"Request\":0}")) return "";
  return testsupport::ReadToEnd(client.get()).data;
}

TEST(ServiceE2eTest, LocksTheActiveSessionFromOutsideAnySession) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  machine.WriteFake("loginctl", kLoginctl);
  // The first lock method notes who runs it and with which environment: as
  // root, the session's user with only that user's bus variables.
  const std::string note =
      "{ /usr/bin/id -u; /usr/bin/id -G; /usr/bin/tr '\\0' '\\n' < /proc/$$/environ; }";
  machine.WriteFake("qdbus6", note + " > " + machine.records() + "/qdbus6.seen");
  // Outside any session: the service's own bus variable is empty.
  ASSERT_TRUE(machine.Start({"DBUS_SESSION_BUS_ADDRESS="})) << machine.service().Output();

  EXPECT_EQ(machine.Handle("{\"MacAddress\":\"AA-BB-CC-DD-EE-FF\",\"Command\":3}"),
            (Records{"level=INFO msg=\"UDP message received\" from=" + machine.From(),
                     "level=INFO msg=\"UDP message: executing power command\" command=3",
                     "level=INFO msg=\"Executing lock\"",
                     "level=INFO msg=\"lock: screen locked via direct dbus\" method=kde-qdbus6 "
                     "user=udpuser"}));
  EXPECT_EQ(machine.Recorded("loginctl"),
            "[list-sessions][--no-legend]\n"
            "[show-session][7][-p][State][-p][Type][-p][Seat][-p][Name][-p][User]\n");
  EXPECT_EQ(machine.Recorded("qdbus6"), "[org.kde.screensaver][/ScreenSaver][Lock]\n");
  EXPECT_EQ(machine.Recorded("qdbus6.seen"),
            "4242\n4242\n"
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4242/bus\n"
            "XDG_RUNTIME_DIR=/run/user/4242\n");
  EXPECT_EQ(machine.Recorded("systemctl"), "");
}

TEST(ServiceE2eTest, AnswersDeviceQueriesWhileAPowerActionRuns) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  // systemctl holds the UDP thread until the test lets it go (bounded).
  const std::string release = machine.records() + "/release";
  const std::string wait = "i=0; while [ ! -e " + release +
                           " ] && [ $i -lt 600 ]; do /usr/bin/sleep 0.05; i=$((i+1)); done\n";
  machine.WriteFake("systemctl", "echo started > " + machine.records() + "/started\n" + wait +
                                     "echo finished > " + machine.records() + "/finished");
  ASSERT_TRUE(machine.Start()) << machine.service().Output();

  machine.Send("{\"MacAddress\":\"aa:bb:cc:dd:ee:ff\",\"Command\":0}");
  ASSERT_TRUE(machine.service().WaitForOutput("msg=\"Executing shutdown\"\n"));
  for (int i = 0; i < 400 && machine.Recorded("started").empty(); ++i) ::usleep(50 * 1000);
  ASSERT_EQ(machine.Recorded("started"), "started\n");

  utsname host{};
  ASSERT_TRUE(testsupport::Succeeded(::uname(&host)));
  EXPECT_EQ(QueryDevice(),
            std::string("{\"DeviceName\":\"") + host.nodename +
                "\",\"MacAddress\":\"AA:BB:CC:DD:EE:FF\",\"IpAddress\":\"10.88.0.1\","
                "\"SubnetMask\":\"255.255.255.0\"}");
  // The shutdown is still running: the answer did not wait for it.
  EXPECT_EQ(machine.Recorded("finished"), "");

  os::OwnFd released(::open(release.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ASSERT_TRUE(testsupport::Succeeded(released.get())) << release;
  machine.Handle("null");  // handled only once the shutdown is over
  EXPECT_EQ(machine.Recorded("finished"), "finished\n");
  EXPECT_EQ(machine.Recorded("systemctl"), "[poweroff][-i]\n");
}

TEST(ServiceE2eTest, ATakenUdpPortEndsTheProcessWithStatus1) {
  TestMachine machine;
  ASSERT_EQ(machine.error(), "");
  // Reuse on this side too: the port could then be shared only if the
  // service asked for reuse as well.
  os::OwnFd taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ASSERT_TRUE(testsupport::Succeeded(::setsockopt(taken.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(wire::kPort);
  ASSERT_TRUE(testsupport::Succeeded(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address),
                                            sizeof address)));

  testsupport::ServiceProcess service(testsupport::ServiceProcess::ServiceArgv(),
                                      {"PATH=" + machine.bin()});
  int status = service.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  Records records = testsupport::WithoutTime(service.Lines());
  const std::string failure =
      "level=ERROR msg=\"UDP server error\" "
      "error=\"listen udp4 0.0.0.0:20388: bind: address already in use\"";
  const std::string tcp = "level=INFO msg=\"TCP server listening\" port=20388";
  // The TCP endpoint may have opened before the failure, or in the moment
  // between the failure's record and the end of the process.
  Records expected = {"level=INFO msg=\"Zarnu Companion starting\"", failure};
  if (records.size() == 3) expected.insert(expected.begin() + (records[1] == tcp ? 1 : 2), tcp);
  EXPECT_EQ(records, expected);
}

}  // namespace
}  // namespace server
