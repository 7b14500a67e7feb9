// The benchmarks' interleaved rounds: a peer and ours registered in that
// order run peer, ours, peer, ours; the ratio each of our rows reports is
// ours over the peer's median of all rounds (not of the rounds before it),
// so the median row's ratio is the ratio of the two medians.
#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PeerMedian.h"

namespace orrery::bench {
namespace {

// The peer's figures by round have their median (20) only after the last
// round; ours are 30, 30, 50 (median 30).
constexpr double kPeerFigures[] = {10.0, 40.0, 20.0};
constexpr double kOurFigures[] = {30.0, 30.0, 50.0};
constexpr int kRounds = 3;

class KeepingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override { reported.insert(reported.end(), runs.begin(), runs.end()); }
  std::vector<Run> reported;
};

struct Outcome {
  std::vector<std::string> calls;
  std::vector<std::string> order;
  std::vector<benchmark::BenchmarkReporter::Run> reported;
  int status = -1;
};

const Outcome& RunPair() {
  static const Outcome outcome = [] {
    Outcome o;
    static PeerFigures peer;
    static int peerRuns = 0;
    static int ourRuns = 0;
    static std::vector<std::string>* calls = nullptr;
    calls = &o.calls;
    benchmark::RegisterBenchmark("Interleaving/Peer", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      calls->push_back("peer");
      peer.Add(kPeerFigures[peerRuns++ % kRounds], state.iterations());
    })->Iterations(1);
    benchmark::RegisterBenchmark("Interleaving/Ours", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      calls->push_back("ours");
      const double ours = kOurFigures[ourRuns++ % kRounds];
      state.counters["figure"] = ours;
      state.counters["x_peer"] = peer.RatioOf(ours);
      SetLateCounter(state, "peer_median", [] { return peer.Median(); });
    })->Iterations(1);
    char program[] = "interleaving";
    char filter[] = "--benchmark_filter=^Interleaving/";
    char repetitions[] = "--benchmark_repetitions=3";
    char* argv[] = {program, filter, repetitions, nullptr};
    KeepingReporter reporter;
    o.status = RunInterleaved(3, argv, kDefaultRounds, &reporter, &o.order);
    o.reported = reporter.reported;
    benchmark::ClearRegisteredBenchmarks();
    return o;
  }();
  return outcome;
}

const benchmark::BenchmarkReporter::Run* Find(const Outcome& o, const std::string& name) {
  for (const auto& run : o.reported)
    if (run.benchmark_name() == name) return &run;
  return nullptr;
}

TEST(InterleavedRounds, RunsPeerAndOursAlternately) {
  const Outcome& o = RunPair();
  ASSERT_EQ(o.status, 0);
  const std::vector<std::string> calls = {"peer", "ours", "peer", "ours", "peer", "ours"};
  EXPECT_EQ(o.calls, calls);
  const std::vector<std::string> order = {"Interleaving/Peer/iterations:1", "Interleaving/Ours/iterations:1",
                                          "Interleaving/Peer/iterations:1", "Interleaving/Ours/iterations:1",
                                          "Interleaving/Peer/iterations:1", "Interleaving/Ours/iterations:1"};
  EXPECT_EQ(o.order, order);
}

TEST(InterleavedRounds, ReportsEachRoundAsARepetitionWithItsAggregates) {
  const Outcome& o = RunPair();
  std::vector<int64_t> indices;
  for (const auto& run : o.reported) {
    if (run.benchmark_name() != "Interleaving/Ours/iterations:1") continue;
    EXPECT_EQ(run.repetitions, kRounds);
    indices.push_back(run.repetition_index);
  }
  EXPECT_EQ(indices, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_NE(Find(o, "Interleaving/Ours/iterations:1_mean"), nullptr);
  EXPECT_NE(Find(o, "Interleaving/Ours/iterations:1_median"), nullptr);
  EXPECT_NE(Find(o, "Interleaving/Peer/iterations:1_median"), nullptr);
}

TEST(InterleavedRounds, EachRatioIsOverThePeersMedianOfAllRounds) {
  const Outcome& o = RunPair();
  std::vector<double> ratios;
  std::vector<double> medians;
  for (const auto& run : o.reported) {
    if (run.benchmark_name() != "Interleaving/Ours/iterations:1") continue;
    ratios.push_back(run.counters.at("x_peer").value);
    medians.push_back(run.counters.at("peer_median").value);
  }
  // During the rounds they were 30/10, 30/25 and 50/20.
  EXPECT_EQ(ratios, (std::vector<double>{1.5, 1.5, 2.5}));
  EXPECT_EQ(medians, (std::vector<double>{20.0, 20.0, 20.0}));
  // The figure is not a ratio and keeps its value.
  EXPECT_EQ(Find(o, "Interleaving/Ours/iterations:1")->counters.at("figure").value, 30.0);
}

TEST(InterleavedRounds, MedianRowHoldsTheRatioOfTheMedians) {
  const Outcome& o = RunPair();
  const auto* median = Find(o, "Interleaving/Ours/iterations:1_median");
  ASSERT_NE(median, nullptr);
  EXPECT_DOUBLE_EQ(median->counters.at("x_peer").value, 30.0 / 20.0);
  EXPECT_DOUBLE_EQ(median->counters.at("figure").value, 30.0);
}

// The rounds' reports driven by hand, one run each.
class CollectorRounds {
 public:
  CollectorRounds() : collector_(1, &display_) {
    interleaving::CurrentSession().active = true;
    collector_.ReportContext(benchmark::BenchmarkReporter::Context());
  }
  ~CollectorRounds() {
    interleaving::Session& session = interleaving::CurrentSession();
    session.active = false;
    session.late.clear();
    session.added.clear();
  }
  void Report(const std::string& name, const benchmark::UserCounters& counters) {
    benchmark::BenchmarkReporter::Run run;
    run.run_name.function_name = name;
    // Fields the library sets for every run it reports.
    run.statistics = nullptr;
    run.family_index = 0;
    run.per_family_instance_index = 0;
    run.repetition_index = 0;
    run.repetitions = 1;
    run.counters = counters;
    collector_.ReportRuns({run});
  }
  const benchmark::BenchmarkReporter::Run* Finish(const std::string& name) {
    interleaving::CurrentSession().active = false;
    collector_.ReportAll(interleaving::Options(), nullptr);
    for (const auto& run : display_.reported)
      if (run.benchmark_name() == name) return &run;
    return nullptr;
  }

 private:
  KeepingReporter display_;
  interleaving::RoundCollector collector_;
};

TEST(InterleavedRounds, OnlyTheReportedRunsFigureCounts) {
  CollectorRounds rounds;
  PeerFigures peer;
  // A sizing run of one iteration, then the run that is reported, of ten:
  // without the report both would count (ten is under ten times one).
  peer.Add(100.0, 1);
  peer.Add(10.0, 10);
  rounds.Report("Sized", {});
  EXPECT_EQ(peer.Median(), 10.0);
}

TEST(InterleavedRounds, RatioBeforeThePeersFirstRoundIsNotTakenForAZeroCounter) {
  CollectorRounds rounds;
  PeerFigures peer;
  rounds.Report("Ours", {{"misses", benchmark::Counter(0.0)}, {"x_peer", benchmark::Counter(peer.RatioOf(30.0))}});
  peer.Add(15.0);
  rounds.Report("Peer", {});
  const benchmark::BenchmarkReporter::Run* ours = rounds.Finish("Ours");
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->counters.at("x_peer").value, 2.0);
  EXPECT_EQ(ours->counters.at("misses").value, 0.0);
}

// A benchmark that skips with an error (its set-up failed) is reported as
// such; its run carries no statistics to copy. The rounds run in a process
// of their own: the benchmark library shuts down once per process.
int RunSkippingRounds() {
  benchmark::RegisterBenchmark("Skipping/Fails", [](benchmark::State& state) {
    state.SkipWithError("no session");
    for (auto _ : state) {
    }
  })->Iterations(1);
  char program[] = "interleaving";
  char filter[] = "--benchmark_filter=^Skipping/";
  char repetitions[] = "--benchmark_repetitions=2";
  char* argv[] = {program, filter, repetitions, nullptr};
  KeepingReporter reporter;
  std::vector<std::string> order;
  const int status = RunInterleaved(3, argv, kDefaultRounds, &reporter, &order);
  bool errorSeen = false;
  for (const auto& run : reporter.reported) errorSeen |= run.error_occurred && run.error_message == "no session";
  return status == 0 && errorSeen ? 0 : 1;
}

TEST(InterleavedRounds, ASkippedBenchmarkIsReportedWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(RunSkippingRounds()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orrery::bench
