// Jobs updating disjoint hierarchies at once, as animation and physics do:
// every job writes and reads only its own hierarchy, and the results are
// those of the same work done on one thread. Run under ThreadSanitizer by
// ./test.sh --tsan (the name says Job and Concurrently).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/threads/JobQueue.h"
#include "TransformTestSupport.h"

namespace transform_job_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

constexpr int kHierarchies = 8;
constexpr int kBranches = 3;
constexpr int kLeavesPerBranch = 4;
constexpr int kFrames = 50;

// One hierarchy of bare transforms: a root, branches, leaves under each
// branch; its leaves' world matrices summed over the frames.
struct Hierarchy {
  int index = 0;
  TransformComponent* root = nullptr;
  std::vector<TransformComponent*> branches;
  std::vector<TransformComponent*> leaves;
  std::vector<Matrix4x4> finalMatrices;
  float sum = 0.0f;
};

// What a job does to its hierarchy each frame: the root moves and turns, one
// branch turns (changes of parents and children in one burst), every leaf's
// world matrix is read.
int32_t RunFrames(void* userData) {
  auto& h = *static_cast<Hierarchy*>(userData);
  for (int frame = 0; frame < kFrames; ++frame) {
    const float f = static_cast<float>(frame + h.index);
    h.root->SetLocalPositionAndRotation(Vector3(0.1f * f, 0.0f, -0.05f * f), AxisDegrees({0, 1, 0}, f));
    h.branches[static_cast<size_t>(frame % kBranches)]->SetLocalRotation(AxisDegrees({1, 0, 0}, 2.0f * f));
    h.root->SetLocalScale(Vector3(1.0f + 0.01f * f, 1.0f, 1.0f));
    for (TransformComponent* leaf : h.leaves) {
      Matrix4x4 m;
      leaf->GetWorldMatrix(m);
      h.sum += m[12] + m[13] + m[14];
    }
  }
  for (TransformComponent* leaf : h.leaves) {
    Matrix4x4 m;
    leaf->GetWorldMatrix(m);
    h.finalMatrices.push_back(m);
  }
  return 0;
}

class TransformJobs : public TransformTest {
 protected:
  void Build(Hierarchy& h, int index) {
    h.index = index;
    h.root = Bare();
    for (int b = 0; b < kBranches; ++b) {
      TransformComponent* branch = Bare(h.root);
      branch->SetLocalPosition(Vector3(1.0f + static_cast<float>(b), 0.0f, 0.0f));
      h.branches.push_back(branch);
      for (int l = 0; l < kLeavesPerBranch; ++l) {
        TransformComponent* leaf = Bare(branch);
        leaf->SetLocalPositionAndRotation(Vector3(0.0f, 0.5f * static_cast<float>(l + 1), 0.0f),
                                          AxisDegrees({0, 0, 1}, 10.0f * static_cast<float>(l)));
        h.leaves.push_back(leaf);
      }
    }
    h.root->ResolveLinksOfSubtree();
  }
};

TEST_F(TransformJobs, DisjointHierarchiesUpdateConcurrentlyWithTheSerialResults) {
  std::vector<Hierarchy> parallel(kHierarchies);
  std::vector<Hierarchy> serial(kHierarchies);
  for (int i = 0; i < kHierarchies; ++i) {
    Build(parallel[static_cast<size_t>(i)], i);
    Build(serial[static_cast<size_t>(i)], i);
  }

  JobQueue queue(4, 4);
  const int32_t group = queue.BeginGroup(kHierarchies);
  ASSERT_GE(group, 0);
  for (Hierarchy& h : parallel) ASSERT_TRUE(queue.Submit(group, &RunFrames, &h));
  queue.WaitForGroup(group);

  for (Hierarchy& h : serial) RunFrames(&h);
  for (int i = 0; i < kHierarchies; ++i) {
    const Hierarchy& p = parallel[static_cast<size_t>(i)];
    const Hierarchy& s = serial[static_cast<size_t>(i)];
    EXPECT_EQ(p.sum, s.sum) << "hierarchy " << i;
    ASSERT_EQ(p.finalMatrices.size(), s.finalMatrices.size());
    for (size_t leaf = 0; leaf < p.finalMatrices.size(); ++leaf)
      EXPECT_EQ(std::memcmp(&p.finalMatrices[leaf], &s.finalMatrices[leaf], sizeof(Matrix4x4)), 0)
          << "hierarchy " << i << ", leaf " << leaf;
  }
}

}  // namespace

}  // namespace transform_job_tests
