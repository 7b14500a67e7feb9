// The sound manager's per-frame work for a 3D scene against OpenAL Soft
// given the same scene, rendering excluded on both sides:
//   - Scene/256: 256 playing 3D emitters on entities that move every frame
//     and one receiver that moves and turns; one frame is the manager's
//     update (the listener, every emitter's 3D attributes and curves, the
//     scheduled plays, the engine's update with its rolloff callbacks) on
//     the engine's clocked silent output, whose mixing runs on the engine's
//     mixer thread (the plain silent output mixes a block inside every
//     update: that is rendering, which the peer leaves out). The entities'
//     moves are made before the frame's clock starts.
//   - Peer/256: OpenAL Soft on a loopback device (never rendered) given the
//     same 256 source positions and velocities (alSource3f) and the same
//     listener (alListenerfv) each frame.
// x_peer is the ratio of Scene's CPU time per frame to Peer's median (goal:
// at most 1.5). Every case also reports the load average. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "PeerMedian.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "content/ContentToolStartup.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/RuntimePlayState.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "objectstore/SceneServices.h"

namespace orrery {
namespace {

constexpr int kSources = 256;
constexpr int32_t kRate = 48000;

// The benchmark thread's own CPU time: the engine's threads are not this
// frame's work.
double ThreadCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bench::PeerFigures& PeerFrames() {
  static bench::PeerFigures figures;
  return figures;
}

using bench::LoadAverage;

// A source's place at frame f: on a ring around the listener's path,
// drifting.
void SourcePlace(int i, int f, float out[3]) {
  const float a = 0.01f * static_cast<float>(f) + 6.2831853f * static_cast<float>(i) / kSources;
  const float r = 2.0f + static_cast<float>(i % 17);
  out[0] = r * std::cos(a);
  out[1] = 0.5f * static_cast<float>(i % 5);
  out[2] = r * std::sin(a);
}
void ListenerPlace(int f, float out[3]) {
  out[0] = 0.02f * static_cast<float>(f % 500);
  out[1] = 1.7f;
  out[2] = 0.0f;
}

// A mono 16-bit WAV of a 440 Hz tone, one second.
std::vector<uint8_t> ToneWave() {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t frames = kRate;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + frames * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i)
    put(static_cast<uint16_t>(static_cast<int16_t>(12000.0 * std::sin(6.2831853 * 440.0 * i / kRate))), 2);
  return out;
}

void Scene(benchmark::State& state) {
  static bool ready = false;
  if (!ready) {
    InstallSceneServices();
    EnsureContentObjectModel();
    ready = true;
  }
  SetRuntimePlaying(true);
  SoundOutputChoice choice;
  choice.outputType = kOutputTypeClockedSilent;
  SoundSystemManager::SetOutputChoice(choice);
  auto* manager = ProduceObjectOfClass<SoundSystemManager>();
  SetManagerByIndex(kManagerSlotSoundSystem, manager);
  manager->AfterLoad(0);
  if (manager->GetSystem() == nullptr) {
    state.SkipWithError("the sound manager did not start");
    return;
  }
  auto* clip = ProduceObjectOfClass<SoundAsset>();
  clip->soundType = kClipTypeWave;
  clip->is3D = 1;
  clip->data = ToneWave();
  clip->AfterLoad(0);
  const char* const transformOnly[] = {"TransformComponent", nullptr};
  EntityObject* listener = CreateEntityWithFlags("Listener", true, 0, transformOnly);
  LabeledString message;
  AddComponentChecked(*listener, SoundReceiverComponent::kClassId, nullptr, &message);
  auto* listenerTransform = static_cast<TransformComponent*>(listener->FindComponentExactClass(TransformComponent::kClassId));
  std::vector<EntityObject*> sources;
  std::vector<TransformComponent*> transforms;
  for (int i = 0; i < kSources; ++i) {
    EntityObject* entity = CreateEntityWithFlags("Source", true, 0, transformOnly);
    auto* emitter = static_cast<SoundEmitterComponent*>(
        AddComponentChecked(*entity, SoundEmitterComponent::kClassId, nullptr, &message));
    emitter->SetClip(clip);
    emitter->SetLoop(true);
    emitter->Play(0, 0);
    sources.push_back(entity);
    transforms.push_back(static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId)));
  }
  manager->Update();
  int frame = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    // The entities move first (the scene's work, not the sound's).
    ++frame;
    for (int i = 0; i < kSources; ++i) {
      float p[3];
      SourcePlace(i, frame, p);
      transforms[i]->SetWorldPosition(Vector3(p[0], p[1], p[2]));
    }
    float l[3];
    ListenerPlace(frame, l);
    listenerTransform->SetWorldPosition(Vector3(l[0], l[1], l[2]));
    const float half = 0.0015f * static_cast<float>(frame);
    listenerTransform->SetWorldRotation(Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half)));
    const double start = ThreadCpuNow();
    manager->Update();
    cpu += ThreadCpuNow() - start;
  }
  if (state.iterations() > 0) {
    const double perFrame = cpu / static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = perFrame * 1e6;
    state.counters["x_peer"] = PeerFrames().RatioOf(perFrame);
  }
  state.counters["load"] = LoadAverage();
  for (EntityObject* entity : sources) DestroyObjectNow(entity);
  DestroyObjectNow(listener);
  manager->ShutdownEngine();
  DestroyObjectAndFree(clip);
  SetManagerByIndex(kManagerSlotSoundSystem, nullptr);
  DestroyObjectAndFree(manager);
}

void Peer(benchmark::State& state) {
  auto openLoopback =
      reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  ALCdevice* device = openLoopback != nullptr ? openLoopback(nullptr) : nullptr;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                               ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, kSources, 0};
  ALCcontext* context = device != nullptr ? alcCreateContext(device, attributes) : nullptr;
  if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
    state.SkipWithError("no OpenAL loopback device");
    if (device != nullptr) alcCloseDevice(device);
    return;
  }
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  std::vector<int16_t> samples(kRate);
  for (int i = 0; i < kRate; ++i) samples[i] = static_cast<int16_t>(12000.0 * std::sin(6.2831853 * 440.0 * i / kRate));
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2), kRate);
  std::vector<ALuint> ids(kSources);
  alGenSources(kSources, ids.data());
  for (ALuint id : ids) {
    alSourcei(id, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(id, AL_LOOPING, AL_TRUE);
  }
  alSourcePlayv(kSources, ids.data());
  std::vector<float> previous(kSources * 3, 0.0f);
  int frame = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    const double start = ThreadCpuNow();
    ++frame;
    for (int i = 0; i < kSources; ++i) {
      float p[3];
      SourcePlace(i, frame, p);
      alSource3f(ids[i], AL_POSITION, p[0], p[1], p[2]);
      alSource3f(ids[i], AL_VELOCITY, (p[0] - previous[i * 3]) * 60.0f, (p[1] - previous[i * 3 + 1]) * 60.0f,
                 (p[2] - previous[i * 3 + 2]) * 60.0f);
      for (int k = 0; k < 3; ++k) previous[i * 3 + k] = p[k];
    }
    float l[3];
    ListenerPlace(frame, l);
    const float turn = 0.003f * frame;
    const float orientation[6] = {std::sin(turn), 0.0f, std::cos(turn), 0.0f, 1.0f, 0.0f};
    const float velocity[3] = {1.2f, 0.0f, 0.0f};
    alListenerfv(AL_POSITION, l);
    alListenerfv(AL_VELOCITY, velocity);
    alListenerfv(AL_ORIENTATION, orientation);
    cpu += ThreadCpuNow() - start;
  }
  if (state.iterations() > 0) {
    const double perFrame = cpu / static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = perFrame * 1e6;
    PeerFrames().Add(perFrame, state.iterations());
  }
  state.counters["load"] = LoadAverage();
  alSourceStopv(kSources, ids.data());
  alDeleteSources(kSources, ids.data());
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

}  // namespace
}  // namespace orrery

BENCHMARK(orrery::Peer)->Name("Peer/256")->Unit(benchmark::kMicrosecond);
BENCHMARK(orrery::Scene)->Name("Scene/256")->Unit(benchmark::kMicrosecond);
ORRERY_BENCH_INTERLEAVED_MAIN();
