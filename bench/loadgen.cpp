// Load generator for the device query server, loopback only: a closed loop
// of --conns queries in flight (see closed_loop.h), optionally with --silent
// connections held open for the whole run.
//
// Prints "ready" after the silent connections and --warmup queries, then
// "result key=value..." after the measured phase, which ends after
// --duration seconds or --queries queries. With --sync=1 it waits for a line
// on standard input after each of the two, so a driver can sample the server
// at those points. Exits 1 when any query failed or got a wrong answer.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "bench/closed_loop.h"
#include "internal/wire/protocol.h"

namespace {

using bench::Clock;
using bench::Stats;

struct Options {
  std::string host = "127.0.0.1";
  int port = wire::kPort;
  int conns = 8;
  int silent = 0;
  double duration = 5;
  long queries = 10000000;
  long warmup = 200;
  std::string expect;
  bool sync = false;
};

double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(fraction * sorted.size());
  return sorted[std::min(rank, sorted.size() - 1)];
}

void PrintResult(Stats& stats, double seconds) {
  std::sort(stats.latencies_us.begin(), stats.latencies_us.end());
  printf("result answered=%ld errors=%ld mismatches=%ld seconds=%.3f qps=%.1f p50_us=%.1f p99_us=%.1f "
         "p999_us=%.1f max_us=%.1f\n",
         stats.answered, stats.errors, stats.mismatches, seconds, stats.answered / seconds,
         Percentile(stats.latencies_us, 0.50), Percentile(stats.latencies_us, 0.99),
         Percentile(stats.latencies_us, 0.999), stats.latencies_us.empty() ? 0 : stats.latencies_us.back());
  fflush(stdout);
}

void WaitForDriver(const Options& options) {
  std::string line;
  if (options.sync) std::getline(std::cin, line);
}

bool ParseOption(Options& options, const std::string& arg) {
  size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
  std::string key = arg.substr(2, eq - 2);
  const char* value = arg.c_str() + eq + 1;
  if (key == "host") options.host = value;
  else if (key == "port") options.port = atoi(value);
  else if (key == "conns") options.conns = atoi(value);
  else if (key == "silent") options.silent = atoi(value);
  else if (key == "duration") options.duration = atof(value);
  else if (key == "queries") options.queries = atol(value);
  else if (key == "warmup") options.warmup = atol(value);
  else if (key == "expect") options.expect = value;
  else if (key == "sync") options.sync = atoi(value) != 0;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    if (!ParseOption(options, argv[i])) {
      fprintf(stderr,
              "usage: %s [--host=127.0.0.1] [--port=20388] [--conns=8] [--silent=0] [--duration=5]\n"
              "          [--queries=N] [--warmup=200] [--expect=ANSWER] [--sync=1]\n",
              argv[0]);
      return 2;
    }
  }
  if (options.host.rfind("127.", 0) != 0 || options.conns < 1 || options.duration > 600) {
    fprintf(stderr, "loopback only, at least one connection, at most 600 s\n");
    return 2;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(options.port);
  inet_pton(AF_INET, options.host.c_str(), &target.sin_addr);
  bench::ClosedLoop loop(target, options.conns, options.expect);
  if (!loop.OpenSilent(options.silent)) {
    fprintf(stderr, "could not open %d silent connections\n", options.silent);
    return 1;
  }
  Stats warm = loop.Run(options.warmup, Clock::now() + std::chrono::seconds(30));
  printf("ready silent=%d warmup=%ld errors=%ld\n", options.silent, warm.answered, warm.errors);
  fflush(stdout);
  WaitForDriver(options);

  auto start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
  Stats stats = loop.Run(options.queries, deadline);
  std::chrono::duration<double> seconds = Clock::now() - start;
  PrintResult(stats, seconds.count());
  WaitForDriver(options);
  bool clean = warm.errors + warm.mismatches + stats.errors + stats.mismatches == 0 && stats.answered > 0;
  return clean ? 0 : 1;
}
