// A transform's position in its parent read and written 1,000,000 times
// from C#: through the generated binding entries (the public property of
// TransformComponent, its internal calls, the entry's wrapper resolution
// with its class check), against a hand-written internal call pair that this
// benchmark registers in its own assembly and that does the same native work
// (GetLocalPosition, SetLocalPosition with its notification) on the wrapper's
// cached native address, with no resolution or marshalling layer. One
// process, one runtime, one transform.
//
// Counters: ns_per_call (a read or a write), and for the generated path
// x_hand: its time per call over the median of the hand-written one's
// repetitions (the rounds alternate peer and ours; 0 when it did not run), so that the
// median of x_hand over repetitions is the ratio of the medians. Goal:
// x_hand <= 1.5. Each runs five repetitions.
//
// The graphics case does the same for a camera's field of view and a light's
// colour (each read and written per loop step: four calls) through the
// generated entries of the graphics modules (with their declared checks and
// exception barrier) against hand-written calls of the same native work
// (GetFieldOfView / SetFieldOfView, GetColor / SetColor).
//
// The mesh case sets the vertices of a 65,000-vertex mesh from a C# array
// (the generated entry: wrapper resolution, the readable gate, the mesh's
// own checks and its copy into the position channel) against a bare
// internal call that copies the same 780,000 bytes into a buffer. Goal:
// x_hand <= 1.2.
//
// The physics case pushes each of 1,000 rigid bodies and reads its position
// once per frame, 100 frames per run, from C#: through the generated entries
// (AddForce with its finite-force check, the Position getter) against bare
// internal calls doing the same work on the body (AddForce, which hands the
// force to Bullet and wakes the body, and GetPosition). Goal: x_hand <= 1.5.
//
// The sound case sets the volume, the pitch and the position (the
// transform's position in its parent) of each of 1,000 playing emitters per
// frame, 20 frames per run: from C# through the generated entries (wrapper
// resolution and class check, the pitch's finite check and clamp) against
// the same engine calls made from C++ directly (SetVolume and SetPitch,
// which reach the emitters' engine channels, and SetLocalPosition), on a
// sound manager started on the silent output; and against hand-written
// internal calls doing the same native work on the wrappers' cached native
// addresses (what the crossing into native code costs by itself). Counters:
// ns_per_emitter (the three calls), x_cpp (the ratio to the C++ loop's
// median; goal: x_cpp <= 1.5) and x_hand (to the hand-written calls').
//
// The terrain case reads a 257 x 257 block of normalised heights from a
// terrain data asset, 100 blocks per run: from C# through the generated
// entry (wrapper resolution, the block check, a new float[257, 257] filled
// by Heightfield::GetHeights) against Heightfield::GetHeights called from
// C++ into a plain array of the same size that it keeps, so that the
// runtime's allocation of each new 264 KB array (large-object space: fresh
// pages, cleared, unmapped again at a collection) is part of the
// comparison; and through the entry that reads into an array the script
// keeps (ReadHeights), which makes no new array.
// Counters: ns_per_block and x_cpp (goal: x_cpp <= 1.3).
//
// The script-side terrain case moves one camera along a circle round a
// 257 x 257 terrain (60 places a run) and, at each place, runs the
// script-side terrain's work for that camera: the cameras' culling hook
// calls the engine library's TerrainDriver, which updates the level of
// detail, balances the neighbour levels and submits the patches, renders the
// details and the trees with the layer's directional lights (all through
// the generated entries). The peer makes the same native calls on objects
// of its own from C++. Both submit the same number of render nodes to the
// camera (checked), which are dropped after each place. Counters:
// ns_per_place and x_cpp (goal: x_cpp <= 1.2).
//
// The network case writes the state of 1,000 sync components in delta mode,
// 20 sends per run, each observing a script behaviour whose network-state
// method serialises a vector and a quaternion: through the generated stream
// entries (the null-stream and finite-delta checks, the exception barrier)
// against a behaviour whose method makes the same StateSyncStream calls
// through hand-written internal calls on the stream object's native
// pointer. Both pay the same per-send call into the method. Counters:
// ns_per_view (one view's state written), x_hand. Goal: x_hand <= 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstring>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include "PeerMedian.h"
#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundSystemManager.h"
#include "audio/engine/plugin/BuiltinPlugins.h"
#include "ScriptBenchRuntime.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/RigidBodyComponent.h"
#include "bindings/frame/BindingFrame.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "network/peer/PeerMessages.h"
#include "network/StateSyncStream.h"
#include "network/library/NetBitStream.h"
#include "network/sync/NetworkSyncComponent.h"
#include "network/sync/ScriptNetworkCalls.h"
#include "objectstore/SceneServices.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "core/transform/TransformComponent.h"
#include "render/camera/CameraComponent.h"
#include "render/lighting/LightComponent.h"
#include "terrain/TerrainDataAsset.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRuntimeStartup.h"
#include "bindings/GraphicsHelpers.h"
#include "bindings/TerrainRenderersHelpers.h"
#include "core/math/RotationConversions.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"

namespace orrery {
namespace {

constexpr int32_t kCalls = 1000000;  // reads, and as many writes, per run

// The wrapper's native address field, read straight.
size_t gNativeOffset = 0;

TransformComponent* CachedTransform(ScriptObject* wrapper) {
  return *reinterpret_cast<TransformComponent**>(reinterpret_cast<char*>(wrapper) + gNativeOffset);
}

void HandReadPosition(ScriptObject* wrapper, Vector3* position) {
  *position = CachedTransform(wrapper)->GetLocalPosition();
}

void HandWritePosition(ScriptObject* wrapper, const Vector3* position) {
  CachedTransform(wrapper)->SetLocalPosition(*position);
}

struct BindingFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* handWritten = nullptr;
  TransformComponent* transform = nullptr;
  ScriptObject* wrapper = nullptr;

  BindingFixture() {
    ScriptManager& manager = bench::StartBenchScripts();
    gNativeOffset = GetScriptObjectLayout().nativeObjectOffset;
    RegisterScriptNativeFunction("ScriptBench.BindingCalls::HandReadPosition",
                                 reinterpret_cast<const void*>(&HandReadPosition));
    RegisterScriptNativeFunction("ScriptBench.BindingCalls::HandWritePosition",
                                 reinterpret_cast<const void*>(&HandWritePosition));
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "BindingCalls");
    generated = FindStatic(manager, calls, "Generated");
    handWritten = FindStatic(manager, calls, "HandWritten");
    transform = ProduceObjectOfClass<TransformComponent>();
    transform->Reset();
    wrapper = GetOrCreateScriptObject(transform);
    if (generated == nullptr || handWritten == nullptr || wrapper == nullptr) {
      std::fprintf(stderr, "The benchmark's script methods or the transform's wrapper are missing\n");
      std::exit(1);
    }
  }

  static ScriptMethod* FindStatic(ScriptManager& manager, ScriptClass* cls, const char* name) {
    const ScriptMethodRecord* record = manager.GetMethodCache().FindInClass(cls, name, kMethodFilterRejectInstance);
    return record != nullptr ? record->method : nullptr;
  }

  // One run of the loop; false when the script threw or the transform did
  // not move as far as it should have.
  bool Run(ScriptMethod* method) {
    transform->SetLocalPosition(Vector3::Zero());
    int32_t count = kCalls;
    void* arguments[] = {wrapper, &count};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    const float x = *static_cast<float*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result));
    return x == static_cast<float>(kCalls) && transform->GetLocalPosition().x == x;
  }
};

BindingFixture& Fixture() {
  static BindingFixture fixture;
  return fixture;
}

// --- The graphics case ---

template <class T>
T* Cached(ScriptObject* wrapper) {
  return *reinterpret_cast<T**>(reinterpret_cast<char*>(wrapper) + gNativeOffset);
}

float HandGetFieldOfView(ScriptObject* camera) { return Cached<CameraComponent>(camera)->GetFieldOfView(); }
void HandSetFieldOfView(ScriptObject* camera, float degrees) { Cached<CameraComponent>(camera)->SetFieldOfView(degrees); }
void HandGetColor(ScriptObject* light, ColorRGBA* color) { *color = Cached<LightComponent>(light)->GetColor(); }
void HandSetColor(ScriptObject* light, const ColorRGBA* color) { Cached<LightComponent>(light)->SetColor(*color); }

constexpr int32_t kGraphicsCalls = 1000000;  // loop steps, four calls each

struct GraphicsFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* handWritten = nullptr;
  CameraComponent* camera = nullptr;
  LightComponent* light = nullptr;
  ScriptObject* cameraWrapper = nullptr;
  ScriptObject* lightWrapper = nullptr;
  float expected = 0.0f;

  GraphicsFixture() {
    Fixture();  // the runtime and the transform case's registrations first
    ScriptManager& manager = bench::StartBenchScripts();
    RegisterScriptNativeFunction("ScriptBench.GraphicsBindingCalls::HandGetFieldOfView",
                                 reinterpret_cast<const void*>(&HandGetFieldOfView));
    RegisterScriptNativeFunction("ScriptBench.GraphicsBindingCalls::HandSetFieldOfView",
                                 reinterpret_cast<const void*>(&HandSetFieldOfView));
    RegisterScriptNativeFunction("ScriptBench.GraphicsBindingCalls::HandGetColor",
                                 reinterpret_cast<const void*>(&HandGetColor));
    RegisterScriptNativeFunction("ScriptBench.GraphicsBindingCalls::HandSetColor",
                                 reinterpret_cast<const void*>(&HandSetColor));
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "GraphicsBindingCalls");
    generated = BindingFixture::FindStatic(manager, calls, "Generated");
    handWritten = BindingFixture::FindStatic(manager, calls, "HandWritten");
    camera = ProduceObjectOfClass<CameraComponent>();
    camera->Reset();
    light = ProduceObjectOfClass<LightComponent>();
    light->Reset();
    cameraWrapper = GetOrCreateScriptObject(camera);
    lightWrapper = GetOrCreateScriptObject(light);
    if (generated == nullptr || handWritten == nullptr || cameraWrapper == nullptr || lightWrapper == nullptr) {
      std::fprintf(stderr, "The graphics benchmark's script methods or wrappers are missing\n");
      std::exit(1);
    }
    // What a run reads, in float arithmetic as the script does it.
    float degrees = 30.0f;
    float red = 1.0f;
    for (int32_t i = 0; i < kGraphicsCalls; ++i) {
      const float read = degrees;
      degrees = read > 100.0f ? 30.0f : read + 1.0f;
      red = 1.0f - red;
      expected += read + red;
    }
  }

  bool Run(ScriptMethod* method) {
    camera->SetFieldOfView(30.0f);
    ColorRGBA color = light->GetColor();
    color.r = 1.0f;
    light->SetColor(color);
    int32_t count = kGraphicsCalls;
    void* arguments[] = {cameraWrapper, lightWrapper, &count};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    return *static_cast<float*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result)) == expected;
  }
};

GraphicsFixture& Graphics() {
  static GraphicsFixture fixture;
  return fixture;
}

bench::PeerFigures gHandNs;

double MeasureCalls(benchmark::State& state, ScriptMethod* method) {
  BindingFixture& fixture = Fixture();
  fixture.Run(method);  // compiles the loop and everything it calls
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!fixture.Run(method)) {
      state.SkipWithError("the script loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double calls = 2.0 * kCalls * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / calls;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["ns_per_call"] = ns;
  return ns;
}

void HandWrittenCall(benchmark::State& state) {
  gHandNs.Add(MeasureCalls(state, Fixture().handWritten), state.iterations());
}

void GeneratedEntry(benchmark::State& state) {
  const double ns = MeasureCalls(state, Fixture().generated);
  state.counters["x_hand"] = gHandNs.RatioOf(ns);
}

bench::PeerFigures gGraphicsHandNs;

double MeasureGraphics(benchmark::State& state, ScriptMethod* method) {
  GraphicsFixture& fixture = Graphics();
  if (!fixture.Run(method)) {  // compiles the loop and everything it calls
    state.SkipWithError("the graphics loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!fixture.Run(method)) {
      state.SkipWithError("the graphics loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double calls = 4.0 * kGraphicsCalls * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / calls;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["ns_per_call"] = ns;
  return ns;
}

void GraphicsHandWrittenCall(benchmark::State& state) {
  gGraphicsHandNs.Add(MeasureGraphics(state, Graphics().handWritten), state.iterations());
}

void GraphicsGeneratedEntry(benchmark::State& state) {
  const double ns = MeasureGraphics(state, Graphics().generated);
  state.counters["x_hand"] = gGraphicsHandNs.RatioOf(ns);
}

// --- The mesh case ---

constexpr int32_t kMeshVertices = 65000;
constexpr int32_t kMeshSets = 200;  // vertex sets per run

// The peer's copy: the bytes of the array and nothing else.
std::vector<Vector3> gCopiedVertices(kMeshVertices);

void HandCopyVertices(ScriptObject*, ScriptArray* vertices) {
  const int32_t count = std::min(GetScriptArrayLength(vertices), kMeshVertices);
  std::memcpy(gCopiedVertices.data(), ScriptArrayElements(vertices, sizeof(Vector3)), sizeof(Vector3) * count);
}

struct MeshFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* handWritten = nullptr;
  MeshAsset* mesh = nullptr;
  ScriptObject* meshWrapper = nullptr;
  ScriptArray* vertices = nullptr;

  MeshFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    RegisterScriptNativeFunction("ScriptBench.MeshBindingCalls::HandCopyVertices",
                                 reinterpret_cast<const void*>(&HandCopyVertices));
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "MeshBindingCalls");
    generated = BindingFixture::FindStatic(manager, calls, "Generated");
    handWritten = BindingFixture::FindStatic(manager, calls, "HandWritten");
    mesh = ProduceObjectOfClass<MeshAsset>();
    mesh->Reset();
    meshWrapper = GetOrCreateScriptObject(mesh);
    // A grid of points, so that the mesh holds real positions; the array is
    // pinned by a strong handle for the whole run (pinned: sgen does not
    // move it while native code holds its address).
    std::vector<Vector3> points(kMeshVertices);
    for (int32_t i = 0; i < kMeshVertices; ++i) points[i] = Vector3(static_cast<float>(i % 256), static_cast<float>(i / 256), 0.0f);
    vertices = NewScriptValueArray("Orrery", "Vector3", points.data(), points.size(), sizeof(Vector3));
    if (vertices != nullptr) GetScriptRuntimeApi().ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(vertices), 1);
    if (generated == nullptr || handWritten == nullptr || meshWrapper == nullptr || vertices == nullptr) {
      std::fprintf(stderr, "The mesh benchmark's script methods, wrapper or array are missing\n");
      std::exit(1);
    }
  }

  bool Run(ScriptMethod* method) {
    int32_t count = kMeshSets;
    void* arguments[] = {meshWrapper, vertices, &count};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    const float last = *static_cast<float*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result));
    if (last != static_cast<float>(kMeshSets - 1)) return false;
    return method == handWritten ? gCopiedVertices[0].x == last
                                 : mesh->GetVertexCount() == static_cast<uint32_t>(kMeshVertices);
  }
};

MeshFixture& Meshes() {
  static MeshFixture fixture;
  return fixture;
}

bench::PeerFigures gMeshHandNs;

double MeasureMesh(benchmark::State& state, ScriptMethod* method) {
  MeshFixture& fixture = Meshes();
  if (!fixture.Run(method)) {  // compiles the loop and everything it calls
    state.SkipWithError("the mesh loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!fixture.Run(method)) {
      state.SkipWithError("the mesh loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double calls = static_cast<double>(kMeshSets) * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / calls;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["ns_per_call"] = ns;
  return ns;
}

void MeshHandWrittenCopy(benchmark::State& state) {
  gMeshHandNs.Add(MeasureMesh(state, Meshes().handWritten), state.iterations());
}

void MeshGeneratedEntry(benchmark::State& state) {
  const double ns = MeasureMesh(state, Meshes().generated);
  state.counters["x_hand"] = gMeshHandNs.RatioOf(ns);
}

// --- The physics case ---

constexpr int32_t kBodies = 1000;
constexpr int32_t kPhysicsFrames = 100;  // frames per run, a push and a read per body each

void HandAddForce(ScriptObject* body, const Vector3* force) { Cached<RigidBodyComponent>(body)->AddForce(*force, 0); }
void HandGetPosition(ScriptObject* body, Vector3* position) { *position = Cached<RigidBodyComponent>(body)->GetPosition(); }

struct PhysicsFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* handWritten = nullptr;
  ScriptArray* bodies = nullptr;
  float expected = 0.0f;

  PhysicsFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    RegisterScriptNativeFunction("ScriptBench.PhysicsBindingCalls::HandAddForce",
                                 reinterpret_cast<const void*>(&HandAddForce));
    RegisterScriptNativeFunction("ScriptBench.PhysicsBindingCalls::HandGetPosition",
                                 reinterpret_cast<const void*>(&HandGetPosition));
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "PhysicsBindingCalls");
    generated = BindingFixture::FindStatic(manager, calls, "Generated");
    handWritten = BindingFixture::FindStatic(manager, calls, "HandWritten");
    if (GetPhysicsSdk() == nullptr) {
      std::fprintf(stderr, "The physics benchmark has no physics engine\n");
      std::exit(1);
    }
    auto* world = ProduceObjectOfClass<PhysicsWorld>();
    world->Reset();
    world->AfterLoad(kAfterLoadDefault);
    SetManagerByIndex(kManagerSlotPhysics, world);
    // A row of balls without gravity, 2 m apart along x.
    std::vector<ObjectBase*> made;
    for (int32_t i = 0; i < kBodies; ++i) {
      EntityObject* entity = CreateNamedEntity("Pushed ball");
      auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
      transform->SetLocalPosition(Vector3(2.0f * static_cast<float>(i), 0.0f, 0.0f));
      auto* sphere = static_cast<SphereColliderComponent*>(
          AddComponentOfClass(*entity, SphereColliderComponent::kClassId, nullptr, nullptr));
      auto* body = static_cast<RigidBodyComponent*>(
          AddComponentOfClass(*entity, RigidBodyComponent::kClassId, nullptr, nullptr));
      if (sphere == nullptr || body == nullptr || body->GetActor() == nullptr) {
        std::fprintf(stderr, "The physics benchmark's bodies could not be made\n");
        std::exit(1);
      }
      sphere->SetRadius(0.5f);
      body->SetUseGravity(false);
      made.push_back(body);
    }
    // The sum as the script adds it up, frame after frame, in float.
    float sum = 0.0f;
    for (int32_t frame = 0; frame < kPhysicsFrames; ++frame)
      for (int32_t i = 0; i < kBodies; ++i) sum += 2.0f * static_cast<float>(i);
    expected = sum;
    bodies = BuildScriptObjectArray(made, RigidBodyComponent::kClassId);
    if (bodies != nullptr) GetScriptRuntimeApi().ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(bodies), 1);
    if (generated == nullptr || handWritten == nullptr || bodies == nullptr ||
        GetScriptArrayLength(bodies) != kBodies) {
      std::fprintf(stderr, "The physics benchmark's script methods or bodies are missing\n");
      std::exit(1);
    }
  }

  bool Run(ScriptMethod* method) {
    int32_t frames = kPhysicsFrames;
    void* arguments[] = {bodies, &frames};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    return *static_cast<float*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result)) == expected;
  }
};

PhysicsFixture& Physics() {
  static PhysicsFixture fixture;
  return fixture;
}

bench::PeerFigures gPhysicsHandNs;

double MeasurePhysics(benchmark::State& state, ScriptMethod* method) {
  PhysicsFixture& fixture = Physics();
  if (!fixture.Run(method)) {  // compiles the loop and everything it calls
    state.SkipWithError("the physics loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!fixture.Run(method)) {
      state.SkipWithError("the physics loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A push and a read per body and frame.
  const double calls = 2.0 * kBodies * kPhysicsFrames * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / calls;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["ns_per_call"] = ns;
  return ns;
}

void PhysicsHandWrittenCall(benchmark::State& state) {
  gPhysicsHandNs.Add(MeasurePhysics(state, Physics().handWritten), state.iterations());
}

void PhysicsGeneratedEntry(benchmark::State& state) {
  const double ns = MeasurePhysics(state, Physics().generated);
  state.counters["x_hand"] = gPhysicsHandNs.RatioOf(ns);
}

// --- The sound case ---

constexpr int32_t kEmitters = 1000;
constexpr int32_t kSoundFrames = 20;  // frames per run, three calls per emitter each

// A mono 16-bit 48 kHz WAV of a quiet square wave, a tenth of a second.
std::vector<uint8_t> LoopWave() {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t frames = 4800;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + frames * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(48000, 4);
  put(96000, 4);
  put(2, 2);
  put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i) put(static_cast<uint16_t>((i / 50) % 2 == 0 ? 2000 : -2000), 2);
  return out;
}

void HandSetVolume(ScriptObject* emitter, float volume) { Cached<SoundEmitterComponent>(emitter)->SetVolume(volume); }
void HandSetPitch(ScriptObject* emitter, float pitch) { Cached<SoundEmitterComponent>(emitter)->SetPitch(pitch); }
void HandSetPosition(ScriptObject* transform, const Vector3* position) {
  Cached<TransformComponent>(transform)->SetLocalPosition(*position);
}

struct SoundFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* handWritten = nullptr;
  std::vector<SoundEmitterComponent*> emitters;
  std::vector<TransformComponent*> transforms;
  ScriptArray* emitterArray = nullptr;
  ScriptArray* transformArray = nullptr;

  SoundFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    RegisterScriptNativeFunction("ScriptBench.EmitterBindingCalls::HandSetVolume",
                                 reinterpret_cast<const void*>(&HandSetVolume));
    RegisterScriptNativeFunction("ScriptBench.EmitterBindingCalls::HandSetPitch",
                                 reinterpret_cast<const void*>(&HandSetPitch));
    RegisterScriptNativeFunction("ScriptBench.EmitterBindingCalls::HandSetPosition",
                                 reinterpret_cast<const void*>(&HandSetPosition));
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "EmitterBindingCalls");
    generated = BindingFixture::FindStatic(manager, calls, "Generated");
    handWritten = BindingFixture::FindStatic(manager, calls, "HandWritten");
    SoundOutputChoice choice;
    choice.outputType = kOutputTypeSilent;
    SoundSystemManager::SetOutputChoice(choice);
    auto* sound = ProduceObjectOfClass<SoundSystemManager>();
    SetManagerByIndex(kManagerSlotSoundSystem, sound);
    sound->AfterLoad(0);
    auto* clip = ProduceObjectOfClass<SoundAsset>();
    clip->soundType = kClipTypeWave;
    clip->is3D = 1;
    clip->data = LoopWave();
    clip->AfterLoad(0);
    if (sound->GetSystem() == nullptr || clip->GetSound() == nullptr) {
      std::fprintf(stderr, "The sound benchmark's manager or clip did not start\n");
      std::exit(1);
    }
    std::vector<ObjectBase*> madeEmitters;
    std::vector<ObjectBase*> madeTransforms;
    for (int32_t i = 0; i < kEmitters; ++i) {
      EntityObject* entity = CreateNamedEntity("Emitter");
      auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
      auto* emitter = static_cast<SoundEmitterComponent*>(
          AddComponentOfClass(*entity, SoundEmitterComponent::kClassId, nullptr, nullptr));
      if (transform == nullptr || emitter == nullptr) {
        std::fprintf(stderr, "The sound benchmark's emitters could not be made\n");
        std::exit(1);
      }
      emitter->SetClip(clip);
      emitter->SetLoop(true);
      emitter->Play(0, 0);
      emitters.push_back(emitter);
      transforms.push_back(transform);
      madeEmitters.push_back(emitter);
      madeTransforms.push_back(transform);
    }
    sound->Update();
    emitterArray = BuildScriptObjectArray(madeEmitters, SoundEmitterComponent::kClassId);
    transformArray = BuildScriptObjectArray(madeTransforms, TransformComponent::kClassId);
    if (emitterArray != nullptr) GetScriptRuntimeApi().ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(emitterArray), 1);
    if (transformArray != nullptr)
      GetScriptRuntimeApi().ScriptApiGcHandleNew(reinterpret_cast<ScriptObject*>(transformArray), 1);
    if (generated == nullptr || handWritten == nullptr || emitterArray == nullptr || transformArray == nullptr ||
        emitters.front()->GetChannel() == 0) {
      std::fprintf(stderr, "The sound benchmark's script method, arrays or playing channels are missing\n");
      std::exit(1);
    }
  }

  // Where a run leaves the last emitter: the odd frame's values.
  bool LastFrameHeld() const {
    const float frame = static_cast<float>(kSoundFrames - 1);
    const bool odd = (kSoundFrames - 1) % 2 == 1;
    return emitters.back()->volume == (odd ? 0.75f : 0.25f) && emitters.back()->pitch == (odd ? 1.5f : 0.5f) &&
           transforms.back()->GetLocalPosition().x == static_cast<float>(kEmitters - 1) &&
           transforms.back()->GetLocalPosition().y == frame;
  }

  void Reset() {
    for (size_t i = 0; i < emitters.size(); ++i) {
      emitters[i]->SetVolume(1.0f);
      emitters[i]->SetPitch(1.0f);
      transforms[i]->SetLocalPosition(Vector3::Zero());
    }
  }

  bool RunScript(ScriptMethod* method) {
    Reset();
    int32_t frames = kSoundFrames;
    void* arguments[] = {emitterArray, transformArray, &frames};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    return *static_cast<int32_t*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result)) == kEmitters && LastFrameHeld();
  }

  // The same calls, from C++.
  bool RunNative() {
    Reset();
    for (int32_t frame = 0; frame < kSoundFrames; ++frame) {
      const float volume = (frame & 1) == 0 ? 0.25f : 0.75f;
      const float pitch = (frame & 1) == 0 ? 0.5f : 1.5f;
      for (size_t i = 0; i < emitters.size(); ++i) {
        emitters[i]->SetVolume(volume);
        emitters[i]->SetPitch(pitch);
        transforms[i]->SetLocalPosition(Vector3(static_cast<float>(i), static_cast<float>(frame), 0.0f));
      }
    }
    return LastFrameHeld();
  }
};

SoundFixture& Sounds() {
  static SoundFixture fixture;
  return fixture;
}

bench::PeerFigures gSoundNativeNs;
bench::PeerFigures gSoundHandNs;

template <class Run>
double MeasureSound(benchmark::State& state, Run run) {
  if (!run()) {  // compiles the loop and everything it calls
    state.SkipWithError("the sound loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("the sound loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double emitterFrames = static_cast<double>(kEmitters) * kSoundFrames * static_cast<double>(state.iterations());
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / emitterFrames;
  state.SetItemsProcessed(static_cast<int64_t>(emitterFrames));
  state.counters["ns_per_emitter"] = ns;
  state.counters["load"] = bench::LoadAverage();
  return ns;
}

void SoundNativeCalls(benchmark::State& state) {
  SoundFixture& fixture = Sounds();
  gSoundNativeNs.Add(MeasureSound(state, [&fixture] { return fixture.RunNative(); }), state.iterations());
}

void SoundHandWrittenCalls(benchmark::State& state) {
  SoundFixture& fixture = Sounds();
  const double ns = MeasureSound(state, [&fixture] { return fixture.RunScript(fixture.handWritten); });
  gSoundHandNs.Add(ns, state.iterations());
  state.counters["x_cpp"] = gSoundNativeNs.RatioOf(ns);
}

void SoundGeneratedEntries(benchmark::State& state) {
  SoundFixture& fixture = Sounds();
  const double ns = MeasureSound(state, [&fixture] { return fixture.RunScript(fixture.generated); });
  state.counters["x_cpp"] = gSoundNativeNs.RatioOf(ns);
  state.counters["x_hand"] = gSoundHandNs.RatioOf(ns);
}

// --- The terrain case ---

constexpr int32_t kTerrainSide = 257;
constexpr int32_t kTerrainBlocks = 100;  // blocks read per run

struct TerrainFixture {
  ScriptMethod* generated = nullptr;
  ScriptMethod* generatedInto = nullptr;
  TerrainDataAsset* terrain = nullptr;
  ScriptObject* terrainWrapper = nullptr;
  std::vector<float> plain = std::vector<float>(static_cast<size_t>(kTerrainSide) * kTerrainSide);
  float expected = 0.0f;

  TerrainFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    ScriptClass* calls = manager.GetClassCache().Find(bench::kBenchNamespace, "TerrainBindingCalls");
    generated = BindingFixture::FindStatic(manager, calls, "Generated");
    generatedInto = BindingFixture::FindStatic(manager, calls, "GeneratedInto");
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    Heightfield& field = terrain->GetHeightfield();
    field.SetResolution(kTerrainSide);
    // Rolling ground, so that every sample differs.
    std::vector<float> heights(plain.size());
    for (int32_t j = 0; j < kTerrainSide; ++j)
      for (int32_t i = 0; i < kTerrainSide; ++i)
        heights[static_cast<size_t>(j) * kTerrainSide + i] = static_cast<float>((i * 7 + j * 13) % 251) / 251.0f;
    field.SetHeights(0, 0, kTerrainSide, kTerrainSide, heights.data(), false);
    terrainWrapper = GetOrCreateScriptObject(terrain);
    if (generated == nullptr || generatedInto == nullptr || terrainWrapper == nullptr ||
        field.GetWidth() != kTerrainSide) {
      std::fprintf(stderr, "The terrain benchmark's script method or the terrain is missing\n");
      std::exit(1);
    }
    field.GetHeights(0, 0, kTerrainSide, kTerrainSide, plain.data());
    // The sum of one sample per block, added as the loops add it.
    for (int32_t k = 0; k < kTerrainBlocks; ++k) expected += plain[static_cast<size_t>(kTerrainSide - 1) * kTerrainSide + 5];
  }

  bool RunScript(ScriptMethod* method) {
    int32_t count = kTerrainBlocks;
    void* arguments[] = {terrainWrapper, &count};
    ScriptObject* exception = nullptr;
    ScriptObject* result = GetScriptRuntimeApi().ScriptApiInvokeMethod(method, nullptr, arguments, &exception);
    if (exception != nullptr || result == nullptr) return false;
    return *static_cast<float*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(result)) == expected;
  }

  // The same reads, from C++ into the plain array.
  bool RunNative() {
    const Heightfield& field = terrain->GetHeightfield();
    float sum = 0.0f;
    for (int32_t k = 0; k < kTerrainBlocks; ++k) {
      if (!field.GetHeights(0, 0, kTerrainSide, kTerrainSide, plain.data())) return false;
      sum += plain[static_cast<size_t>(kTerrainSide - 1) * kTerrainSide + 5];
      benchmark::ClobberMemory();
    }
    return sum == expected;
  }
};

TerrainFixture& Terrains() {
  static TerrainFixture fixture;
  return fixture;
}

bench::PeerFigures gTerrainNativeNs;

template <class Run>
double MeasureTerrain(benchmark::State& state, Run run) {
  if (!run()) {  // compiles the loop and everything it calls
    state.SkipWithError("the terrain loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("the terrain loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double blocks = static_cast<double>(kTerrainBlocks) * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / blocks;
  state.SetItemsProcessed(static_cast<int64_t>(blocks));
  state.counters["ns_per_block"] = ns;
  state.counters["load"] = bench::LoadAverage();
  return ns;
}

void TerrainNativeHeights(benchmark::State& state) {
  TerrainFixture& fixture = Terrains();
  gTerrainNativeNs.Add(MeasureTerrain(state, [&fixture] { return fixture.RunNative(); }), state.iterations());
}

void TerrainGeneratedHeights(benchmark::State& state) {
  TerrainFixture& fixture = Terrains();
  const double ns = MeasureTerrain(state, [&fixture] { return fixture.RunScript(fixture.generated); });
  state.counters["x_cpp"] = gTerrainNativeNs.RatioOf(ns);
}

void TerrainGeneratedHeightsInto(benchmark::State& state) {
  TerrainFixture& fixture = Terrains();
  const double ns = MeasureTerrain(state, [&fixture] { return fixture.RunScript(fixture.generatedInto); });
  state.counters["x_cpp"] = gTerrainNativeNs.RatioOf(ns);
}


// --- The script-side terrain case ---

constexpr int32_t kDriverPlaces = 60;  // camera places per run

struct TerrainDriverFixture {
  NullRenderDevice device;
  TerrainDataAsset* terrain = nullptr;
  CameraComponent* camera = nullptr;
  TransformComponent* cameraTransform = nullptr;
  ScriptObject* driver = nullptr;
  std::unique_ptr<TerrainLodTree> tree;
  std::unique_ptr<TerrainDetailRenderer> details;
  std::unique_ptr<ScriptInstanceRenderer> trees;
  int64_t lastNodes = -1;

  TerrainDriverFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    SetRenderDevice(&device);
    terrain = ProduceObjectOfClass<TerrainDataAsset>();
    terrain->Reset();
    Heightfield& heightfield = terrain->GetHeightfield();
    heightfield.SetResolution(257);
    heightfield.SetSize(Vector3(256.0f, 40.0f, 256.0f));
    const int32_t w = heightfield.GetWidth(), h = heightfield.GetHeight();
    std::vector<float> heights(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        heights[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
            0.4f + 0.3f * std::sin(0.09f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(y)) +
            0.05f * std::sin(0.71f * static_cast<float>(x + 3 * y));
    heightfield.SetHeights(0, 0, w, h, heights.data(), false);
    terrain->AfterLoad(kAfterLoadCreatedAtRuntime);
    EntityObject* sun = CreateNamedEntity("Sun");
    auto* light = static_cast<LightComponent*>(AddComponentOfClass(*sun, LightComponent::kClassId, nullptr, nullptr));
    EntityObject* viewer = CreateNamedEntity("Viewer");
    camera = static_cast<CameraComponent*>(AddComponentOfClass(*viewer, CameraComponent::kClassId, nullptr, nullptr));
    cameraTransform = static_cast<TransformComponent*>(viewer->FindComponentExactClass(kTransformClassId));
    auto* asset = ProduceObjectOfClass<ScriptAsset>();
    asset->SetNames("TerrainDriver", "Orrery", kEngineAssemblyFileName);
    manager.AddScriptAsset(asset);
    asset->AfterLoad(kAfterLoadCreatedAtRuntime);
    EntityObject* ground = CreateNamedEntity("Terrain");
    auto* behaviour = static_cast<ScriptBehaviourComponent*>(
        AddComponentOfClass(*ground, ScriptBehaviourComponent::kClassId, asset, nullptr));
    if (light == nullptr || camera == nullptr || cameraTransform == nullptr || behaviour == nullptr) {
      std::fprintf(stderr, "The terrain benchmark's entities could not be made\n");
      std::exit(1);
    }
    light->SetType(1);
    light->SetShadowType(0);
    driver = behaviour->GetBoundScriptObject();
    ScriptClass* bench = manager.GetClassCache().Find(bench::kBenchNamespace, "TerrainDriverBench");
    ScriptMethod* setup = BindingFixture::FindStatic(manager, bench, "Setup");
    void* arguments[] = {driver, GetOrCreateScriptObject(terrain)};
    ScriptObject* exception = nullptr;
    ScriptObject* made = setup != nullptr && driver != nullptr
                             ? GetScriptRuntimeApi().ScriptApiInvokeMethod(setup, nullptr, arguments, &exception)
                             : nullptr;
    if (made == nullptr || exception != nullptr ||
        *static_cast<int32_t*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(made)) != 1) {
      std::fprintf(stderr, "The terrain benchmark's driver made no objects\n");
      std::exit(1);
    }
    tree = std::make_unique<TerrainLodTree>(terrain->GetInstanceId(), Vector3::Zero(), -1);
    details = std::make_unique<TerrainDetailRenderer>(terrain->GetInstanceId(), Vector3::Zero(), -1);
    trees = std::make_unique<ScriptInstanceRenderer>(*terrain, Vector3::Zero(), -1);
  }

  // Place p of the circle: 180 units from the middle, rising and falling,
  // looking at the middle.
  void Place(int32_t place) {
    const float angle = 6.2831853f * static_cast<float>(place) / static_cast<float>(kDriverPlaces);
    const Vector3 position(128.0f + 180.0f * std::cos(angle), 50.0f + 30.0f * std::sin(2.0f * angle),
                           128.0f + 180.0f * std::sin(angle));
    cameraTransform->SetWorldPosition(position);
    const float yaw = std::atan2(128.0f - position.x, 128.0f - position.z);
    const float pitch = std::atan2(position.y, 180.0f);
    cameraTransform->SetWorldRotation(EulerToQuaternion(Vector3(pitch, yaw, 0.0f)));
  }

  int64_t TakeNodes() {
    GrowableArray<TransientRenderNode*>& nodes = camera->GetTransientNodes();
    const int64_t count = static_cast<int64_t>(nodes.Size());
    DestroyTransientNodes(nodes, 0);
    return count;
  }

  // The script-side terrain through the cameras' culling hook; the render
  // nodes it submitted.
  int64_t RunScript() {
    int64_t nodes = 0;
    for (int32_t place = 0; place < kDriverPlaces; ++place) {
      Place(place);
      RunScriptCullingHook(*camera, ~0u);
      nodes += TakeNodes();
    }
    return nodes;
  }

  // The driver's defaults (finest level 0, shadows cast, details to 80 at
  // full density, tree meshes to 50 (at most 50), billboards to 2000, a
  // fade of 5, layer 0) with the fixture's pixel error and base-map
  // distance.
  int64_t RunNative() {
    int64_t nodes = 0;
    for (int32_t place = 0; place < kDriverPlaces; ++place) {
      Place(place);
      tree->UpdateLod(*camera, 0, 4.0f, 200.0f);
      tree->EnforceNeighbourLevels();
      tree->Render(camera, 0, true, nullptr);
      details->Render(*camera, 80.0f, 0, 1.0f);
      const std::vector<LightComponent*> found = LightsOfKindOnLayer(1, 0);
      std::vector<ObjectBase*> lights(found.begin(), found.end());
      RenderTerrainInstancesForScript(*trees, camera, lights, 50.0f, 2000.0f, 5.0f, 50, 0);
      for (LightComponent* light : found) {
        if (light->GetShadows().shadowType == 0) continue;
        RenderTerrainShadowCastersForScript(*trees, light, camera, 50.0f, 50, 0);
        break;
      }
      nodes += TakeNodes();
    }
    return nodes;
  }
};

TerrainDriverFixture& TerrainDrivers() {
  static TerrainDriverFixture fixture;
  return fixture;
}

bench::PeerFigures gDriverNativeNs;
int64_t gDriverNativeNodes = -1;

template <class Run>
double MeasureTerrainDriver(benchmark::State& state, Run run) {
  const int64_t first = run();  // compiles the loop and everything it calls
  if (first <= 0) {
    state.SkipWithError("the terrain loop submitted nothing");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  int64_t nodes = 0;
  for (auto _ : state) nodes = run();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double places = static_cast<double>(kDriverPlaces) * static_cast<double>(state.iterations());
  const double ns =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / places;
  state.SetItemsProcessed(static_cast<int64_t>(places));
  state.counters["ns_per_place"] = ns;
  state.counters["nodes_per_run"] = static_cast<double>(nodes);
  state.counters["load"] = bench::LoadAverage();
  return ns;
}

void TerrainNativeCalls(benchmark::State& state) {
  TerrainDriverFixture& fixture = TerrainDrivers();
  gDriverNativeNs.Add(MeasureTerrainDriver(state, [&fixture] { return gDriverNativeNodes = fixture.RunNative(); }),
                       state.iterations());
}

void TerrainScriptSide(benchmark::State& state) {
  TerrainDriverFixture& fixture = TerrainDrivers();
  int64_t nodes = 0;
  const double ns = MeasureTerrainDriver(state, [&fixture, &nodes] { return nodes = fixture.RunScript(); });
  if (nodes != gDriverNativeNodes) {
    state.SkipWithError("the script-side terrain submitted another number of nodes than the native calls");
    return;
  }
  state.counters["x_cpp"] = gDriverNativeNs.RatioOf(ns);
}

// --- The network case ---

constexpr int32_t kNetworkViews = 1000;
constexpr int32_t kNetworkSends = 20;  // sends per run, every view's state each

// The stream object's native pointer field, read straight.
size_t gStreamFieldOffset = 0;

StateSyncStream* NativeStream(ScriptObject* stream) {
  return *reinterpret_cast<StateSyncStream**>(reinterpret_cast<char*>(stream) + gStreamFieldOffset);
}

void HandSerializeVector(ScriptObject* stream, Vector3* value, float maxDelta) {
  NativeStream(stream)->SerializeVector(*value, maxDelta);
}

void HandSerializeRotation(ScriptObject* stream, Quaternion* value, float maxDelta) {
  NativeStream(stream)->SerializeQuaternion(*value, maxDelta);
}

struct NetworkView {
  NetworkSyncComponent* sync = nullptr;
  std::vector<uint8_t> baseline;  // the state last written
  std::vector<uint8_t> next;
};

struct NetworkFixture {
  std::vector<NetworkView> generated;
  std::vector<NetworkView> handWritten;
  net::NetBitStream stream;

  NetworkFixture() {
    Fixture();
    ScriptManager& manager = bench::StartBenchScripts();
    InstallSceneServices();
    BuildMessageDispatchTable();
    SetRuntimePlaying(true);
    InstallScriptNetworkCalls();
    RegisterScriptNativeFunction("ScriptBench.NetworkStateThroughHandCalls::HandSerializeVector",
                                 reinterpret_cast<const void*>(&HandSerializeVector));
    RegisterScriptNativeFunction("ScriptBench.NetworkStateThroughHandCalls::HandSerializeRotation",
                                 reinterpret_cast<const void*>(&HandSerializeRotation));
    const ScriptRuntimeApi& api = GetScriptRuntimeApi();
    ScriptClass* streamClass = manager.GetClassCache().Find("Orrery", "NetworkStateStream");
    ScriptField* field = streamClass != nullptr ? api.ScriptApiClassGetFieldByName(streamClass, "nativeStream") : nullptr;
    if (field == nullptr) {
      std::fprintf(stderr, "The network benchmark found no native pointer field of the state stream\n");
      std::exit(1);
    }
    gStreamFieldOffset = api.ScriptApiFieldGetOffset(field);
    MakeViews(manager, "NetworkStateThroughEntries", generated, 1);
    MakeViews(manager, "NetworkStateThroughHandCalls", handWritten, 1 + kNetworkViews);
  }

  static void MakeViews(ScriptManager& manager, const char* className, std::vector<NetworkView>& views,
                        uint32_t firstId) {
    auto* asset = ProduceObjectOfClass<ScriptAsset>();
    asset->SetNames(className, bench::kBenchNamespace, "BenchScripts.dll");
    manager.AddScriptAsset(asset);
    asset->AfterLoad(kAfterLoadCreatedAtRuntime);
    const char* const components[] = {"TransformComponent", nullptr};
    views.resize(kNetworkViews);
    for (int32_t i = 0; i < kNetworkViews; ++i) {
      EntityObject* entity = CreateEntityWithFlags("view", true, 0, components);
      LabeledString message;
      auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(
          AddComponentChecked(*entity, ScriptBehaviourComponent::kClassId, asset, &message));
      auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
      sync->Reset();
      entity->AttachComponent(sync);
      if (behaviour == nullptr || behaviour->GetBoundScriptObject() == nullptr) {
        std::fprintf(stderr, "The network benchmark's behaviour did not start: %s\n", message.CStr());
        std::exit(1);
      }
      sync->SetObserved(ObjectRef(behaviour->GetInstanceId()));
      sync->SetViewId(MakeSceneId(firstId + static_cast<uint32_t>(i)));
      views[static_cast<size_t>(i)].sync = sync;
    }
  }

  // One run: every view's state written kNetworkSends times in delta mode
  // against the last one; false when a write failed or wrote nothing (the
  // vector moves every send).
  bool Run(std::vector<NetworkView>& views) {
    for (int32_t send = 0; send < kNetworkSends; ++send) {
      for (NetworkView& view : views) {
        view.next.clear();
        bool written = false;
        if (!view.sync->WriteState(stream, &view.next, view.baseline.data(), view.baseline.size(),
                                   net::kMsgStateUpdate, written) ||
            !written)
          return false;
        view.baseline.swap(view.next);
      }
    }
    return true;
  }
};

NetworkFixture& Network() {
  static NetworkFixture fixture;
  return fixture;
}

bench::PeerFigures gNetworkHandNs;

double MeasureNetwork(benchmark::State& state, std::vector<NetworkView>& views) {
  NetworkFixture& fixture = Network();
  if (!fixture.Run(views)) {  // compiles the methods and everything they call
    state.SkipWithError("the network state loop failed");
    return 0.0;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!fixture.Run(views)) {
      state.SkipWithError("the network state loop failed");
      return 0.0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double writes = static_cast<double>(kNetworkViews) * kNetworkSends * static_cast<double>(state.iterations());
  const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / writes;
  state.SetItemsProcessed(static_cast<int64_t>(writes));
  state.counters["ns_per_view"] = ns;
  return ns;
}

void NetworkHandWrittenCalls(benchmark::State& state) {
  gNetworkHandNs.Add(MeasureNetwork(state, Network().handWritten), state.iterations());
}

void NetworkGeneratedEntries(benchmark::State& state) {
  const double ns = MeasureNetwork(state, Network().generated);
  state.counters["x_hand"] = gNetworkHandNs.RatioOf(ns);
}

// The peer before ours in each round. A fixed iteration count makes each call
// of a benchmark function one repetition: no trial runs enter the peer's
// median. kRepetitions is the number of rounds.
constexpr int64_t kIterations = 20;
constexpr int kRepetitions = 5;
BENCHMARK(HandWrittenCall)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(GeneratedEntry)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(GraphicsHandWrittenCall)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(GraphicsGeneratedEntry)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(MeshHandWrittenCopy)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(MeshGeneratedEntry)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(PhysicsHandWrittenCall)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(PhysicsGeneratedEntry)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(SoundNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(SoundHandWrittenCalls)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(SoundGeneratedEntries)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(TerrainNativeHeights)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(TerrainGeneratedHeights)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(TerrainGeneratedHeightsInto)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(TerrainNativeCalls)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(TerrainScriptSide)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(NetworkHandWrittenCalls)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(NetworkGeneratedEntries)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
