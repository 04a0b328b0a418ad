/*
 * Checks the port check from its pure parts to the live reader. Hand-built facts go through
 * JudgePort and are compared with whole findings, so the wording of facts and remedies is pinned
 * as well as the verdicts. The table and cgroup helpers are fed literal text. The last test lets a
 * forked child hold real sockets, runs ReadPort against the kernel's tables and passes the result
 * to JudgePort. Its steps depend on their order: the parent must drop its own copies of the
 * sockets before reading, and must reap the child before expecting the port to be free.
 */
#include "ctl/doctor/port.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/os/fd.h"
#include "internal/testsupport/socket.h"

namespace doctor {
namespace {

// Facts of a bound port whose owner was seen: pid 42, program "nc". The cgroup alone decides
// whether that owner counts as the service or as another program.
PortFacts Held(const std::string& protocol, const std::string& cgroup, const std::string& user = "") {
  PortFacts facts{protocol, 20388, "", true, SocketOwner{42, "nc", cgroup}, user, "active"};
  return facts;
}

TEST(PortTest, JudgesWhoHoldsEachProtocol) {
  const std::string system = "/system.slice/zarnu-companion.service";
  const std::string user = "/user.slice/user-1000.slice/user@1000.service/app.slice/zarnu-companion.service";
  // Not bound and no error, which is what "served by nothing" means. The next two differ from it
  // by one thing each: a bound socket without an owner, and an error that keeps bound=false from
  // being read as a free port.
  PortFacts nothing{"TCP", 20388, "", false, std::nullopt, "", "inactive"};
  PortFacts unseen{"UDP", 20388, "", true, std::nullopt, "", ""};
  PortFacts unreadable{"TCP", 20388, "open /proc/thread-self/net/tcp: permission denied", false,
                       std::nullopt, "", ""};
  struct Case {
    std::vector<PortFacts> facts;
    std::vector<Finding> want;
  } cases[] = {
      {{Held("TCP", system), Held("UDP", system)},
       {{"port", Verdict::kOk, "TCP and UDP 20388 served by zarnu-companion.service (active)", ""}}},
      {{Held("TCP", user, "alice"), Held("UDP", user, "alice")},
       {{"port", Verdict::kOk, "TCP and UDP 20388 served by the user unit zarnu-companion.service of alice",
         ""}}},
      {{Held("TCP", "/user.slice/user-1000.slice/session-2.scope"), Held("UDP", system)},
       {{"port", Verdict::kFail, "TCP 20388 held by another program, nc (pid 42)",
         "stop it (kill 42), then systemctl restart zarnu-companion.service"},
        {"port", Verdict::kOk, "UDP 20388 served by zarnu-companion.service (active)", ""}}},
      {{nothing, unseen},
       {{"port", Verdict::kFail, "TCP 20388 served by nothing (zarnu-companion.service inactive)",
         "systemctl enable --now zarnu-companion.service"},
        {"port", Verdict::kWarn, "UDP 20388 held by a process this user cannot see",
         "run zarnu-ctl doctor as root to tell which"}}},
      {{unreadable},
       {{"port", Verdict::kWarn,
         "TCP 20388 could not be read (open /proc/thread-self/net/tcp: permission denied)",
         "run zarnu-ctl doctor as root to tell"}}},
  };
  for (const Case& c : cases) {
    std::vector<Finding> got = JudgePort(c.facts);
    // Stops the test on a wrong count, as the loop below indexes both vectors by the size of one.
    // The first two cases expect one merged finding for two protocols, the third and fourth one
    // for each in the order given.
    ASSERT_EQ(got.size(), c.want.size()) << c.want[0].fact;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].verdict, c.want[i].verdict) << c.want[i].fact;
      EXPECT_EQ(got[i].fact, c.want[i].fact);
      EXPECT_EQ(got[i].remedy, c.want[i].remedy);
    }
  }
}

TEST(PortTest, SocketTablesGiveListeningTcpAndUnconnectedUdp) {
  const std::string header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
                             "   uid  timeout inode\n";
  // 4FA4 is 20388 in hexadecimal (4*4096 + 15*256 + 10*16 + 4). State 0A is a listening TCP
  // socket, 01 a connected one, 07 an unconnected UDP one. Row 3 has the longer addresses of the
  // IPv6 tables.
  const std::string table =
      header +
      "   0: 00000000:4FA4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
      "   1: 0100007F:4FA4 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 222 1\n"
      "   2: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 333 1\n"
      "   3: 00000000000000000000000000000000:4FA4 00000000000000000000000000000000:0000 07 "
      "00000000:00000000 00:00000000 00000000     0        0 444 2\n"
      "   4: garbage\n";
  // Row 1 is on the port but connected, row 2 listens on 1F90 (8080), and row 3 is not in the
  // listening state, so 111 alone is left.
  EXPECT_EQ(ParseSocketTable(table, 20388, true), (std::vector<uint64_t>{111}));
  // Read as UDP, the same text also gives row 3. Row 0 stays although its state is 0A, since it
  // has no remote address; row 1 has one and is dropped.
  EXPECT_EQ(ParseSocketTable(table, 20388, false), (std::vector<uint64_t>{111, 444}));
  EXPECT_TRUE(ParseSocketTable(table, 9, true).empty());
}

// The unit's name must match as a whole and sit under the right slice: a name that merely ends in
// it, or the same name under machine.slice, is another program.
TEST(PortTest, CgroupsNameTheUnit) {
  struct Case {
    std::string cgroup;
    UnitKind kind;
    uid_t uid;
  } cases[] = {
      {"/system.slice/zarnu-companion.service", UnitKind::kSystemUnit, 0},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/zarnu-companion.service", UnitKind::kUserUnit,
       1000},
      {"/user.slice/user-1001.slice/user@1001.service/zarnu-companion.service", UnitKind::kUserUnit, 1001},
      {"/user.slice/user-1000.slice/session-3.scope", UnitKind::kOther, 0},
      {"/system.slice/other-zarnu-companion.service", UnitKind::kOther, 0},
      {"/machine.slice/zarnu-companion.service", UnitKind::kOther, 0},
      {"", UnitKind::kOther, 0},
  };
  for (const Case& c : cases) {
    // Starts at 0 for each case, so the rows that expect 0 show that uid is left alone unless a
    // user unit was found.
    uid_t uid = 0;
    EXPECT_EQ(ClassifyCgroup(c.cgroup, &uid), c.kind) << c.cgroup;
    EXPECT_EQ(uid, c.uid) << c.cgroup;
  }
  // The version 1 line before it is passed over, and the path ends before the newline.
  EXPECT_EQ(UnifiedCgroup("1:name=systemd:/a\n0::/system.slice/x.service\n"), "/system.slice/x.service");
}

// A child of the test holds a listening TCP socket and a UDP one on the same
// port; the reader must name it, and nothing once it has gone.
TEST(PortTest, ReaderNamesTheProcessHoldingTheSockets) {
  // Port 0 lets the kernel pick a free TCP port. The UDP socket must then take the same number,
  // which another process may already hold, hence the skip.
  os::OwnFd tcp = testsupport::BoundSocket(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_TRUE(tcp.valid());
  uint16_t port = testsupport::LocalPort(tcp.get());
  os::OwnFd udp = testsupport::BoundSocket(SOCK_DGRAM, "127.0.0.1", port);
  if (!udp.valid()) GTEST_SKIP() << "UDP port " << port << " is taken";
  int hold[2];
  // O_CLOEXEC keeps the write end out of programs the reader starts, which could otherwise hold
  // the pipe open after the reset that should end the child.
  ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
  os::OwnFd hold_read(hold[0]), hold_write(hold[1]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    // The child inherited a write end too; while it kept that open, its read would never see end
    // of file and it would not exit.
    hold_write.reset();
    (void)os::RetryOnEintr([&] { return read(hold_read.get(), &byte, 1); });
    // Leaves without running the test program's exit handlers or destructors in the child.
    _exit(0);
  }
  // After the fork both processes hold the same sockets. With the parent's copies closed, the
  // child is the one owner left to find.
  tcp.reset();
  udp.reset();
  hold_read.reset();
  for (bool is_tcp : {true, false}) {
    PortFacts facts = ReadPort(is_tcp, port);
    EXPECT_EQ(facts.error, "");
    EXPECT_TRUE(facts.bound);
    ASSERT_TRUE(facts.owner.has_value());
    EXPECT_EQ(facts.owner->pid, child);
    EXPECT_FALSE(facts.owner->program.empty());
    // The child shares the test's cgroup, which is expected not to be one of the service's units,
    // so JudgePort must report another program.
    EXPECT_EQ(ClassifyCgroup(facts.owner->cgroup, nullptr), UnitKind::kOther);
    std::vector<Finding> found = JudgePort({facts});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].verdict, Verdict::kFail);
    EXPECT_NE(found[0].fact.find("(pid " + std::to_string(child) + ")"), std::string::npos) << found[0].fact;
  }
  // Closes the last write end: the child's read returns 0 and it exits.
  hold_write.reset();
  int status = 0;
  // Once the child is reaped, its descriptors are closed, so the reads below cannot race with its
  // exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(ReadPort(true, port).bound);
  EXPECT_FALSE(ReadPort(false, port).bound);
}

}  // namespace
}  // namespace doctor
