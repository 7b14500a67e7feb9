// Ratios against a peer that hold over repetitions: the peer benchmark runs
// all its repetitions first (Google Benchmark runs a benchmark's repetitions
// together) and adds each repetition's figure here; our benchmark divides
// each of its own figures by the peer's median. The median of those ratios
// is then the ratio of the two medians, whatever the number of repetitions.
#pragma once

#include <algorithm>
#include <vector>

namespace orrery::bench {

class PeerFigures {
 public:
  void Add(double figure) {
    if (figure > 0.0) figures_.push_back(figure);
  }
  // 0 when the peer did not run.
  double Median() const {
    if (figures_.empty()) return 0.0;
    std::vector<double> sorted = figures_;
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
  std::vector<double> figures_;
};

}  // namespace orrery::bench
