// Microbenchmarks of the work done per query and per datagram.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>

#include <string>

#include "internal/json/json.h"
#include "internal/logging/logger.h"
#include "internal/network/interfaces.h"
#include "internal/os/fd.h"
#include "internal/wire/records.h"

namespace {

// Holds the same four fields that BM_EncodeAnswer encodes, already as one JSON text.
constexpr char kAnswer[] =
    R"({"DeviceName":"workstation","MacAddress":"02:00:00:B0:00:01","IpAddress":"192.0.2.10","SubnetMask":"255.255.255.0"})";

sockaddr_in Peer() {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(51234);
  inet_pton(AF_INET, "192.168.1.40", &peer.sin_addr);
  return peer;
}

// The time is read once, before the loop, so this measures formatting without the clock;
// BM_LogRecordToDevNull covers the full call.
void BM_FormatConnectionRecord(benchmark::State& state) {
  sockaddr_in peer = Peer();
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string out;
  for (auto _ : state) {
    // clear() normally keeps the buffer, so after the first pass the string no longer has to grow.
    out.clear();
    logging::FormatRecord(out, now, logging::Level::kInfo, "TCP connection received", {{"from", peer}});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatConnectionRecord);

// The longest record of a query: the answer, quoted with its quotes escaped.
void BM_FormatAnswerRecord(benchmark::State& state) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string out;
  for (auto _ : state) {
    out.clear();
    logging::FormatRecord(out, now, logging::Level::kInfo, "TCP message: sending device meta data",
                          {{"response", kAnswer}});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatAnswerRecord);

// The whole logging call: clock, local time, format, lock and write.
void BM_LogRecordToDevNull(benchmark::State& state) {
  // The descriptor is lent through get() and stays owned here, so null has to live as long as the
  // loop logs. /dev/null takes the writes without disk or terminal cost.
  os::OwnFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  logging::InstallDefault(null.get());
  sockaddr_in peer = Peer();
  for (auto _ : state) logging::Info("TCP connection received", {{"from", peer}});
}
BENCHMARK(BM_LogRecordToDevNull);

void BM_DecodeQuery(benchmark::State& state) {
  for (auto _ : state) {
    wire::networkRequest request{-1};
    base::Error error = wire::DecodeNetworkRequest(R"({"Request":0})", request);
    benchmark::DoNotOptimize(error.ok());
    benchmark::DoNotOptimize(request.Request);
  }
}
BENCHMARK(BM_DecodeQuery);

void BM_DecodeDatagram(benchmark::State& state) {
  for (auto _ : state) {
    wire::powerCommandRequest request;
    base::Error error =
        wire::DecodePowerCommandRequest(R"({"MacAddress":"AA-BB-CC-DD-EE-FF","Command":3})", request);
    benchmark::DoNotOptimize(error.ok());
    benchmark::DoNotOptimize(request.MacAddress.data());
  }
}
BENCHMARK(BM_DecodeDatagram);

// Reuses one output string, unlike the decode benchmarks, whose targets are new on each pass.
void BM_EncodeAnswer(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::Encode(out, {{"DeviceName", "workstation"},
                       {"MacAddress", "02:00:00:B0:00:01"},
                       {"IpAddress", "192.0.2.10"},
                       {"SubnetMask", "255.255.255.0"}});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EncodeAnswer);

// Has no fixed input: the figure depends on the interfaces of the machine, and a failed lookup is
// timed like a successful one.
void BM_GetDefaultAdapter(benchmark::State& state) {
  for (auto _ : state) {
    auto adapter = network::GetDefaultAdapter();
    benchmark::DoNotOptimize(adapter.ok());
  }
}
BENCHMARK(BM_GetDefaultAdapter);

// Releasing the returned list is part of each timed pass.
void BM_GetAllMacAddresses(benchmark::State& state) {
  for (auto _ : state) {
    auto macs = network::GetAllMacAddresses();
    benchmark::DoNotOptimize(macs.data());
  }
}
BENCHMARK(BM_GetAllMacAddresses);

}  // namespace

BENCHMARK_MAIN();
