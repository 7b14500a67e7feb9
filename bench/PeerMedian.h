// Ratios against a peer that hold over repetitions: the peer benchmark runs
// all its repetitions first (Google Benchmark runs a benchmark's repetitions
// together) and adds each repetition's figure here; our benchmark divides
// each of its own figures by the peer's median. The median of those ratios
// is then the ratio of the two medians, whatever the number of repetitions.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace orrery::bench {

// The one-minute load average every figure is reported with; -1 when the
// system does not give it.
inline double LoadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

class PeerFigures {
 public:
  // `iterations`, when given, is the run's iteration count: Google Benchmark
  // also calls the peer for its short sizing runs (1, 10, 100 ... iterations,
  // cold), and a run of under a tenth of the longest run's iterations is
  // taken for one of those and left out of the median.
  void Add(double figure, int64_t iterations = 0) {
    if (figure > 0.0) figures_.push_back(Figure{figure, iterations});
  }
  // 0 when the peer did not run.
  double Median() const {
    int64_t longest = 0;
    for (const Figure& f : figures_) longest = std::max(longest, f.iterations);
    std::vector<double> sorted;
    for (const Figure& f : figures_)
      if (f.iterations * 10 >= longest) sorted.push_back(f.value);
    if (sorted.empty()) return 0.0;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 != 0 ? sorted[middle] : 0.5 * (sorted[middle - 1] + sorted[middle]);
  }
  // Ours over the peer's median; 0 when the peer did not run.
  double RatioOf(double ours) const {
    const double median = Median();
    return median > 0.0 ? ours / median : 0.0;
  }

 private:
  struct Figure {
    double value;
    int64_t iterations;
  };
  std::vector<Figure> figures_;
};

}  // namespace orrery::bench
