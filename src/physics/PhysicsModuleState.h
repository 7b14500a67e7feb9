// The physics module's state behind the world: the engine and its scenes,
// held by PhysicsModuleState.cpp and shared by the physics world's own
// source files (PhysicsWorld.cpp makes and releases them,
// PhysicsWorldCloth.cpp fills and steps the cloth-scene pool, the scene
// reports of PhysicsWorldEvents.cpp fill the world's queues). Everything
// else reaches them through PhysicsWorld.h.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/PhysicsWorld.h"

namespace orrery {

struct SimSceneDesc;

struct PhysicsModule {
  SimEngine* sdk = nullptr;
  SimScene* mainScene = nullptr;
  SimScene* parkingScene = nullptr;
  std::vector<SimScene*> clothScenes;
  int32_t liveWorlds = 0;
  std::vector<SceneReleaseHook> releaseHooks;
};

// Made on first use and never destroyed.
PhysicsModule& GetPhysicsModule();

// A scene of fixed timing without gravity (the parking scene), the base of
// every scene the world makes.
SimSceneDesc MakeSceneDesc();

// A scene with the world's gravity and the scenes' own variable timing (the
// main scene and each cloth scene); null when the engine makes none.
SimScene* CreateTimedScene();

}  // namespace orrery
