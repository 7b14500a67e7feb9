/*
 * Checks the matrix that BuildSpeakerMatrix fills to fold a source's channels onto the speakers of
 * an output mode. Cases() lists the expected gains per combination of mode, channel count and
 * source layout as sparse entries; ExpectMatrix spreads them into a full matrix, calls the builder
 * and compares the two. One table serves three tests: as written, under the alias modes, and with
 * six-channel columns reordered, so editing a row can change what several of them expect. A last
 * test covers arguments that are refused.
 */
#include "audio/engine/mix/SpeakerMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace orrery::speaker_matrix_tests {
namespace {

// Levels that tell every speaker apart.
constexpr float a = 0.9f, b = 0.8f, c = 0.7f, d = 0.6f, e = 0.5f, f = 0.4f, g = 0.3f, h = 0.2f;
// Ordered FL, FR, C, LFE, SL, SR, BL, BR. Smaller modes pick levels by role, not by their own
// speaker index: speaker 2 of mode 3 is a rear one and expects e (0.5), not c (0.7).
const float kLevels[8] = {a, b, c, d, e, f, g, h};
// In the table, K scales most folded channels. K2 weights the surround term of the power sums and
// the LFE spread over mode 3's four speakers, K3 the centre level when the mode has no centre
// speaker (modes 2 and 3), and K4 the back pair folded into two speakers.
constexpr float K = kFoldGeneral, K2 = kFoldLowAndSurround, K3 = kFoldCentreOnly, K4 = kFoldBackIntoTwo;
// The fold factors sit inside the root and weight squared levels, so these combine power rather
// than amplitude. They apply to one- and two-channel sources in modes 1 and 2; larger sources
// there use plain products such as c * K.
const float kPowerL = std::sqrt(a * a + K * c * c + K2 * e * e);
const float kPowerR = std::sqrt(b * b + K * c * c + K2 * f * f);
// Differs from kPowerR only in the surround term, which takes e instead of f. It is the gain of
// the second source channel when both share the one speaker of mode 1; in mode 2 that channel gets
// kPowerR.
const float kPowerRMono = std::sqrt(b * b + K * c * c + K2 * e * e);

// One cell of the matrix: speaker is the row, column the source channel, both from 0. Neither is
// checked, so speaker must stay below the mode's speaker count and column below the case's
// sources, or ExpectMatrix writes outside its expected matrix.
struct Gain {
  int32_t speaker;
  int32_t column;
  float value;
};

struct MatrixCase {
  const char* name;
  int32_t mode;
  int32_t sources;
  int32_t layout;
  // Where something is produced this equals the source channel count, not the number of speakers:
  // Mode1_6 expects 6 although mode 1 has one speaker.
  int32_t rows;             // produced-row count expected (0: nothing written)
  // Order does not matter, but a cell listed twice keeps only its last value. A sum therefore has
  // to be one entry, as with a + c for the front left in Mode3_1.
  std::vector<Gain> gains;  // every gain that is not 0
};

// GoogleTest finds this through the namespace of MatrixCase, so it has to stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const MatrixCase& m, std::ostream* os) { *os << m.name; }

class SpeakerMatrixTable : public ::testing::TestWithParam<MatrixCase> {};

// Takes mode and layout as arguments and ignores those stored in m, which lets the alias and
// reordering tests reuse a case under other settings. The ASSERT macros need a void function and
// leave only this one, so a caller's loop goes on to its next case after a failure.
void ExpectMatrix(const MatrixCase& m, int32_t mode, int32_t layout) {
  // Room for the largest matrix and one float after it.
  std::vector<float> matrix(8 * 16 + 1, -1.0f);
  // A value no call should produce, so a count that was never written cannot pass for 0.
  int32_t produced = -5;
  ASSERT_EQ(BuildSpeakerMatrix(kLevels, mode, m.sources, layout, matrix.data(),
                               static_cast<int32_t>(matrix.size()), &produced),
            kAudioOk);
  ASSERT_EQ(produced, m.rows);
  const int32_t speakers = SpeakerCountOfMode(mode);
  // An unsupported combination is not an error: the call returns kAudioOk with a count of 0 and
  // must leave the whole buffer at its -1 fill.
  if (m.rows == 0) {
    for (float v : matrix) EXPECT_EQ(v, -1.0f);  // untouched
    return;
  }
  std::vector<float> expected(static_cast<size_t>(speakers) * m.sources, 0.0f);
  // Rows are speakers, each holding one float per source channel. In Mode2_6 the gain {1, 5, f *
  // K} lands at 1 * 6 + 5 = 11, the last of 12 floats; every cell not listed stays 0 and is
  // compared as well.
  for (const Gain& gain : m.gains) expected[gain.speaker * m.sources + gain.column] = gain.value;
  for (int32_t s = 0; s < speakers; ++s)
    for (int32_t j = 0; j < m.sources; ++j)
      EXPECT_FLOAT_EQ(matrix[s * m.sources + j], expected[s * m.sources + j])
          << "speaker " << s << " source channel " << j;
  // For Mode6_16 this is index 8 * 16 = 128, the extra float of the buffer, so a larger case needs
  // a larger buffer.
  EXPECT_EQ(matrix[speakers * m.sources], -1.0f);  // nothing past the matrix
}

TEST_P(SpeakerMatrixTable, GivesTheGains) {
  const MatrixCase& m = GetParam();
  ExpectMatrix(m, m.mode, m.layout);
}

// The rows also pin down which rule wins. Mode 0 yields nothing and mode 1 goes by its own table;
// for modes 2 to 6 the centre-only kind comes next, then alternating pairs, which also covers more
// than eight channels, and last the table for the channel count. So Mode5_9_kind3 ignores its
// kind: nine channels alternate, even columns to speaker 0 at a, odd ones to speaker 1 at b. Mode
// 1 has no such fallback, hence Mode1_9_nothing.
std::vector<MatrixCase> Cases() {
  const int32_t S = kSourceLayoutStandard;
  // Mode 1: one speaker.
  std::vector<MatrixCase> v = {
      {"Mode1_1", 1, 1, S, 1, {{0, 0, kPowerL}}},
      {"Mode1_2", 1, 2, S, 2, {{0, 0, kPowerL}, {0, 1, kPowerRMono}}},
      {"Mode1_4", 1, 4, S, 4, {{0, 0, a}, {0, 2, e * K}}},
      {"Mode1_6", 1, 6, S, 6, {{0, 0, a}, {0, 1, b}, {0, 2, c}, {0, 3, d}, {0, 4, e}, {0, 5, f}}},
      {"Mode1_6_kind3_ignored", 1, 6, kSourceLayoutCentreSecond, 6,
       {{0, 0, a}, {0, 1, b}, {0, 2, c}, {0, 3, d}, {0, 4, e}, {0, 5, f}}},
      {"Mode1_8", 1, 8, S, 8,
       {{0, 0, a}, {0, 1, b}, {0, 2, c}, {0, 3, d}, {0, 4, e}, {0, 5, f}, {0, 6, g}, {0, 7, h}}},
      {"Mode1_3_nothing", 1, 3, S, 0, {}},
      {"Mode1_9_nothing", 1, 9, S, 0, {}},
      {"Mode1_9_kind2_nothing", 1, 9, kSourceLayoutAlternatingPairs, 0, {}},
      // Mode 2 (and 1000): L, R.
      {"Mode2_1", 2, 1, S, 1, {{0, 0, kPowerL}, {1, 0, kPowerR}}},
      {"Mode2_2", 2, 2, S, 2, {{0, 0, kPowerL}, {1, 1, kPowerR}}},
      {"Mode2_4", 2, 4, S, 4, {{0, 0, a}, {0, 2, e * K}, {1, 1, b}, {1, 3, f * K}}},
      {"Mode2_6", 2, 6, S, 6,
       {{0, 0, a}, {0, 2, c * K}, {0, 3, d * K}, {0, 4, e * K},
        {1, 1, b}, {1, 2, c * K}, {1, 3, d * K}, {1, 5, f * K}}},
      {"Mode2_8", 2, 8, S, 8,
       {{0, 0, a}, {0, 2, c * K}, {0, 3, d * K}, {0, 4, e * K}, {0, 6, g * K4},
        {1, 1, b}, {1, 2, c * K}, {1, 3, d * K}, {1, 5, f * K}, {1, 7, h * K4}}},
      // Mode 3: FL, FR, RL, RR.
      {"Mode3_1", 3, 1, S, 1, {{0, 0, a + c}, {1, 0, b + c}, {2, 0, e}, {3, 0, f}}},
      {"Mode3_2", 3, 2, S, 2, {{0, 0, a}, {1, 1, b}, {2, 0, e}, {3, 1, f}}},
      {"Mode3_4", 3, 4, S, 4, {{0, 0, a}, {1, 1, b}, {2, 2, e * K}, {3, 3, f * K}}},
      {"Mode3_6", 3, 6, S, 6,
       {{0, 0, a}, {0, 2, c * K}, {0, 3, d * K2}, {1, 1, b}, {1, 2, c * K}, {1, 3, d * K2},
        {2, 3, d * K2}, {2, 4, e}, {3, 3, d * K2}, {3, 5, f}}},
      {"Mode3_8", 3, 8, S, 8,
       {{0, 0, a}, {0, 2, c * K}, {0, 3, d * K2}, {0, 6, g * K},
        {1, 1, b}, {1, 2, c * K}, {1, 3, d * K2}, {1, 7, h * K},
        {2, 3, d * K2}, {2, 4, e}, {2, 6, g * K}, {3, 3, d * K2}, {3, 5, f}, {3, 7, h * K}}},
      // Mode 4: FL, FR, C, SL, SR.
      {"Mode4_1", 4, 1, S, 1, {{0, 0, a}, {1, 0, b}, {2, 0, c}, {3, 0, e}, {4, 0, f}}},
      {"Mode4_2", 4, 2, S, 2, {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 0, e}, {4, 1, f}}},
      {"Mode4_4", 4, 4, S, 4, {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 2, e}, {4, 3, f}}},
      {"Mode4_6", 4, 6, S, 6, {{0, 0, a}, {1, 1, b}, {2, 2, c}, {3, 4, e}, {4, 5, f}}},
      {"Mode4_8", 4, 8, S, 8,
       {{0, 0, a}, {0, 6, g * K}, {1, 1, b}, {1, 7, h * K}, {2, 2, c},
        {3, 4, e}, {3, 6, g * K}, {4, 5, f}, {4, 7, h * K}}},
      // Modes 5 and 7: FL, FR, C, LFE, SL, SR.
      {"Mode5_1", 5, 1, S, 1, {{0, 0, a}, {1, 0, b}, {2, 0, c}, {3, 0, d}, {4, 0, e}, {5, 0, f}}},
      {"Mode5_2", 5, 2, S, 2,
       {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 0, d * K}, {3, 1, d * K}, {4, 0, e}, {5, 1, f}}},
      {"Mode5_4", 5, 4, S, 4,
       {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 0, d * K}, {3, 1, d * K}, {4, 2, e}, {5, 3, f}}},
      {"Mode5_6", 5, 6, S, 6, {{0, 0, a}, {1, 1, b}, {2, 2, c}, {3, 3, d}, {4, 4, e}, {5, 5, f}}},
      {"Mode5_8", 5, 8, S, 8,
       {{0, 0, a}, {0, 6, g * K}, {1, 1, b}, {1, 7, h * K}, {2, 2, c}, {3, 3, d},
        {4, 4, e}, {4, 6, g * K}, {5, 5, f}, {5, 7, h * K}}},
      // Modes 6 and 8: FL, FR, C, LFE, SL, SR, BL, BR.
      {"Mode6_1", 6, 1, S, 1,
       {{0, 0, a}, {1, 0, b}, {2, 0, c}, {3, 0, d}, {4, 0, e}, {5, 0, f}, {6, 0, g}, {7, 0, h}}},
      {"Mode6_2", 6, 2, S, 2,
       {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 0, d * K}, {3, 1, d * K},
        {4, 0, e}, {5, 1, f}, {6, 0, g}, {7, 1, h}}},
      {"Mode6_4", 6, 4, S, 4,
       {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 0, d * K}, {3, 1, d * K},
        {4, 2, e * K}, {5, 3, f * K}, {6, 2, g * K}, {7, 3, h * K}}},
      {"Mode6_6", 6, 6, S, 6,
       {{0, 0, a}, {1, 1, b}, {2, 2, c}, {3, 3, d}, {4, 4, e}, {5, 5, f},
        {6, 0, g * K}, {6, 4, g * K}, {7, 1, h * K}, {7, 5, h * K}}},
      {"Mode6_8", 6, 8, S, 8,
       {{0, 0, a}, {1, 1, b}, {2, 2, c}, {3, 3, d}, {4, 4, e}, {5, 5, f}, {6, 6, g}, {7, 7, h}}},
      // Mode 6, kind 3: BR takes the front right (third column) and the
      // surround right (fifth column).
      {"Mode6_6_kind3", 6, 6, kSourceLayoutCentreSecond, 6,
       {{0, 0, a}, {2, 1, c}, {1, 2, b}, {4, 3, e}, {5, 4, f}, {3, 5, d},
        {6, 0, g * K}, {6, 3, g * K}, {7, 2, h * K}, {7, 4, h * K}}},
      // Nothing produced.
      {"Mode0_nothing", 0, 2, S, 0, {}},
      {"Mode9_nothing", 9, 2, S, 0, {}},
      {"Mode2_3_nothing", 2, 3, S, 0, {}},
      {"Mode5_5_nothing", 5, 5, S, 0, {}},
      {"Mode6_7_nothing", 6, 7, S, 0, {}},
      {"Mode2_0_nothing", 2, 0, S, 0, {}},
      // Alternating pairs, and anything above 8 channels.
      {"Mode2_3_kind2", 2, 3, kSourceLayoutAlternatingPairs, 3, {{0, 0, a}, {1, 1, b}, {0, 2, a}}},
      {"Mode5_4_kind2", 5, 4, kSourceLayoutAlternatingPairs, 4, {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}}},
      {"Mode2_9_kind0", 2, 9, S, 9,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b}, {0, 8, a}}},
      {"Mode6_9_kind0", 6, 9, S, 9,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b}, {0, 8, a}}},
      {"Mode3_9_kind2", 3, 9, kSourceLayoutAlternatingPairs, 9,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b}, {0, 8, a}}},
      // Centre only.
      {"Mode2_3_kind1", 2, 3, kSourceLayoutCentreOnly, 3,
       {{0, 0, c * K3}, {1, 0, c * K3}, {0, 1, c * K3}, {1, 1, c * K3}, {0, 2, c * K3}, {1, 2, c * K3}}},
      {"Mode3_1_kind1", 3, 1, kSourceLayoutCentreOnly, 1, {{0, 0, c * K3}, {1, 0, c * K3}}},
      {"Mode4_2_kind1", 4, 2, kSourceLayoutCentreOnly, 2, {{2, 0, c}, {2, 1, c}}},
      {"Mode5_1_kind1", 5, 1, kSourceLayoutCentreOnly, 1, {{2, 0, c}}},
      {"Mode6_2_kind1", 6, 2, kSourceLayoutCentreOnly, 2, {{2, 0, c}, {2, 1, c}}},
      // Mode 0 returns at once, whatever the kind and count.
      {"Mode0_1_nothing", 0, 1, S, 0, {}},
      {"Mode0_6_kind1_nothing", 0, 6, kSourceLayoutCentreOnly, 0, {}},
      {"Mode0_9_kind2_nothing", 0, 9, kSourceLayoutAlternatingPairs, 0, {}},
      {"Mode0_6_kind3_nothing", 0, 6, kSourceLayoutCentreSecond, 0, {}},
      // Three channels in the standard order have no table in any mode.
      {"Mode3_3_nothing", 3, 3, S, 0, {}},
      {"Mode4_3_nothing", 4, 3, S, 0, {}},
      {"Mode5_3_nothing", 5, 3, S, 0, {}},
      {"Mode6_3_nothing", 6, 3, S, 0, {}},
      {"Mode6_3_kind3_nothing", 6, 3, kSourceLayoutCentreSecond, 0, {}},
      {"Mode6_3_kind2", 6, 3, kSourceLayoutAlternatingPairs, 3, {{0, 0, a}, {1, 1, b}, {0, 2, a}}},
      {"Mode4_5_kind2", 4, 5, kSourceLayoutAlternatingPairs, 5,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}}},
      {"Mode6_3_kind1", 6, 3, kSourceLayoutCentreOnly, 3, {{2, 0, c}, {2, 1, c}, {2, 2, c}}},
      // The centre-only kind comes before the rule for more than eight channels.
      {"Mode5_9_kind1", 5, 9, kSourceLayoutCentreOnly, 9,
       {{2, 0, c}, {2, 1, c}, {2, 2, c}, {2, 3, c}, {2, 4, c}, {2, 5, c}, {2, 6, c}, {2, 7, c}, {2, 8, c}}},
      {"Mode3_9_kind1", 3, 9, kSourceLayoutCentreOnly, 9,
       {{0, 0, c * K3}, {1, 0, c * K3}, {0, 1, c * K3}, {1, 1, c * K3}, {0, 2, c * K3}, {1, 2, c * K3},
        {0, 3, c * K3}, {1, 3, c * K3}, {0, 4, c * K3}, {1, 4, c * K3}, {0, 5, c * K3}, {1, 5, c * K3},
        {0, 6, c * K3}, {1, 6, c * K3}, {0, 7, c * K3}, {1, 7, c * K3}, {0, 8, c * K3}, {1, 8, c * K3}}},
      {"Mode4_9_kind0", 4, 9, S, 9,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b}, {0, 8, a}}},
      {"Mode5_9_kind3", 5, 9, kSourceLayoutCentreSecond, 9,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b}, {0, 8, a}}},
      {"Mode6_16_kind0", 6, 16, S, 16,
       {{0, 0, a}, {1, 1, b}, {0, 2, a}, {1, 3, b}, {0, 4, a}, {1, 5, b}, {0, 6, a}, {1, 7, b},
        {0, 8, a}, {1, 9, b}, {0, 10, a}, {1, 11, b}, {0, 12, a}, {1, 13, b}, {0, 14, a}, {1, 15, b}}},
      // Mode 1 ignores the kind: its own table holds for every kind.
      {"Mode1_2_kind1", 1, 2, kSourceLayoutCentreOnly, 2, {{0, 0, kPowerL}, {0, 1, kPowerRMono}}},
      {"Mode1_4_kind2", 1, 4, kSourceLayoutAlternatingPairs, 4, {{0, 0, a}, {0, 2, e * K}}},
      {"Mode1_3_kind2_nothing", 1, 3, kSourceLayoutAlternatingPairs, 0, {}},
      // Kind 3 reorders only a six-channel source.
      {"Mode2_2_kind3", 2, 2, kSourceLayoutCentreSecond, 2, {{0, 0, kPowerL}, {1, 1, kPowerR}}},
      {"Mode4_4_kind3", 4, 4, kSourceLayoutCentreSecond, 4,
       {{0, 0, a}, {1, 1, b}, {2, 0, c * K}, {2, 1, c * K}, {3, 2, e}, {4, 3, f}}},
      {"Mode6_8_kind3", 6, 8, kSourceLayoutCentreSecond, 8,
       {{0, 0, a}, {1, 1, b}, {2, 2, c}, {3, 3, d}, {4, 4, e}, {5, 5, f}, {6, 6, g}, {7, 7, h}}},
  };
  return v;
}

// The cases are built once more here, when the tests are registered. Each name becomes part of a
// test name, so it must be unique in the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryModeAndCount, SpeakerMatrixTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(info.param.name);
                         });

// Modes 1000, 7 and 8 are modes 2, 5 and 6 again, for every case of the
// table.
TEST(SpeakerMatrix, AliasModesGiveTheSameGains) {
  int checked = 0;
  for (const MatrixCase& m : Cases()) {
    // 0 marks a mode without an alias, which the loop then skips. The alias also goes to
    // SpeakerCountOfMode inside ExpectMatrix, so its speaker count has to match as well as its
    // gains.
    const int32_t alias = m.mode == 2 ? 1000 : m.mode == 5 ? 7 : m.mode == 6 ? 8 : 0;
    if (alias == 0) continue;
    SCOPED_TRACE(std::string(m.name) + " as mode " + std::to_string(alias));
    ExpectMatrix(m, alias, m.layout);
    ++checked;
  }
  // Keeps the test from passing with nothing compared, should the mode numbers in the table
  // change.
  EXPECT_GE(checked, 20);
}

// Kind 3 only reorders a six-channel source: the same gains per named
// channel, at the columns FL, C, FR, SL, SR, LFE, in every mode but 1.
TEST(SpeakerMatrix, SixChannelsInCentreSecondOrderMoveColumnsOnly) {
  // Indexed by the standard column. The LFE moves from column 3 to 5, and in Mode6_6 the gain {7,
  // 5, h * K} moves to column 4, which agrees with the row written out by hand as Mode6_6_kind3.
  const int32_t moved[6] = {0, 2, 1, 5, 3, 4};  // standard column -> kind-3 column
  int checked = 0;
  for (const MatrixCase& m : Cases()) {
    // Mode 1 is left out because it ignores the kind: Mode1_6_kind3_ignored expects its columns
    // unmoved.
    if (m.sources != 6 || m.layout != kSourceLayoutStandard || m.mode == 1) continue;
    SCOPED_TRACE(m.name);
    // A copy, since only the columns change. Its layout field still says standard, so the new
    // layout goes to ExpectMatrix as an argument.
    MatrixCase reordered = m;
    for (Gain& gain : reordered.gains) gain.column = moved[gain.column];
    ExpectMatrix(reordered, m.mode, kSourceLayoutCentreSecond);
    ++checked;
  }
  // One six-channel standard case for each of modes 2 to 6. Adding another such row to the table
  // means raising this number.
  EXPECT_EQ(checked, 5);
}

TEST(SpeakerMatrix, RefusesAMatrixTooSmallBeforeWriting) {
  // Mode 6 with eight channels needs 8 * 8 = 64 floats; this is one short.
  std::vector<float> matrix(8 * 8 - 1, -1.0f);
  int32_t produced = -5;
  EXPECT_EQ(BuildSpeakerMatrix(kLevels, 6, 8, 0, matrix.data(), static_cast<int32_t>(matrix.size()), &produced),
            kAudioInvalidArgument);
  EXPECT_EQ(produced, 0);
  for (float v : matrix) EXPECT_EQ(v, -1.0f);
  // 64 floats would be enough here, so the null matrix is what gets refused.
  EXPECT_EQ(BuildSpeakerMatrix(kLevels, 6, 8, 0, nullptr, 64, &produced), kAudioInvalidArgument);
  // 8 speakers times 2^30 channels is 2^33, which is 0 when cut to 32 bits. The size check must
  // use a wider product, or this request would seem to fit.
  EXPECT_EQ(BuildSpeakerMatrix(kLevels, 6, 1 << 30, 2, matrix.data(), 64, &produced), kAudioInvalidArgument);
  EXPECT_EQ(BuildSpeakerMatrix(kLevels, 6, 8, 0, matrix.data(), 64, nullptr), kAudioInvalidArgument);
}

}  // namespace
}  // namespace orrery::speaker_matrix_tests
