#include "internal/server/tcp_conn.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "internal/logging/logger.h"
#include "internal/network/interfaces.h"
#include "internal/server/tcp_socket.h"
#include "internal/wire/records.h"

namespace server {

namespace {

// A query is a few bytes; whatever one read returns is taken as all of it.
constexpr size_t kBufferSize = 1024;

// The JSON answer for a query, or empty when the connection gets nothing.
std::string AnswerQuery(std::string_view query, network::NetlinkSocket& netlink) {
  wire::networkRequest req;
  base::Error invalid = wire::DecodeNetworkRequest(query, req);
  if (!invalid.ok()) {
    logging::Info("TCP message: not a valid Zarnu request", {{"error", invalid}});
    return "";
  }
  if (req.Request != wire::requestTypeDeviceMetaData) {
    logging::Info("TCP message: unknown request type", {{"request", req.Request}});
    return "";
  }
  logging::Info("TCP message: device meta data request");
  base::Result<network::InterfaceMetaData> adapter = network::GetDefaultAdapter(netlink);
  if (!adapter.ok()) {
    logging::Error("TCP message: failed to get network adapter info", {{"error", adapter.error()}});
    return "";
  }
  // Encoding texts cannot fail, so there is no encoding error to report.
  std::string response = wire::EncodeInterfaceMetaData(adapter.value());
  logging::Info("TCP message: sending device meta data", {{"response", response}});
  return response;
}

}  // namespace

bool handleTCPConn(TCPConn& conn, network::NetlinkSocket& netlink) {
  char buffer[kBufferSize];
  ssize_t n = os::RetryOnEintr([&] { return ::read(conn.fd.get(), buffer, sizeof buffer); });
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n < 0) {
    logging::Error("TCP read error", {{"error", ReadError(conn.fd.get(), conn.peer, "read", errno)}});
  } else {
    std::string response = AnswerQuery(std::string_view(buffer, static_cast<size_t>(n)), netlink);
    // The records of a query come before its answer and its close.
    logging::FlushBatch();
    // A fresh socket's send buffer takes the whole small answer at once. A
    // peer that has gone makes this fail like any write; MSG_NOSIGNAL keeps
    // that from raising SIGPIPE.
    if (!response.empty()) {
      (void)os::RetryOnEintr(
          [&] { return ::send(conn.fd.get(), response.data(), response.size(), MSG_NOSIGNAL); });
    }
  }
  logging::FlushBatch();
  conn.fd.reset();
  return true;
}

}  // namespace server
