// Decode over every installed description against a plain copy of the same
// bytes, and a repeated Load of a cached name.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "terminfo/terminfo.h"

namespace fs = std::filesystem;

namespace {

// Every installed compiled description once.
const std::vector<std::string>& Descriptions() {
  // Filled on the first call only. C++ makes this initialisation thread-safe, and later calls
  // return the same vector, so file reading stays out of the timed loops.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    // Device and inode identify a file, so names that are hard links or symbolic links to one
    // description add it once; stat() follows the links.
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const char* root : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
      // With an error code, a root that does not exist gives an empty range instead of an
      // exception.
      std::error_code ec;
      for (const auto& sub : fs::directory_iterator(root, ec)) {
        if (!sub.is_directory()) continue;
        for (const auto& f : fs::directory_iterator(sub.path(), ec)) {
          struct stat st;
          // The order matters: st is filled only when stat() succeeds, so the insert must come
          // last.
          if (::stat(f.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
              !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
          std::ifstream in(f.path(), std::ios::binary);
          std::stringstream s;
          s << in.rdbuf();
          v.push_back(s.str());
        }
      }
    }
    return v;
  }();
  return all;
}

std::size_t TotalBytes() {
  std::size_t n = 0;
  for (const std::string& d : Descriptions()) n += d.size();
  return n;
}

void SetCounters(benchmark::State& state) {
  const auto& all = Descriptions();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(TotalBytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(all.size()));
  // The flags multiply by the iterations, divide by the time and invert, leaving time per
  // description. With 2000 descriptions and 1 ms per pass, 2000e-9 / 1e-3 = 0.002, inverted 500
  // ns.
  state.counters["ns_per_description"] = benchmark::Counter(
      static_cast<double>(all.size()) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeAll(benchmark::State& state) {
  const auto& all = Descriptions();
  for (auto _ : state) {
    for (const std::string& d : all) {
      auto r = terminfo::Decode(d);
      benchmark::DoNotOptimize(r);
    }
  }
  SetCounters(state);
}
BENCHMARK(BM_DecodeAll);

void BM_CopyAll(benchmark::State& state) {
  const auto& all = Descriptions();
  static char buffer[4096];
  for (auto _ : state) {
    for (const std::string& d : all) {
      std::memcpy(buffer, d.data(), d.size());
      benchmark::DoNotOptimize(buffer);
      // Makes the compiler treat the buffer as read here, so no copy is dropped as a dead store.
      benchmark::ClobberMemory();
    }
  }
  SetCounters(state);
}
BENCHMARK(BM_CopyAll);

void BM_LoadCached(benchmark::State& state) {
  const char* name = "xterm-256color";
  // This untimed call reports a missing entry as an error and leaves the name cached for the loop.
  if (!terminfo::Load(name)) {
    state.SkipWithError("xterm-256color is not installed");
    return;
  }
  for (auto _ : state) {
    auto r = terminfo::Load(name);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LoadCached)->Threads(1)->Threads(4);

// The median over the descriptions of each one's own decode time. Each
// description's time is the best of several batches, which keeps other
// processes' interference out of the figure.
void PrintPerDescriptionMedian() {
  std::vector<double> ns;
  for (const std::string& d : Descriptions()) {
    constexpr int kBatches = 5, kRounds = 40;
    // Larger than any real batch time, so the first batch replaces it.
    double best = 1e300;
    for (int b = 0; b < kBatches; b++) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRounds; i++) {
        auto r = terminfo::Decode(d);
        benchmark::DoNotOptimize(r);
      }
      std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count() / kRounds);
    }
    ns.push_back(best);
  }
  // back() and the indexing below need at least one element.
  if (ns.empty()) return;
  std::sort(ns.begin(), ns.end());
  // The indexes stay in range for any non-zero size: 2000 sorted times use 1000 for the median and
  // 1800 for p90, and a single time uses 0 for both.
  std::printf(
      "per-description decode time over %zu descriptions (%zu bytes): "
      "median %.0f ns, p90 %.0f ns, max %.0f ns\n",
      ns.size(), TotalBytes(), ns[ns.size() / 2], ns[ns.size() * 9 / 10], ns.back());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has removed the flags it knows, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PrintPerDescriptionMedian();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
