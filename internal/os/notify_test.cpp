#include "internal/os/notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/testsupport/env.h"
#include "internal/testsupport/notify_socket.h"

namespace os {
namespace {

using testsupport::NotifySocket;
using testsupport::ScopedEnv;
using std::chrono::milliseconds;

TEST(NotifyTest, SendsReadyOnceToAPath) {
  NotifySocket manager(NotifySocket::Kind::kPath);
  ASSERT_TRUE(manager.ok());
  ASSERT_EQ(manager.name()[0], '/');
  EXPECT_EQ(NotifyReadyTo(manager.name()).text(), "");
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
}

TEST(NotifyTest, SendsReadyOnceToAnAbstractName) {
  NotifySocket manager(NotifySocket::Kind::kAbstract);
  ASSERT_TRUE(manager.ok());
  ASSERT_EQ(manager.name()[0], '@');
  EXPECT_EQ(NotifyReadyTo(manager.name()).text(), "");
  EXPECT_EQ(manager.Receive(), "READY=1");
  EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
  // The address counts the name exactly: one byte more or less is another
  // socket, which nobody has bound.
  std::string longer = manager.name() + "x";
  EXPECT_EQ(NotifyReadyTo(longer).text(),
            "notify " + longer + ": sendto: connection refused");
  std::string shorter = manager.name().substr(0, manager.name().size() - 1);
  EXPECT_EQ(NotifyReadyTo(shorter).text(),
            "notify " + shorter + ": sendto: connection refused");
  EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
}

TEST(NotifyTest, ReadsTheSocketFromTheEnvironment) {
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  {
    ScopedEnv set("NOTIFY_SOCKET", manager.name().c_str());
    EXPECT_EQ(NotifyReady().text(), "");
    EXPECT_EQ(manager.Receive(), "READY=1");
  }
  // Outside a service manager: nothing is sent and nothing fails.
  {
    ScopedEnv unset("NOTIFY_SOCKET", nullptr);
    EXPECT_TRUE(NotifyReady().ok());
  }
  {
    ScopedEnv empty("NOTIFY_SOCKET", "");
    EXPECT_TRUE(NotifyReady().ok());
  }
  EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
}

TEST(NotifyTest, FailuresAreErrorValues) {
  testsupport::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  EXPECT_EQ(NotifyReadyTo(missing).text(),
            "notify " + missing + ": sendto: no such file or directory");
  EXPECT_EQ(NotifyReadyTo("run/systemd/notify").text(),
            "notify run/systemd/notify: not a socket path or abstract name");
  const std::string too_long = "/" + std::string(108, 'a');
  EXPECT_EQ(NotifyReadyTo(too_long).text(), "notify " + too_long + ": name too long");
  // An abstract name may fill the whole address, having no closing NUL.
  const std::string longest_abstract = "@" + std::string(107, 'a');
  EXPECT_EQ(NotifyReadyTo(longest_abstract).text(),
            "notify " + longest_abstract + ": sendto: connection refused");
}

std::atomic<int> full_calls{0};
void CountFull() { ++full_calls; }

// A manager too busy to read: its queue full of another sender's datagrams.
// No call may block on it; READY=1 goes in once there is room, within the
// wait, and only then.
TEST(NotifyTest, AFullQueueNeverBlocksTheSend) {
  for (milliseconds wait : {milliseconds(0), milliseconds(100)}) {
    NotifySocket manager;
    ASSERT_TRUE(manager.ok());
    size_t queued = manager.Fill();
    ASSERT_GT(queued, 0u);
    full_calls = 0;
    EXPECT_EQ(NotifyReadyTo(manager.name(), wait, CountFull).text(),
              "notify " + manager.name() + ": queue still full after " + std::to_string(wait.count()) + " ms");
    EXPECT_EQ(full_calls, 1);
    for (size_t i = 0; i < queued; ++i) ASSERT_EQ(manager.Receive(milliseconds(0)), "FILL") << i;
    EXPECT_EQ(manager.Receive(milliseconds(0)), std::nullopt);
  }
}

TEST(NotifyTest, ReadyGoesInOnceTheManagerMakesRoom) {
  NotifySocket manager;
  ASSERT_TRUE(manager.ok());
  const std::string name = manager.name();
  size_t queued = manager.Fill();
  ASSERT_GT(queued, 0u);
  std::vector<std::string> received;
  full_calls = 0;
  std::thread reader([&] {
    // Reads only once the sender has found the queue full and waits.
    while (full_calls == 0) std::this_thread::sleep_for(milliseconds(1));
    for (size_t i = 0; i <= queued; ++i) received.push_back(manager.Receive().value_or("(none)"));
  });
  EXPECT_EQ(NotifyReadyTo(name, std::chrono::seconds(20), CountFull).text(), "");
  reader.join();
  EXPECT_EQ(full_calls, 1);
  ASSERT_EQ(received.size(), queued + 1);
  EXPECT_EQ(received.back(), "READY=1");
  EXPECT_EQ(std::count(received.begin(), received.end(), "FILL"), static_cast<ptrdiff_t>(queued));
}

}  // namespace
}  // namespace os
