// The thread-group budget of compute dispatches: one dispatch, and the
// dispatches of one frame together, are bounded; a new frame starts afresh.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "shader/compute/ComputeGroupBudget.h"

namespace orrery::compute_group_budget_tests {
namespace {

// Replays scripted lists of dispatches against a compute group budget and checks the answer to
// each. A table row is a name and an ordered list of dispatches with their frame numbers and
// expected answers. One parameterised test runs a row through a single fresh budget, so what
// earlier dispatches took decides the later answers. Together the rows fix the limits at 2048 *
// 2048 groups for a dispatch and four times that for a frame.
struct Dispatch {
  int32_t x, y, z;
  int32_t frame;
  GroupBudgetAnswer answer;
};

struct BudgetCase {
  const char* name;
  std::vector<Dispatch> dispatches;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the struct's bytes.
void PrintTo(const BudgetCase& value, std::ostream* out) { *out << value.name; }

class ComputeGroupBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(ComputeGroupBudgetTable, AdmitsWhatFitsAndRefusesTheRest) {
  ComputeGroupBudget budget;
  int32_t step = 0;
  for (const Dispatch& d : GetParam().dispatches) {
    EXPECT_EQ(budget.Admit(d.x, d.y, d.z, d.frame), d.answer) << "dispatch " << step;
    ++step;
  }
}

constexpr GroupBudgetAnswer kIn = GroupBudgetAnswer::kAdmitted;
constexpr GroupBudgetAnswer kOverDispatch = GroupBudgetAnswer::kOverDispatchBudget;
constexpr GroupBudgetAnswer kOverFrame = GroupBudgetAnswer::kOverFrameBudget;

// 2048 * 2048 is 4194304 groups, and four of those fill a frame at 16777216, after which a single
// group is refused. INT32_MAX cubed is close to 2^93, so the product has to be bounded before it
// can wrap into a small, admissible number.
INSTANTIATE_TEST_SUITE_P(
    Dispatches, ComputeGroupBudgetTable,
    ::testing::Values(
        BudgetCase{"OneGroup", {{1, 1, 1, 0, kIn}}},
        BudgetCase{"ExactlyTheDispatchBudget", {{2048, 2048, 1, 0, kIn}}},
        BudgetCase{"OneGroupOverTheDispatchBudget", {{2048 * 2048 + 1, 1, 1, 0, kOverDispatch}}},
        BudgetCase{"TheLargestGridEveryAxisAllows", {{65535, 65535, 1, 0, kOverDispatch}}},
        BudgetCase{"ProductPastSixtyFourBits", {{INT32_MAX, INT32_MAX, INT32_MAX, 0, kOverDispatch}}},
        BudgetCase{"FourFullDispatchesFillTheFrame",
                   {{2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn},
                    {2048, 2048, 1, 0, kIn}, {1, 1, 1, 0, kOverFrame}}},
        BudgetCase{"ARefusedDispatchCountsNothing",
                   {{65535, 65535, 1, 0, kOverDispatch}, {2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn},
                    {2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn}}},
        BudgetCase{"TheNextFrameStartsAfresh",
                   {{2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn}, {2048, 2048, 1, 0, kIn},
                    {2048, 2048, 1, 0, kIn}, {1, 1, 1, 0, kOverFrame}, {2048, 2048, 1, 1, kIn}}},
        // Counts below one are the device's to refuse; they take nothing.
        BudgetCase{"ZeroAndNegativeCountsAreLeftToTheDevice",
                   {{0, 65535, 65535, 0, kIn}, {65535, -1, 65535, 0, kIn}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::compute_group_budget_tests
