// Ratios against a peer, read from interleaved repetitions.
//
// Google Benchmark runs all of one benchmark's repetitions together, so the
// peer's repetitions would all run before ours and a change of load between
// the two would move the ratio. RunInterleaved (every program's main, through
// ORRERY_BENCH_INTERLEAVED_MAIN) runs the registered benchmarks in rounds
// instead: each round runs every benchmark once, in registration order, so a
// peer and ours alternate (peer, ours, peer, ours ...). There are as many
// rounds as --benchmark_repetitions asks for (the program's default
// otherwise).
//
// A peer adds each run's figure to its PeerFigures; ours asks for its ratio
// (RatioOf) while it runs, when only the rounds so far are in. So the reports
// are held back until the last round, every ratio is then computed again
// from the peer's median over all rounds, and the rows and their aggregates
// (mean, median, stddev, cv) are reported as one run with repetitions would
// report them: the median row's ratio is median(ours) / median(peer). A
// counter derived from a median in another way is set with SetLateCounter.
// The report's context says that the repetitions were interleaved.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orrery::bench {

// The one-minute load average every figure is reported with; -1 when the
// system does not give it.
inline double LoadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Rounds when the command line does not ask for a number.
constexpr int kDefaultRounds = 5;

class PeerFigures;

namespace interleaving {

// A counter whose final value is known only after the last round: `value`
// computes it then. `name` is empty for a ratio, which is found among the
// run's counters by its value when the run is reported.
struct LateValue {
  std::string name;
  double provisional = 0.0;
  std::function<double()> value;
};

// What the running benchmark asked for since the last report.
struct Session {
  bool active = false;
  std::vector<LateValue> late;
  std::vector<PeerFigures*> added;
};

inline Session& CurrentSession() {
  static Session session;
  return session;
}

}  // namespace interleaving

class PeerFigures {
 public:
  // `iterations`, when given, is the run's iteration count. Google Benchmark
  // also calls a benchmark for its short sizing runs (1, 10, 100 ...
  // iterations, cold) before the run it reports. Under RunInterleaved only
  // the reported run's figure counts (the last one added before the report);
  // otherwise a run of under a tenth of the longest run's iterations is
  // taken for a sizing run and left out of the median.
  void Add(double figure, int64_t iterations = 0) {
    if (!(figure > 0.0)) return;
    figures_.push_back(Figure{figure, iterations});
    interleaving::Session& session = interleaving::CurrentSession();
    if (!session.active) return;
    latest_ = figure;
    hasLatest_ = true;
    if (std::find(session.added.begin(), session.added.end(), this) == session.added.end())
      session.added.push_back(this);
  }

  // 0 when the peer did not run.
  double Median() const {
    std::vector<double> sorted;
    if (!reported_.empty()) {
      sorted = reported_;
    } else {
      int64_t longest = 0;
      for (const Figure& f : figures_) longest = std::max(longest, f.iterations);
      for (const Figure& f : figures_)
        if (f.iterations * 10 >= longest) sorted.push_back(f.value);
    }
    if (sorted.empty()) return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 != 0 ? sorted[middle] : 0.5 * (sorted[middle - 1] + sorted[middle]);
  }

  // Ours over the peer's median; 0 when the peer did not run. Under
  // RunInterleaved the counter this is stored in is set again after the last
  // round, from the median of all rounds.
  double RatioOf(double ours) const {
    double ratio = RatioNow(ours);
    interleaving::Session& session = interleaving::CurrentSession();
    if (session.active) {
      // Before the peer's first round the counter holds a mark of its own
      // (never reported: the last round sets it), so that it is not taken
      // for another counter of the same run that holds 0.
      if (ratio == 0.0) ratio = -1e-300 * static_cast<double>(session.late.size() + 1);
      session.late.push_back(interleaving::LateValue{std::string(), ratio, [this, ours] { return RatioNow(ours); }});
    }
    return ratio;
  }

  // The run that added the latest figure was reported: that figure counts.
  void KeepReportedFigure() {
    if (hasLatest_) reported_.push_back(latest_);
    hasLatest_ = false;
  }

 private:
  double RatioNow(double ours) const {
    const double median = Median();
    return median > 0.0 ? ours / median : 0.0;
  }

  struct Figure {
    double value;
    int64_t iterations;
  };
  std::vector<Figure> figures_;
  std::vector<double> reported_;
  double latest_ = 0.0;
  bool hasLatest_ = false;
};

// Sets counter `name` to `value()` now and, under RunInterleaved, again after
// the last round (for counters derived from a peer's median).
inline void SetLateCounter(benchmark::State& state, const std::string& name, std::function<double()> value) {
  const double now = value();
  state.counters[name] = now;
  interleaving::Session& session = interleaving::CurrentSession();
  if (session.active) session.late.push_back(interleaving::LateValue{name, now, std::move(value)});
}

namespace interleaving {

struct Options {
  int rounds = kDefaultRounds;
  std::string format = "console";
  std::string outFile;
  std::string outFormat = "json";
  bool tabular = false;
  bool reportAggregatesOnly = false;
  bool displayAggregatesOnly = false;
  bool list = false;
};

// The value of `--name=value` (or `-name=value`, or a bare `--name`, which
// gives ""); null when `arg` is another flag.
inline const char* FlagValue(const char* arg, const char* name) {
  if (arg[0] != '-') return nullptr;
  ++arg;
  if (arg[0] == '-') ++arg;
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0) return nullptr;
  if (arg[length] == '\0') return arg + length;
  return arg[length] == '=' ? arg + length + 1 : nullptr;
}

inline bool IsTrue(const char* value) {
  if (value[0] == '\0') return true;
  static const char* const kTrue[] = {"1", "t", "T", "true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
  for (const char* t : kTrue)
    if (std::strcmp(value, t) == 0) return true;
  return false;
}

inline std::unique_ptr<benchmark::BenchmarkReporter> MakeReporter(const std::string& format, bool tabular) {
  if (format == "console")
    return std::make_unique<benchmark::ConsoleReporter>(tabular ? benchmark::ConsoleReporter::OO_Tabular
                                                                : benchmark::ConsoleReporter::OO_None);
  if (format == "json") return std::make_unique<benchmark::JSONReporter>();
  if (format == "csv") {
    BENCHMARK_DISABLE_DEPRECATED_WARNING
    return std::make_unique<benchmark::CSVReporter>();
    BENCHMARK_RESTORE_DEPRECATED_WARNING
  }
  return nullptr;
}

// Stands in for the reporters during the rounds: keeps every run with the
// counters that are set again at the end, and reports them all then.
class RoundCollector : public benchmark::BenchmarkReporter {
 public:
  RoundCollector(int rounds, BenchmarkReporter* display) : rounds_(rounds), display_(display) {}

  bool ReportContext(const Context& context) override {
    if (context_) return true;
    context_.emplace(context);
    // Room for the aggregates' suffixes, which no round's own runs have.
    if (rounds_ > 1) context_->name_field_width += std::strlen("_stddev");
    return display_->ReportContext(*context_);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    Session& session = CurrentSession();
    for (PeerFigures* figures : session.added) figures->KeepReportedFigure();
    session.added.clear();
    size_t iterationRuns = 0;
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      ++iterationRuns;
      Series& series = SeriesNamed(run.benchmark_name());
      // A run that skipped with an error is given no statistics (the field
      // is left unset, not null).
      if (series.statistics.empty() && !run.error_occurred && run.statistics != nullptr)
        series.statistics = *run.statistics;
      Row row{run, {}};
      row.run.memory_result = nullptr;
      ClaimLateCounters(session.late, row);
      series.rows.push_back(std::move(row));
      order_.push_back(run.benchmark_name());
    }
    session.late.clear();
    if (iterationRuns > 1) {
      std::fprintf(stderr, "%s registers its own repetitions: they ran together within each round\n",
                   runs.front().benchmark_name().c_str());
    }
  }

  // The names of the runs in the order they ran.
  const std::vector<std::string>& Order() const { return order_; }

  // Sets the late counters, adds the aggregates and reports every series.
  void ReportAll(const Options& options, BenchmarkReporter* file) {
    if (!context_) return;  // nothing ran
    if (file != nullptr && context_) file->ReportContext(*context_);
    for (const std::unique_ptr<Series>& series : series_) {
      std::vector<Run> rows;
      for (size_t i = 0; i < series->rows.size(); ++i) {
        Row& row = series->rows[i];
        for (const auto& [name, value] : row.late) {
          auto counter = row.run.counters.find(name);
          if (counter != row.run.counters.end()) counter->second.value = value();
        }
        row.run.repetition_index = static_cast<int64_t>(i);
        row.run.repetitions = static_cast<int64_t>(series->rows.size());
        row.run.statistics = &series->statistics;
        rows.push_back(row.run);
      }
      const std::vector<Run> aggregates = Aggregates(*series, rows);
      std::vector<Run> all = rows;
      all.insert(all.end(), aggregates.begin(), aggregates.end());
      const bool aggregatesOnly = !aggregates.empty() && options.reportAggregatesOnly;
      display_->ReportRuns(aggregatesOnly || (!aggregates.empty() && options.displayAggregatesOnly) ? aggregates
                                                                                                     : all);
      if (file != nullptr) file->ReportRuns(aggregatesOnly ? aggregates : all);
    }
    display_->Finalize();
    if (file != nullptr) file->Finalize();
  }

 private:
  struct Row {
    Run run;
    std::vector<std::pair<std::string, std::function<double()>>> late;
  };
  struct Series {
    std::string name;
    std::vector<Row> rows;
    std::vector<benchmark::internal::Statistics> statistics;
  };

  Series& SeriesNamed(const std::string& name) {
    for (const std::unique_ptr<Series>& series : series_)
      if (series->name == name) return *series;
    series_.push_back(std::make_unique<Series>());
    series_.back()->name = name;
    return *series_.back();
  }

  // The latest request for a counter wins: the sizing runs before the
  // reported one asked for the same counters with their own figures.
  static void ClaimLateCounters(const std::vector<LateValue>& late, Row& row) {
    auto claimed = [&row](const std::string& name) {
      for (const auto& entry : row.late)
        if (entry.first == name) return true;
      return false;
    };
    for (auto it = late.rbegin(); it != late.rend(); ++it) {
      if (!it->name.empty()) {
        if (row.run.counters.count(it->name) != 0 && !claimed(it->name)) row.late.emplace_back(it->name, it->value);
        continue;
      }
      for (const auto& [name, counter] : row.run.counters) {
        if (counter.value == it->provisional && !claimed(name)) {
          row.late.emplace_back(name, it->value);
          break;
        }
      }
    }
  }

  // What Google Benchmark computes over repetitions, over per-iteration
  // times (each round sizes its own iteration count).
  static std::vector<Run> Aggregates(Series& series, const std::vector<Run>& rows) {
    std::vector<double> real;
    std::vector<double> cpu;
    std::map<std::string, std::vector<double>> values;
    std::map<std::string, benchmark::Counter> shapes;
    const Run* first = nullptr;
    bool sameLabel = true;
    for (const Run& run : rows) {
      if (run.error_occurred) continue;
      if (first == nullptr) first = &run;
      sameLabel = sameLabel && run.report_label == first->report_label;
      const double iterations = run.iterations > 0 ? static_cast<double>(run.iterations) : 1.0;
      real.push_back(run.real_accumulated_time / iterations);
      cpu.push_back(run.cpu_accumulated_time / iterations);
      for (const auto& [name, counter] : run.counters) {
        values[name].push_back(counter.value);
        shapes.emplace(name, counter);
      }
    }
    std::vector<Run> aggregates;
    if (real.size() < 2) return aggregates;
    const double count = static_cast<double>(real.size());
    for (const benchmark::internal::Statistics& statistic : series.statistics) {
      Run data;
      data.run_name = first->run_name;
      data.family_index = first->family_index;
      data.per_family_instance_index = first->per_family_instance_index;
      data.run_type = Run::RT_Aggregate;
      data.threads = first->threads;
      data.repetitions = static_cast<int64_t>(rows.size());
      data.repetition_index = Run::no_repetition_index;
      data.aggregate_name = statistic.name_;
      data.aggregate_unit = statistic.unit_;
      data.report_label = sameLabel ? first->report_label : std::string();
      data.time_unit = first->time_unit;
      data.statistics = &series.statistics;
      // The reporters divide a time by the iterations, here the number of
      // figures; a percentage is printed as it is.
      data.iterations = static_cast<benchmark::IterationCount>(real.size());
      const double scale = statistic.unit_ == benchmark::kTime ? count : 1.0;
      data.real_accumulated_time = statistic.compute_(real) * scale;
      data.cpu_accumulated_time = statistic.compute_(cpu) * scale;
      for (const auto& [name, figures] : values) {
        const benchmark::Counter& shape = shapes.at(name);
        data.counters[name] = benchmark::Counter(statistic.compute_(figures), shape.flags, shape.oneK);
      }
      aggregates.push_back(std::move(data));
    }
    return aggregates;
  }

  int rounds_;
  BenchmarkReporter* display_;
  std::optional<Context> context_;
  std::vector<std::unique_ptr<Series>> series_;
  std::vector<std::string> order_;
};

}  // namespace interleaving

// A benchmark program's main: parses the command line as Google Benchmark
// does, then runs `defaultRounds` rounds (or --benchmark_repetitions) of
// every selected benchmark, once each per round in registration order, and
// reports all runs at the end. `display`, when given, replaces the console
// (or --benchmark_format) reporter, and `order`, when given, receives the
// names of the runs in the order they ran. Returns the exit status.
inline int RunInterleaved(int argc, char** argv, int defaultRounds = kDefaultRounds,
                          benchmark::BenchmarkReporter* display = nullptr, std::vector<std::string>* order = nullptr) {
  interleaving::Options options;
  options.rounds = defaultRounds;
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if (i == 0) {
      kept.push_back(argv[i]);
    } else if ((value = interleaving::FlagValue(arg, "benchmark_repetitions")) != nullptr) {
      options.rounds = std::atoi(value);
    } else if ((value = interleaving::FlagValue(arg, "benchmark_format")) != nullptr) {
      options.format = value;
    } else if ((value = interleaving::FlagValue(arg, "benchmark_out")) != nullptr) {
      options.outFile = value;
    } else if ((value = interleaving::FlagValue(arg, "benchmark_out_format")) != nullptr) {
      options.outFormat = value;
    } else if ((value = interleaving::FlagValue(arg, "benchmark_report_aggregates_only")) != nullptr) {
      options.reportAggregatesOnly = interleaving::IsTrue(value);
    } else if ((value = interleaving::FlagValue(arg, "benchmark_display_aggregates_only")) != nullptr) {
      options.displayAggregatesOnly = interleaving::IsTrue(value);
    } else if ((value = interleaving::FlagValue(arg, "benchmark_enable_random_interleaving")) != nullptr) {
      // The rounds interleave already, in a fixed order.
    } else {
      if ((value = interleaving::FlagValue(arg, "benchmark_counters_tabular")) != nullptr)
        options.tabular = interleaving::IsTrue(value);
      if ((value = interleaving::FlagValue(arg, "benchmark_list_tests")) != nullptr)
        options.list = interleaving::IsTrue(value);
      kept.push_back(argv[i]);
    }
  }
  if (options.rounds < 1) {
    std::fprintf(stderr, "--benchmark_repetitions must be at least 1\n");
    return 1;
  }
  static char kOneRepetition[] = "--benchmark_repetitions=1";
  kept.push_back(kOneRepetition);
  kept.push_back(nullptr);
  int keptCount = static_cast<int>(kept.size()) - 1;
  benchmark::Initialize(&keptCount, kept.data());
  if (benchmark::ReportUnrecognizedArguments(keptCount, kept.data())) return 1;
  if (options.list) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }

  std::unique_ptr<benchmark::BenchmarkReporter> ownDisplay;
  if (display == nullptr) {
    ownDisplay = interleaving::MakeReporter(options.format, options.tabular);
    display = ownDisplay.get();
  }
  std::unique_ptr<benchmark::BenchmarkReporter> file;
  std::ofstream out;
  if (!options.outFile.empty()) {
    file = interleaving::MakeReporter(options.outFormat, options.tabular);
    out.open(options.outFile);
    if (!out.is_open()) {
      std::fprintf(stderr, "cannot write %s\n", options.outFile.c_str());
      return 1;
    }
  }
  if (display == nullptr || (!options.outFile.empty() && file == nullptr)) {
    std::fprintf(stderr, "unknown report format (console, json or csv)\n");
    return 1;
  }
  if (file != nullptr) {
    file->SetOutputStream(&out);
    file->SetErrorStream(&out);
  }

  benchmark::AddCustomContext(
      "repetitions", "interleaved: " + std::to_string(options.rounds) +
                         " rounds, each running every benchmark once in order (peer, ours, peer, ours); "
                         "ratios from the medians of all rounds");
  interleaving::RoundCollector collector(options.rounds, display);
  interleaving::Session& session = interleaving::CurrentSession();
  session.active = true;
  for (int round = 0; round < options.rounds; ++round) {
    if (benchmark::RunSpecifiedBenchmarks(&collector) == 0) break;
    std::fprintf(stderr, "round %d of %d done (load average %.2f)\n", round + 1, options.rounds, LoadAverage());
  }
  session.active = false;
  session.late.clear();
  session.added.clear();
  collector.ReportAll(options, file.get());
  if (options.format == "console" && !collector.Order().empty()) {
    display->GetOutputStream() << "Repetitions interleaved: " << options.rounds
                               << " rounds (peer, ours, peer, ours); ratios from the medians of all rounds; "
                                  "load average now "
                               << LoadAverage() << "\n";
  }
  if (order != nullptr) *order = collector.Order();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orrery::bench

// The main of a benchmark program whose ratios come from interleaved
// repetitions; the optional argument is the default number of rounds.
#define ORRERY_BENCH_INTERLEAVED_MAIN(...)                                                  \
  int main(int argc, char** argv) {                                                         \
    return ::orrery::bench::RunInterleaved(argc, argv __VA_OPT__(, ) __VA_ARGS__);          \
  }                                                                                         \
  int main(int, char**)
