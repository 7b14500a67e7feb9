// One animation frame of 500 animated characters: each is a hierarchy of
// 30 bones under an entity whose clip player blends two looping clips (a
// cross-fade caught halfway, weights 0.6 and 0.4), every bone driven by a
// rotation and a position curve in each clip.
//
//  - Players: the clip players advance their states and blend and write
//    every bone (bindings made before the timing starts, as after the first
//    frame).
//  - Flat: a plain loop over the same bones that evaluates the same curves
//    at the same wrapped times, blends them with the same weights (the
//    quaternions on the shortest arc, normalised) and writes the same
//    transforms, then tells each root that its hierarchy changed.
//
// One frame of 100 humanoids driven by pose drivers (the characters of the
// pose driver tests: 25 joints, a walk/run blend by the float "speed", each
// at its own speed), both passes of the frame:
//
//  - PoseDrivers: the drivers' advance pass and their evaluation pass with
//    the goal pass and the write-back into the bound transforms, on the job
//    queue, as the frame tick runs them.
//  - RigPipeline: the same drivers' rig instances evaluated whole
//    (RigEvaluateInstances) on the same job queue, with nothing written
//    back: the rig pipeline alone.
//
// Read the ratio PoseDrivers / RigPipeline of the medians (goal: at most
// 1.3x).
//
// Each reports the time per character (per_character). Read the ratio
// Players / Flat of the medians over repetitions:
//   anim_players --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/clips/KeyframeClipAsset.h"
#include "core/objects/InstanceIdTable.h"
#include "animation/driver/PoseDriverFixture.h"
#include "core/threads/JobQueue.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery {
namespace {

constexpr int kCharacters = 500;
constexpr int kBones = 30;
constexpr float kClipLength = 2.0f;
constexpr int kKeys = 9;
constexpr float kFrame = 1.0f / 60.0f;
constexpr float kWeightA = 0.6f;
constexpr float kWeightB = 0.4f;

std::string BonePath(int bone) {
  // A spine of 10 bones and two arms of 10 hanging from its fifth bone.
  if (bone < 10) {
    std::string path;
    for (int i = 0; i <= bone; ++i) path += (i == 0 ? "" : "/") + std::string("S") + std::to_string(i);
    return path;
  }
  const int arm = (bone - 10) / 10;
  const int index = (bone - 10) % 10;
  std::string path = "S0/S1/S2/S3/S4";
  for (int i = 0; i <= index; ++i) path += "/" + std::string(arm == 0 ? "L" : "R") + std::to_string(i);
  return path;
}

KeyframeClipAsset* MakeClip(const char* name, float phase) {
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  clip->SetName(name);
  clip->SetWrapMode(kClipWrapLoop);
  for (int bone = 0; bone < kBones; ++bone) {
    QuaternionCurveBinding rotation;
    Vector3CurveBinding position;
    rotation.path = BonePath(bone).c_str();
    position.path = rotation.path;
    for (int k = 0; k < kKeys; ++k) {
      const float t = kClipLength * static_cast<float>(k) / (kKeys - 1);
      const float angle = 0.4f * std::sin(phase + 0.3f * static_cast<float>(bone) + 6.2831853f * t / kClipLength);
      QuaternionKey q;
      q.time = t;
      q.value = Quaternion(std::sin(angle / 2), 0.0f, 0.0f, std::cos(angle / 2));
      q.inSlope = Quaternion(0, 0, 0, 0);
      q.outSlope = Quaternion(0, 0, 0, 0);
      rotation.curve.AddKey(q);
      Vector3Key p;
      p.time = t;
      p.value = Vector3(0.0f, 0.5f + 0.05f * std::cos(angle), 0.0f);
      position.curve.AddKey(p);
    }
    clip->RotationCurves().push_back(std::move(rotation));
    clip->PositionCurves().push_back(std::move(position));
  }
  clip->MarkChanged();
  return clip;
}

struct Character {
  EntityObject* root = nullptr;
  TransformComponent* rootTransform = nullptr;
  ClipPlayerComponent* player = nullptr;
  std::vector<TransformComponent*> bones;  // in bone order
};

struct World {
  KeyframeClipAsset* clipA = nullptr;
  KeyframeClipAsset* clipB = nullptr;
  std::vector<Character> characters;

  World() {
    EnsureContentObjectModel();
    clipA = MakeClip("Walk", 0.0f);
    clipB = MakeClip("Run", 1.3f);
    characters.resize(kCharacters);
    for (Character& character : characters) {
      character.root = ProduceObjectOfClass<EntityObject>();
      character.root->SetName("Character");
      character.rootTransform = ProduceObjectOfClass<TransformComponent>();
      character.rootTransform->Reset();
      character.root->AttachComponent(character.rootTransform);
      for (int bone = 0; bone < kBones; ++bone) {
        const std::string path = BonePath(bone);
        const size_t slash = path.rfind('/');
        TransformComponent* parent =
            slash == std::string::npos ? character.rootTransform : character.rootTransform->FindByPath(path.substr(0, slash));
        EntityObject* entity = ProduceObjectOfClass<EntityObject>();
        entity->SetName(path.substr(slash == std::string::npos ? 0 : slash + 1));
        auto* transform = ProduceObjectOfClass<TransformComponent>();
        transform->Reset();
        entity->AttachComponent(transform);
        transform->SetParent(parent, 0);
        entity->Activate();
        character.bones.push_back(transform);
      }
      character.player = ProduceObjectOfClass<ClipPlayerComponent>();
      character.player->Reset();
      character.root->AttachComponent(character.player);
      character.root->Activate();
      character.player->AddClip(clipA, "Walk", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame,
                                false);
      character.player->AddClip(clipB, "Run", ClipPlayerComponent::kNoFirstFrame, ClipPlayerComponent::kNoLastFrame,
                                false);
      for (auto [name, weight] : {std::pair{"Walk", kWeightA}, std::pair{"Run", kWeightB}}) {
        AnimationPlaybackState* state = character.player->FindState(name);
        state->SetEnabled(true);
        state->SetWeightNow(weight, false);
      }
      // Binds once, as the first frame does.
      character.player->UpdateStates(0.0);
    }
  }
};

World& GetWorld() {
  static World* world = new World();
  return *world;
}

void Players(benchmark::State& benchState) {
  World& world = GetWorld();
  double time = 0.0;
  for (auto _ : benchState) {
    time += kFrame;
    for (Character& character : world.characters) character.player->Update(time);
    benchmark::ClobberMemory();
  }
  benchState.counters["per_character"] =
      benchmark::Counter(static_cast<double>(benchState.iterations()) * kCharacters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Flat(benchmark::State& benchState) {
  World& world = GetWorld();
  const auto& rotationsA = world.clipA->RotationCurves();
  const auto& rotationsB = world.clipB->RotationCurves();
  const auto& positionsA = world.clipA->PositionCurves();
  const auto& positionsB = world.clipB->PositionCurves();
  const float total = kWeightA + kWeightB;
  const float wa = kWeightA / total;
  const float wb = kWeightB / total;
  double time = 0.0;
  for (auto _ : benchState) {
    time += kFrame;
    const float wrapped = static_cast<float>(std::fmod(time, static_cast<double>(kClipLength)));
    for (Character& character : world.characters) {
      for (int bone = 0; bone < kBones; ++bone) {
        const Quaternion a = rotationsA[bone].curve.EvaluateClamped(wrapped);
        const Quaternion b = rotationsB[bone].curve.EvaluateClamped(wrapped);
        const float sign = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f ? -1.0f : 1.0f;
        Quaternion q(wa * a.x + sign * wb * b.x, wa * a.y + sign * wb * b.y, wa * a.z + sign * wb * b.z,
                     wa * a.w + sign * wb * b.w);
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
        const Vector3 pa = positionsA[bone].curve.EvaluateClamped(wrapped);
        const Vector3 pb = positionsB[bone].curve.EvaluateClamped(wrapped);
        TransformComponent* transform = character.bones[static_cast<size_t>(bone)];
        transform->SetLocalRotationNoNotify(q);
        transform->SetLocalPositionNoNotify(pa * wa + pb * wb);
      }
      // The topmost animated bone stands for its hierarchy.
      character.bones[0]->NotifyChanged(kTransformChangedPositionRotation);
    }
    benchmark::ClobberMemory();
  }
  benchState.counters["per_character"] =
      benchmark::Counter(static_cast<double>(benchState.iterations()) * kCharacters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(Players)->Unit(benchmark::kMicrosecond);
BENCHMARK(Flat)->Unit(benchmark::kMicrosecond);

constexpr int kDrivenCharacters = 100;

struct DrivenCrowd {
  driver_test::SharedAssets assets;
  std::vector<std::unique_ptr<driver_test::Character>> characters;
  std::vector<PoseDriverComponent*> drivers;
  std::vector<RigInstance*> instances;
  DrivenCrowd() {
    for (int i = 0; i < kDrivenCharacters; ++i) {
      characters.push_back(std::make_unique<driver_test::Character>(
          assets, Vector3(static_cast<float>(i % 10), 0.0f, static_cast<float>(i / 10))));
      drivers.push_back(characters.back()->driver);
    }
    // The first frame sets every driver up; then each walks or runs at its
    // own speed.
    driver_test::RunFrame(drivers, kFrame);
    for (int i = 0; i < kDrivenCharacters; ++i) {
      characters[static_cast<size_t>(i)]->SetSpeed(0.01f * static_cast<float>(i));
      instances.push_back(drivers[static_cast<size_t>(i)]->GetRigInstance());
    }
  }
};

DrivenCrowd& GetDrivenCrowd() {
  GetWorld();
  // Drivers hear of their graph through messages: the content tool's model
  // builds no dispatch table of its own.
  static const bool dispatch = [] {
    BuildMessageDispatchTable();
    return true;
  }();
  (void)dispatch;
  static DrivenCrowd* crowd = new DrivenCrowd();
  return *crowd;
}

void PoseDrivers(benchmark::State& benchState) {
  DrivenCrowd& crowd = GetDrivenCrowd();
  for (auto _ : benchState) {
    driver_test::RunFrame(crowd.drivers, kFrame);
    benchmark::ClobberMemory();
  }
  benchState.counters["per_character"] =
      benchmark::Counter(static_cast<double>(benchState.iterations()) * kDrivenCharacters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RigPipeline(benchmark::State& benchState) {
  DrivenCrowd& crowd = GetDrivenCrowd();
  for (RigInstance* instance : crowd.instances) instance->input->deltaTime = kFrame;
  for (auto _ : benchState) {
    RigEvaluateInstances(crowd.instances.data(), static_cast<uint32_t>(crowd.instances.size()), GetJobQueue());
    benchmark::ClobberMemory();
  }
  benchState.counters["per_character"] =
      benchmark::Counter(static_cast<double>(benchState.iterations()) * kDrivenCharacters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(PoseDrivers)->Unit(benchmark::kMicrosecond);
BENCHMARK(RigPipeline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery
BENCHMARK_MAIN();
