// The rig runtime's per-frame pose work against a flat scalar loop: 100
// skeletons of 60 joints, each frame a blend of two clip poses (weights
// moving from frame to frame) and the blended pose converted from local to
// global space. The peer does the same arithmetic (translation blend,
// sign-aligned quaternion blend and normalisation, scale powers, then per
// joint the parent's rotation and scale applied to the child) on plain
// float arrays, one float at a time, normalising with 1 / sqrt.
//
// Fixture: humanoid-like skeletons (a spine chain with limbs branching
// off), unit scales except on every tenth joint, random rotations and
// translations; the same numbers for both sides.
//
// The full evaluation of 100 humanoid characters (two layers: a walk/run
// blend and an arm layer; look-at and both feet on limb goals every frame),
// one frame per iteration, on this thread against one job per character
// on a job queue with a worker per further core (BM_RigPipelineJobQueue),
// and against one job per character and step with a wait between steps, as
// a pose driver that works between steps runs it (BM_RigPipelineJobSteps):
// the speed-up is the ratio to the first (the test human's fixture of the
// animation tests).
//
// Run: build/bench/rig_eval --benchmark_repetitions=7
//      --benchmark_enable_random_interleaving=true
//      --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "animation/HumanPipelineFixture.h"
#include "animation/rig/BlobArena.h"
#include "core/threads/JobQueue.h"
#include <memory>
#include <thread>
#include "animation/rig/PoseOperations.h"

namespace orrery {
namespace {

constexpr int kSkeletons = 100;
constexpr uint32_t kJoints = 60;

struct FlatJoint {
  float t[3];
  float q[4];
  float s[3];
};

struct Fixture {
  BlobArena arena{1u << 20};
  std::vector<RigSkeletonNode> nodes = std::vector<RigSkeletonNode>(kJoints);
  RigSkeleton skeleton;
  std::vector<JointPose*> clipA, clipB, blended, global;
  std::vector<std::vector<FlatJoint>> flatA, flatB, flatBlended, flatGlobal;
  std::vector<int32_t> parents = std::vector<int32_t>(kJoints);

  Fixture() {
    // A spine of 10, then limbs of 5 branching from spine joints.
    for (uint32_t i = 0; i < kJoints; ++i) {
      const int32_t parent = i == 0 ? -1 : (i < 10 ? static_cast<int32_t>(i) - 1 : (i % 5 == 0 ? static_cast<int32_t>(i / 6) : static_cast<int32_t>(i) - 1));
      nodes[i].parent = parent;
      parents[i] = parent;
    }
    skeleton.jointCount = kJoints;
    skeleton.nodes.Set(nodes.data());
    std::mt19937 random(5);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int k = 0; k < kSkeletons; ++k) {
      for (auto* list : {&clipA, &clipB, &blended, &global}) list->push_back(JointPoseCreate(kJoints, arena));
      for (auto* list : {&flatA, &flatB, &flatBlended, &flatGlobal}) list->push_back(std::vector<FlatJoint>(kJoints));
      for (int c = 0; c < 2; ++c) {
        JointPose& pose = *(c == 0 ? clipA : clipB)[k];
        std::vector<FlatJoint>& flat = (c == 0 ? flatA : flatB)[k];
        for (uint32_t j = 0; j < kJoints; ++j) {
          float q[4] = {g(random), g(random), g(random), g(random) + 3.0f};
          const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
          for (float& v : q) v /= length;
          const float t[3] = {u(random), u(random) + 0.3f, u(random)};
          const float s[3] = {j % 10 == 7 ? 1.1f : 1.0f, j % 10 == 7 ? 0.9f : 1.0f, 1.0f};
          pose[j].translation = SimdFloat4(t[0], t[1], t[2], 0.0f);
          pose[j].rotation = SimdFloat4(q[0], q[1], q[2], q[3]);
          pose[j].scale = SimdFloat4(s[0], s[1], s[2], 1.0f);
          flat[j] = FlatJoint{{t[0], t[1], t[2]}, {q[0], q[1], q[2], q[3]}, {s[0], s[1], s[2]}};
        }
      }
    }
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

float WeightOf(int frame) { return 0.5f + 0.45f * std::sin(0.05f * static_cast<float>(frame)); }

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kSkeletons);
  state.counters["per_skeleton_ns"] = benchmark::Counter(
      kSkeletons * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RigEvalScalarPeer(benchmark::State& state) {
  Fixture& f = TheFixture();
  int frame = 0;
  for (auto _ : state) {
    const float wa = WeightOf(frame++);
    const float wb = 1.0f - wa;
    for (int k = 0; k < kSkeletons; ++k) {
      const FlatJoint* a = f.flatA[k].data();
      const FlatJoint* b = f.flatB[k].data();
      FlatJoint* out = f.flatBlended[k].data();
      FlatJoint* world = f.flatGlobal[k].data();
      for (uint32_t j = 0; j < kJoints; ++j) {
        FlatJoint& o = out[j];
        for (int c = 0; c < 3; ++c) o.t[c] = wa * a[j].t[c] + wb * b[j].t[c];
        const float dot = a[j].q[0] * b[j].q[0] + a[j].q[1] * b[j].q[1] + a[j].q[2] * b[j].q[2] + a[j].q[3] * b[j].q[3];
        const float sb = dot < 0.0f ? -wb : wb;
        float q[4];
        for (int c = 0; c < 4; ++c) q[c] = wa * a[j].q[c] + sb * b[j].q[c];
        const float inverse = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int c = 0; c < 4; ++c) o.q[c] = q[c] * inverse;
        for (int c = 0; c < 3; ++c) o.s[c] = std::pow(a[j].s[c], wa) * std::pow(b[j].s[c], wb);
      }
      for (uint32_t j = 0; j < kJoints; ++j) {
        const int32_t p = f.parents[j];
        if (p < 0) {
          world[j] = out[j];
          continue;
        }
        const FlatJoint& P = world[p];
        const FlatJoint& C = out[j];
        // t = P.t + rotate(P.q, P.s * C.t)
        const float v[3] = {P.s[0] * C.t[0], P.s[1] * C.t[1], P.s[2] * C.t[2]};
        const float x = P.q[0], y = P.q[1], z = P.q[2], w = P.q[3];
        const float tx = 2.0f * (y * v[2] - z * v[1]);
        const float ty = 2.0f * (z * v[0] - x * v[2]);
        const float tz = 2.0f * (x * v[1] - y * v[0]);
        FlatJoint& o = world[j];
        o.t[0] = P.t[0] + v[0] + w * tx + (y * tz - z * ty);
        o.t[1] = P.t[1] + v[1] + w * ty + (z * tx - x * tz);
        o.t[2] = P.t[2] + v[2] + w * tz + (x * ty - y * tx);
        const float* c = C.q;
        float q[4] = {w * c[0] + x * c[3] + y * c[2] - z * c[1], w * c[1] - x * c[2] + y * c[3] + z * c[0],
                      w * c[2] + x * c[1] - y * c[0] + z * c[3], w * c[3] - x * c[0] - y * c[1] - z * c[2]};
        const float inverse = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int i = 0; i < 4; ++i) o.q[i] = q[i] * inverse;
        for (int i = 0; i < 3; ++i) o.s[i] = P.s[i] * C.s[i];
      }
      benchmark::DoNotOptimize(world);
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

void BM_RigEvalPoses(benchmark::State& state) {
  Fixture& f = TheFixture();
  int frame = 0;
  for (auto _ : state) {
    float weights[2];
    weights[0] = WeightOf(frame++);
    weights[1] = 1.0f - weights[0];
    for (int k = 0; k < kSkeletons; ++k) {
      const JointPose* poses[2] = {f.clipA[k], f.clipB[k]};
      PoseBlend(*f.blended[k], poses, weights, 2);
      PoseLocalToGlobal(f.skeleton, *f.blended[k], *f.global[k]);
      benchmark::DoNotOptimize(f.global[k]->Data());
    }
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

BENCHMARK(BM_RigEvalScalarPeer);
BENCHMARK(BM_RigEvalPoses);

// ---------------------------------------------------------------------------
// The full pipeline

constexpr int kCharacters = 100;

struct Crowd {
  BlobArena arena{1u << 22};
  std::vector<std::unique_ptr<HumanPipeline>> characters;
  std::vector<RigInstance*> instances;
  int frame = 0;
  Crowd() {
    for (int i = 0; i < kCharacters; ++i) {
      characters.push_back(std::make_unique<HumanPipeline>());
      RigInstance* instance = characters.back()->Create(arena);
      HumanPipeline::SetSpeed(*instance, 0.01f * static_cast<float>(i));
      instance->input->deltaTime = 1.0f / 60.0f;
      instances.push_back(instance);
    }
  }
  void Frame(JobQueue* queue, bool evaluate = true) {
    for (RigInstance* instance : instances) {
      HumanPose& full = *instance->output->humanPoses[0];
      full.lookAtPosition = SimdFloat4(1.0f, 1.6f, 3.0f + 0.01f * static_cast<float>(frame), 0);
      full.lookAtWeights = SimdFloat4(0.3f, 0.4f, 0.8f, 1.0f);
      full.goals[0].positionWeight = full.goals[1].positionWeight = 1.0f;
    }
    if (evaluate) RigEvaluateInstances(instances.data(), static_cast<uint32_t>(instances.size()), queue);
    ++frame;
  }
};

JobQueue& Queue() {
  static JobQueue queue(JobQueue::WorkerCountForProcessors(static_cast<int32_t>(std::thread::hardware_concurrency())), 2);
  return queue;
}

// Time per iteration is the time of one frame of the whole crowd (ms).
void PipelineCounters(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kCharacters); }

void BM_RigPipelineOneThread(benchmark::State& state) {
  static Crowd crowd;
  for (auto _ : state) crowd.Frame(nullptr);
  PipelineCounters(state);
}
void BM_RigPipelineJobQueue(benchmark::State& state) {
  static Crowd crowd;
  JobQueue& queue = Queue();
  for (auto _ : state) crowd.Frame(&queue);
  PipelineCounters(state);
  state.counters["workers"] = queue.GetWorkerCount();
}
void BM_RigPipelineJobSteps(benchmark::State& state) {
  static Crowd crowd;
  JobQueue& queue = Queue();
  const RigStep steps[] = {RigUpdateStateMachines, RigEvaluateLayers, RigApplyRootMotion, RigSolveHumanPose,
                           RigSolveLimbGoals, RigWriteHumanPose,
                           [](RigInstance& instance) { instance.memory->notYetAdvanced = 0; }};
  for (auto _ : state) {
    crowd.Frame(nullptr, false);
    for (RigStep step : steps)
      RigRunStep(crowd.instances.data(), static_cast<uint32_t>(crowd.instances.size()), &queue, step);
  }
  PipelineCounters(state);
}
BENCHMARK(BM_RigPipelineOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RigPipelineJobSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RigPipelineJobQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
