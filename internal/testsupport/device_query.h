// Test support: the network a device query test runs in, what the server
// answers there, and the queries it must answer or drop.
//
// Plain functions, owning nothing; AddTestInterface changes the calling
// thread's network namespace, so call it inside a ScopedNetns. Any thread.
#ifndef ZARNU_TESTSUPPORT_DEVICE_QUERY_H_
#define ZARNU_TESTSUPPORT_DEVICE_QUERY_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr char kLoopback[] = "127.0.0.1";

// Adds the primary interface: a veth that is up with a chosen MAC and a /20
// IPv4 address; its peer stays down and bare. Returns "" or what failed.
std::string AddTestInterface();

// The byte-exact answer of a device meta data request in that network.
std::string ExpectedAnswer();

// Only the records of the TCP server, without times.
std::vector<std::string> TcpRecords(const std::string& log);

std::string ReceivedRecord(uint16_t peer_port);

struct QueryCase {
  std::string name;
  std::string query;
  bool answered;
  // The records that follow "TCP connection received", in order.
  std::vector<std::string> records;
};

// Valid, unknown and invalid queries, each sent whole in one write.
std::vector<QueryCase> QueryCases();

// Sends the query from a fresh loopback connection to the service's port
// (wire::kPort) and checks, with gtest
// expectations, what comes back and the connection's records in `log()`,
// which returns the server's whole log so far.
void ExpectServed(const QueryCase& c, const std::function<std::string()>& log);

}  // namespace testsupport

#endif  // ZARNU_TESTSUPPORT_DEVICE_QUERY_H_
