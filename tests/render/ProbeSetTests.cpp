// The light probe set: interpolation of its spherical-harmonic probes
// inside tetrahedra, on shared faces, at the probes and beyond the hull;
// its stored form in every archive kind; and stored sets that break its
// rules (counts, indices, links, numbers), which are refused with one error
// and light nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "render/RenderNames.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "render/lighting/ProbeSet.h"

namespace orrery::render_test::probe_set_tests {
namespace {

// Five probes, asymmetric: two tetrahedra A = (P0, P1, P2, P3) and
// B = (P4, P1, P2, P3) sharing the face (P1, P2, P3), and an open cell C
// under the hull face (P0, P1, P2) (the plane z = 0), whose rays point
// straight down so that a point below the face is blended as its foot on
// the face is.
const Vector3 kProbes[5] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1.5f}, {1.5f, 1.5f, 1.5f}};
// These are positions in SetData::cells, so they hold only while SampleSet adds the cells in the
// order A, B, C.
constexpr int32_t kCellA = 0;
constexpr int32_t kCellB = 1;
constexpr int32_t kCellC = 2;

// Neighbouring probes differ by 10 and neighbouring coefficients by 0.1, so a mix-up of either
// index shows in the value. Probe 2, coefficient 4 gives 20 + 0.4 - 3 = 17.4.
float Coefficient(int32_t probe, int32_t i) { return 10.0f * static_cast<float>(probe) + 0.1f * static_cast<float>(i) - 3.0f; }

// Rows of the inverse of the matrix whose columns are a, b, c.
void InverseRows(const Vector3& a, const Vector3& b, const Vector3& c, float rows[3][4]) {
  // The cross products divided by the determinant are the rows of the inverse: each row gives 1
  // with its own column and 0 with the other two. For cell A, a = (0, 0, -1.5), b = (2, 0, -1.5)
  // and c = (0, 3, -1.5) give r0 = (4.5, 3, 6) and det = -9, so row 0 is (-1/2, -1/3, -2/3). The
  // three vectors must not lie in one plane, or det is 0.
  const Vector3 r0 = Cross(b, c);
  const Vector3 r1 = Cross(c, a);
  const Vector3 r2 = Cross(a, b);
  const float det = Dot(a, r0);
  const Vector3 r[3] = {r0, r1, r2};
  for (int k = 0; k < 3; ++k) {
    rows[k][0] = r[k].x / det;
    rows[k][1] = r[k].y / det;
    rows[k][2] = r[k].z / det;
    rows[k][3] = 0.0f;
  }
}

// Corner k and neighbour k belong together: the neighbour lies across the face opposite that
// corner, and -1 means there is none. The rows turn a point relative to the last corner into the
// weights of the first three corners, and the fourth weight is what is missing to 1. For (0.4,
// 0.9, 0.6) in cell A, row 0 times (0.4, 0.9, -0.9) is -0.2 - 0.3 + 0.6 = 0.1, the weight of P0.
ProbeCell InnerCell(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t n0, int32_t n1, int32_t n2, int32_t n3) {
  ProbeCell cell;
  const int32_t corners[4] = {c0, c1, c2, c3};
  const int32_t across[4] = {n0, n1, n2, n3};
  for (int k = 0; k < 4; ++k) {
    cell.corners[k] = corners[k];
    cell.neighbours[k] = across[k];
  }
  const Vector3 p3 = kProbes[c3];
  InverseRows(kProbes[c0] - p3, kProbes[c1] - p3, kProbes[c2] - p3, cell.rows);
  return cell;
}

// Plain data for a probe set before it is written as JSON. Nothing here keeps the lists
// consistent, which lets the bad cases break one rule at a time.
struct SetData {
  std::vector<Vector3> positions;
  // Indexed like positions. Describe reads kProbeCoefficientCount values from each record, so a
  // record must not be shorter.
  std::vector<std::vector<float>> coefficients;
  std::vector<ProbeCell> cells;
  // Indexed by probe, not by cell: an open cell finds the rays of its corners through their probe
  // indices.
  std::vector<Vector3> hullRays;
};

SetData SampleSet() {
  SetData data;
  data.positions.assign(std::begin(kProbes), std::end(kProbes));
  for (int32_t p = 0; p < 5; ++p) {
    std::vector<float> c(kProbeCoefficientCount);
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) c[static_cast<size_t>(i)] = Coefficient(p, i);
    data.coefficients.push_back(c);
  }
  // A: face 0 (opposite P0) is shared with B; face 3 (opposite P3) is the
  // hull face over C. B: face 0 (opposite P4) is shared with A.
  data.cells.push_back(InnerCell(0, 1, 2, 3, kCellB, -1, -1, kCellC));
  data.cells.push_back(InnerCell(4, 1, 2, 3, kCellA, -1, -1, -1));
  // Just the entries that matter are set; the other neighbours and matrix values stay as ProbeCell
  // initialises them.
  ProbeCell open;
  open.corners[0] = 0;
  open.corners[1] = 1;
  open.corners[2] = 2;
  open.corners[3] = -2;  // the quadratic (here linear: a = 0, b = 1, c = z)
  open.neighbours[3] = kCellA;
  // Rows 0, 1 and 2 give a, b and c at the looked-up point. With b = 1 and c = z the equation is t
  // + z = 0, so a point at z = -40 lies on the hull face moved 40 along its rays.
  open.rows[1][3] = 1.0f;
  open.rows[2][2] = 1.0f;
  data.cells.push_back(open);
  // Only probes 0, 1 and 2 are corners of the open cell, so the last two rays take no part in a
  // lookup. They are there because the list has one ray per probe.
  data.hullRays = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, 1}, {0.5f, 0.5f, 0.7f}};
  return data;
}

std::string Number(float v) {
  // JSON has no literal for NaN or infinity, so they are written as strings.
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  std::ostringstream out;
  // Nine significant digits are enough for a 32-bit float to come back unchanged.
  out.precision(9);
  out << v;
  return out.str();
}

std::string VectorJson(const Vector3& v) {
  return "{\"x\": " + Number(v.x) + ", \"y\": " + Number(v.y) + ", \"z\": " + Number(v.z) + "}";
}

// The name goes into the text unescaped, so it must not contain quotes or backslashes.
std::string Describe(const SetData& data, const char* name = "Cave probes") {
  std::string json = R"({"objects": [{"localId": 1, "class": "ProbeSet", "fields": {"name": ")" + std::string(name) +
                     "\", \"positions\": [";
  for (size_t i = 0; i < data.positions.size(); ++i) json += (i ? ", " : "") + VectorJson(data.positions[i]);
  json += "], \"coefficients\": [";
  // The count comes from this list and not from the number of positions, so a set with too few or
  // too many records is written as it is.
  for (size_t p = 0; p < data.coefficients.size(); ++p) {
    json += p ? ", {" : "{";
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) {
      json += std::string(i ? ", " : "") + "\"" + kProbeCoefficientNames[i] + "\": " +
              Number(data.coefficients[p][static_cast<size_t>(i)]);
    }
    json += "}";
  }
  json += "], \"cells\": [";
  for (size_t c = 0; c < data.cells.size(); ++c) {
    const ProbeCell& cell = data.cells[c];
    json += c ? ", {" : "{";
    for (int k = 0; k < 4; ++k) json += std::string(k ? ", " : "") + "\"" + kProbeCornerNames[k] + "\": " + std::to_string(cell.corners[k]);
    for (int k = 0; k < 4; ++k) json += std::string(", \"") + kProbeNeighbourNames[k] + "\": " + std::to_string(cell.neighbours[k]);
    // The twelve values go out row by row: k = 6 is row 1, column 2.
    for (int k = 0; k < 12; ++k) json += std::string(", \"") + kProbeMatrixNames[k] + "\": " + Number(cell.rows[k / 4][k % 4]);
    json += "}";
  }
  json += "], \"hullRays\": [";
  for (size_t i = 0; i < data.hullRays.size(); ++i) json += (i ? ", " : "") + VectorJson(data.hullRays[i]);
  json += "]}}]}";
  return json;
}

// The blend the set must give for barycentric weights over probes.
std::vector<float> Blend(const std::vector<std::pair<int32_t, float>>& weights) {
  // The weights are not normalised, so they must add up to 1. Weights 0.5, 0.25 and 0.25 on probes
  // 0, 1 and 2 give coefficient 0 as -1.5 + 1.75 + 4.25 = 4.5.
  std::vector<float> out(kProbeCoefficientCount, 0.0f);
  for (const auto& [probe, w] : weights) {
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) out[static_cast<size_t>(i)] += w * Coefficient(probe, i);
  }
  return out;
}

// Runs the lookups on the sample set loaded from each stored form, so the cells, matrices and rays
// under test have been through the archive.
class ProbeSetLookup : public RenderTest, public ::testing::WithParamInterface<StoredForm> {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    set_ = static_cast<ProbeSet*>(LoadStoredObject(Describe(SampleSet()), GetParam(), 1));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use set_
    // without checking it.
    ASSERT_NE(set_, nullptr);
  }
  void TearDown() override {
    // The level must let go of the set before the next line frees it. This also covers the tests
    // that never made it the level's set.
    SetLevelProbeSet(0);
    FreeStoredObjects();
    RenderTest::TearDown();
  }
  // Interpolate takes the start cell by reference and leaves the cell it ended in there. Here
  // start is a copy, so the caller's value is untouched and the result is handed out through cell.
  std::vector<float> At(const Vector3& p, int32_t start, int32_t* cell = nullptr, float* weightsOut = nullptr) {
    std::vector<float> out(kProbeCoefficientCount);
    float weights[4];
    set_->Interpolate(p, nullptr, out.data(), start, weights);
    if (cell != nullptr) *cell = start;
    if (weightsOut != nullptr) std::copy(weights, weights + 4, weightsOut);
    return out;
  }
  static void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const char* where) {
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) {
      EXPECT_NEAR(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)], 2e-4f) << where << " coefficient " << i;
    }
  }
  ProbeSet* set_ = nullptr;
};

// Starting in A, the lookup of P4 has to cross into B, as P4 is no corner of A. The cell itself is
// left open because P1, P2 and P3 are corners of both tetrahedra.
TEST_P(ProbeSetLookup, EveryProbeGivesItsOwnCoefficients) {
  EXPECT_EQ(set_->GetProbeCount(), 5);
  EXPECT_EQ(set_->GetCellCount(), 3);
  for (int32_t p = 0; p < 5; ++p) {
    int32_t cell = -1;
    const std::vector<float> got = At(kProbes[p], kCellA, &cell);
    EXPECT_GE(cell, 0) << "probe " << p;
    ExpectNear(got, Blend({{p, 1.0f}}), ("probe " + std::to_string(p)).c_str());
  }
}

TEST_P(ProbeSetLookup, InsideATetrahedronTheWeightsAreItsBarycentricCoordinates) {
  struct Inside {
    int32_t cell;
    int32_t corners[4];
    float lambda[4];
  };
  // Each set of weights adds up to 1 and is positive throughout, which puts the points strictly
  // inside: (0.4, 0.9, 0.6) in A and (1.125, 0.975, 1.2) in B.
  const Inside cases[] = {{kCellA, {0, 1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.4f}},
                          {kCellB, {4, 1, 2, 3}, {0.55f, 0.15f, 0.05f, 0.25f}}};
  for (const Inside& c : cases) {
    Vector3 p;
    std::vector<std::pair<int32_t, float>> blend;
    for (int k = 0; k < 4; ++k) {
      p = p + kProbes[c.corners[k]] * c.lambda[k];
      blend.emplace_back(c.corners[k], c.lambda[k]);
    }
    // The walk starts in the other tetrahedron and crosses the shared face.
    int32_t cell = -1;
    float weights[4];
    const std::vector<float> got = At(p, c.cell == kCellA ? kCellB : kCellA, &cell, weights);
    EXPECT_EQ(cell, c.cell);
    // The weights come in the order of the cell's corners, not of the probe indices: in B, weight
    // 0 belongs to P4.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(weights[k], c.lambda[k], 1e-5f) << "cell " << c.cell << " corner " << k;
    ExpectNear(got, Blend(blend), "inside");
  }
}

TEST_P(ProbeSetLookup, APointOnTheSharedFaceIsTakenByTheCellTheWalkStartsIn) {
  const Vector3 centre = (kProbes[1] + kProbes[2] + kProbes[3]) * (1.0f / 3.0f);
  const std::vector<float> want = Blend({{1, 1.0f / 3}, {2, 1.0f / 3}, {3, 1.0f / 3}});
  for (int32_t start : {kCellA, kCellB}) {
    int32_t cell = -1;
    const std::vector<float> got = At(centre, start, &cell);
    // Rounding can put the centre a hair to either side of the face, so both cells are accepted.
    // The blend is the same in both, since the weight of the corner off the face is about 0.
    EXPECT_TRUE(cell == kCellA || cell == kCellB);
    ExpectNear(got, want, "shared face");
  }
}

TEST_P(ProbeSetLookup, FarBeyondTheHullAnOpenCellBlendsItsThreeHullProbes) {
  int32_t cell = -1;
  float weights[4];
  // From B the walk has to pass through A to reach C, because A is the only neighbour of C and of
  // B.
  const std::vector<float> got = At(Vector3(0.5f, 0.75f, -40.0f), kCellB, &cell, weights);
  EXPECT_EQ(cell, kCellC);
  // The foot (0.5, 0.75) in the triangle (0, 0), (2, 0), (0, 3).
  EXPECT_NEAR(weights[1], 0.25f, 1e-5f);
  EXPECT_NEAR(weights[2], 0.25f, 1e-5f);
  EXPECT_NEAR(weights[0], 0.5f, 1e-5f);
  // Compared exactly: an open cell has just three probes, so its fourth weight is set and not
  // computed.
  EXPECT_EQ(weights[3], 0.0f);
  ExpectNear(got, Blend({{0, 0.5f}, {1, 0.25f}, {2, 0.25f}}), "beyond the hull");
}

TEST_P(ProbeSetLookup, APointOutsideEveryCellGivesZeroAndKeepsTheRenderersCell) {
  // Beside the hull where no open cell was baked: the walk leaves the set.
  TestRenderer* renderer = MakeRenderer("Rock", Vector3(1, 1, 1));
  // Gives the renderer a remembered cell, so that a failed lookup which cleared or replaced it
  // would be noticed.
  renderer->SetProbeCell(kCellB);
  // Filled with 7 so that the zeros checked below must have been written by the lookup.
  std::vector<float> out(kProbeCoefficientCount, 7.0f);
  float weights[4];
  int32_t start = -1;
  set_->Interpolate(Vector3(-30.0f, 1.0f, 0.5f), renderer, out.data(), start, weights);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(renderer->GetProbeCell(), kCellB);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // Found again, the renderer remembers where.
  start = -1;
  // This point has the weights 0.7, 0.1, 0.067 and 0.133 in cell A, so the remembered cell must
  // change from B to A.
  set_->Interpolate(Vector3(0.2f, 0.2f, 0.2f), renderer, out.data(), start, weights);
  EXPECT_EQ(start, kCellA);
  EXPECT_EQ(renderer->GetProbeCell(), kCellA);
}

TEST_P(ProbeSetLookup, AnObjectMovingThroughTheSetIsLitSmoothly) {
  // From inside A through the shared face into B: no step between samples
  // 1/200 of the path apart changes a coefficient by more than the
  // steepest slope of the blend allows.
  const Vector3 from(0.2f, 0.3f, 0.2f);
  const Vector3 to(1.2f, 1.3f, 1.2f);
  std::vector<float> previous = At(from, -1);
  // Carried from step to step, so each lookup begins in the cell where the one before ended, as it
  // would for a moving object.
  int32_t start = -1;
  float largest = 0.0f;
  for (int step = 1; step <= 200; ++step) {
    const Vector3 p = from + (to - from) * (static_cast<float>(step) / 200.0f);
    std::vector<float> out(kProbeCoefficientCount);
    float weights[4];
    set_->Interpolate(p, nullptr, out.data(), start, weights);
    ASSERT_GE(start, 0) << "step " << step;
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) {
      largest = std::max(largest, std::fabs(out[static_cast<size_t>(i)] - previous[static_cast<size_t>(i)]));
    }
    previous = out;
  }
  // Along this path coefficient 0 rises by about 0.16 per step in A and 0.11 in B, so 0.5 leaves
  // room for rounding but not for a jump between cells.
  EXPECT_LT(largest, 0.5f);
  // Coefficient 0 goes from about 4 to about 30.7, so the small steps are not just those of a
  // constant result.
  EXPECT_GT(std::fabs(previous[0] - At(from, -1)[0]), 5.0f);  // and it did change
}

TEST_P(ProbeSetLookup, AProbeLitObjectTakesTheLevelsProbesIntoItsLightSet) {
  SetLevelProbeSet(set_->GetInstanceId());
  ASSERT_EQ(GetLevelProbeSet(), set_);
  // A light far from the object (the manager exists while a light does).
  EntityObject* lamp = MakeEntity("Lamp", Vector3(100, 100, 100), false);
  auto* light = Attach<LightComponent>(lamp);
  light->SetType(kLightPoint);
  // With range 1 and a distance of more than 170, the lamp adds nothing to the object's light set.
  light->SetRange(1.0f);
  lamp->Activate();
  ASSERT_NE(GetLightManager(), nullptr);

  // The weights 0.4, 0.1, 0.2 and 0.3 add up to 1, so the object sits inside cell A at (0.2, 0.6,
  // 0.45).
  const Vector3 at = kProbes[0] * 0.4f + kProbes[1] * 0.1f + kProbes[2] * 0.2f + kProbes[3] * 0.3f;
  TestRenderer* rock = MakeRenderer("Rock", at, 0.1f);
  rock->SetProbeLit(true);
  rock->GetNode().GetWorldBounds();
  VisibleNodeRecord record;
  record.node = &rock->GetNode();
  record.CopyFromNode(rock->GetNode());
  ForwardLightOptions options;
  // Black ambient light keeps the spherical-harmonic terms equal to the probe blend alone.
  options.ambient = ColorRGBA(0, 0, 0, 1);
  LightSetBuffer buffer(44);
  GrowableArray<LightCandidate> scratch(44);
  const uint32_t offset = BuildForwardLightSet(*GetLightManager(), record, options, buffer, scratch);
  const ForwardLightSet& lightSet = LightSetAt(buffer, offset);
  const std::vector<float> want = Blend({{0, 0.4f}, {1, 0.1f}, {2, 0.2f}, {3, 0.3f}});
  for (int32_t i = 0; i < kProbeCoefficientCount; ++i) EXPECT_NEAR(lightSet.sh[i], want[static_cast<size_t>(i)], 2e-4f) << i;
  EXPECT_EQ(rock->GetProbeCell(), kCellA);
  // Not probe-lit: the same object takes none of them.
  rock->SetProbeLit(false);
  // The second set is found by its own offset. The reference taken above points into the buffer
  // and is not used again after this call, which adds to that buffer.
  const uint32_t unlit = BuildForwardLightSet(*GetLightManager(), record, options, buffer, scratch);
  // With the probes this value would be 10 x (0.1 + 0.4 + 0.9) + 0.4 - 3 = 11.4, so 0 shows that
  // none were taken.
  EXPECT_EQ(LightSetAt(buffer, unlit).sh[4], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProbeSetLookup, ::testing::ValuesIn(kStoredForms),
                         [](const ::testing::TestParamInfo<StoredForm>& info) { return std::string(info.param.name); });

// The outputs start with values other than the expected ones, so the test shows that they are
// overwritten even when there is no cell to walk.
TEST_F(RenderTest, AnEmptyProbeSetInterpolatesToZeroWithNoCell) {
  SetData empty;
  auto* set = static_cast<ProbeSet*>(LoadStoredObject(Describe(empty), kStoredForms[0], 1));
  ASSERT_NE(set, nullptr);
  std::vector<float> out(kProbeCoefficientCount, 1.0f);
  float weights[4] = {1, 1, 1, 1};
  int32_t start = 3;
  set->Interpolate(Vector3(1, 2, 3), nullptr, out.data(), start, weights);
  EXPECT_EQ(start, -1);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  for (float w : weights) EXPECT_EQ(w, 0.0f);
  FreeStoredObjects();
}

TEST_F(RenderTest, CoefficientsOfTheWrongCountChangeNothing) {
  auto* set = static_cast<ProbeSet*>(LoadStoredObject(Describe(SampleSet()), kStoredForms[0], 1));
  ASSERT_NE(set, nullptr);
  orrery::testing::ReportCapture reports;
  // One value short of five full records. The later push_back makes up exactly the missing one, so
  // the same data is then accepted.
  std::vector<float> values(5 * kProbeCoefficientCount - 1, 1.0f);
  EXPECT_FALSE(set->SetCoefficients(values.data(), static_cast<int32_t>(values.size())));
  EXPECT_FALSE(set->SetCoefficients(nullptr, 5 * kProbeCoefficientCount));
  // One report for the wrong count and one for the null pointer.
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_FLOAT_EQ(set->GetCoefficients()[2].values[4], Coefficient(2, 4));
  values.push_back(1.0f);
  EXPECT_TRUE(set->SetCoefficients(values.data(), static_cast<int32_t>(values.size())));
  EXPECT_FLOAT_EQ(set->GetCoefficients()[2].values[4], 1.0f);
  FreeStoredObjects();
}

TEST(ProbeSetSolvers, QuadraticRootsAndTheLinearCase) {
  float t1 = 0.0f;
  float t2 = 0.0f;
  // The return value is the number of real roots. With a discriminant of 4 + 96 = 100 the roots
  // are (2 + 10) / 4 = 3 and (2 - 10) / 4 = -2, and the one with the plus sign comes first.
  ASSERT_EQ(SolveQuadraticFirstRoot(2.0f, -2.0f, -12.0f, t1, t2), 2);  // 2 (t - 3)(t + 2)
  EXPECT_FLOAT_EQ(t1, 3.0f);
  EXPECT_FLOAT_EQ(t2, -2.0f);
  ASSERT_EQ(SolveQuadraticFirstRoot(0.0f, 4.0f, -2.0f, t1, t2), 1);
  EXPECT_FLOAT_EQ(t1, 0.5f);
  // With neither a quadratic nor a linear term there is nothing to solve, and t^2 + 1 has no real
  // root; both give a count of 0.
  EXPECT_EQ(SolveQuadraticFirstRoot(0.0f, 0.0f, 1.0f, t1, t2), 0);
  EXPECT_EQ(SolveQuadraticFirstRoot(1.0f, 0.0f, 1.0f, t1, t2), 0);
}

TEST(ProbeSetSolvers, CubicRealRootInEachCase) {
  // One real root (D > 0), three real roots (D < 0: the largest is given),
  // a triple root, a double root at zero and an uneven one.
  auto check = [](float a, float b, float c) {
    const float t = SolveCubicRealRoot(a, b, c);
    // Puts the root back into t^3 + a t^2 + b t + c, in double so that the rounding of the check
    // itself does not blur the result.
    const double value = ((static_cast<double>(t) + a) * t + b) * t + c;
    EXPECT_NEAR(value, 0.0, 1e-3) << a << " " << b << " " << c << " gave " << t;
    return t;
  };
  EXPECT_NEAR(check(0.0f, 1.0f, -2.0f), 1.0f, 1e-5f);    // t^3 + t - 2
  EXPECT_NEAR(check(-6.0f, 11.0f, -6.0f), 3.0f, 1e-4f);  // (t-1)(t-2)(t-3)
  // Near a triple root the cubic is almost flat: t = 1.05 gives just 0.000125, which would pass
  // the check in the lambda. The root is therefore compared directly as well.
  EXPECT_NEAR(check(-3.0f, 3.0f, -1.0f), 1.0f, 1e-4f);   // (t-1)^3
  const float either = check(2.0f, 0.0f, 0.0f);         // t^2 (t + 2): 0 or -2
  EXPECT_TRUE(std::fabs(either) < 1e-5f || std::fabs(either + 2.0f) < 1e-5f) << either;
  check(1.5f, -4.0f, 0.25f);
}

struct BadSetCase {
  const char* name;
  // Changes one thing in a good sample set. A plain function pointer, so the lambdas in the table
  // cannot capture anything.
  void (*spoil)(SetData& data);
};

// Takes its parameter from the table of spoiled sets at the end.
class BadStoredProbeSet : public RenderTest, public ::testing::WithParamInterface<BadSetCase> {};

// The object still loads, so the pointer is not null, but the set counts as unusable and its
// lookups give zeros and no cell.
TEST_P(BadStoredProbeSet, IsRefusedWithOneErrorNamingItAndLightsNothing) {
  SetData data = SampleSet();
  GetParam().spoil(data);
  orrery::testing::ReportCapture reports;
  auto* set = static_cast<ProbeSet*>(LoadStoredObject(Describe(data, "Broken cave probes"), kStoredForms[0], 1,
                                                      nullptr, false));
  ASSERT_NE(set, nullptr);
  SetLevelProbeSet(set->GetInstanceId());
  std::vector<float> out(kProbeCoefficientCount, 5.0f);
  float weights[4];
  int32_t start = -1;
  // Both points lie in cells of the unspoiled set, the first in A and the second at a corner of B,
  // so the zeros come from the refusal and not from the positions.
  set->Interpolate(Vector3(0.2f, 0.2f, 0.2f), nullptr, out.data(), start, weights);
  set->Interpolate(kProbes[4], nullptr, out.data(), start, weights);
  EXPECT_EQ(start, -1);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_FALSE(set->IsUsable());
  // Exactly one, although the set was made the level's and looked up twice: the error must not be
  // repeated with each use.
  EXPECT_EQ(reports.CountContaining("Broken cave probes"), 1u) << "reports: " << reports.Count();
  SetLevelProbeSet(0);
  FreeStoredObjects();
}

// The index cases sit right at the edge of what is allowed: five probes make 5 the first bad
// corner, three cells make 3 the first bad neighbour, and -1 means no neighbour, so -2 is the
// first value below it. Cutting the rays to two leaves probe 2, a corner of the open cell, without
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, BadStoredProbeSet,
    ::testing::Values(
        BadSetCase{"CornerPastTheProbes", [](SetData& d) { d.cells[1].corners[0] = 5; }},
        BadSetCase{"NegativeCornerOfAnInnerCell", [](SetData& d) { d.cells[0].corners[2] = -7; }},
        BadSetCase{"NeighbourPastTheCells", [](SetData& d) { d.cells[0].neighbours[0] = 3; }},
        BadSetCase{"NeighbourBelowNone", [](SetData& d) { d.cells[2].neighbours[3] = -2; }},
        BadSetCase{"FewerCoefficientRecordsThanProbes", [](SetData& d) { d.coefficients.pop_back(); }},
        BadSetCase{"MoreCoefficientRecordsThanProbes", [](SetData& d) { d.coefficients.push_back(d.coefficients[0]); }},
        BadSetCase{"OpenCellCornerWithoutHullRay", [](SetData& d) { d.hullRays.resize(2); }},
        BadSetCase{"NanPosition", [](SetData& d) { d.positions[3].y = std::nanf(""); }},
        BadSetCase{"NanCoefficient", [](SetData& d) { d.coefficients[1][9] = std::nanf(""); }},
        BadSetCase{"NanCellMatrix", [](SetData& d) { d.cells[1].rows[2][1] = std::nanf(""); }},
        BadSetCase{"InfiniteHullRay", [](SetData& d) { d.hullRays[1].z = INFINITY; }}),
    [](const ::testing::TestParamInfo<BadSetCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::probe_set_tests
