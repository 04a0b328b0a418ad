#include "internal/os/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace os
