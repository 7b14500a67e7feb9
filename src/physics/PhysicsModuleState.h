// The physics module's state behind the world: the engine and its scenes,
// shared by the physics world's own source files (PhysicsWorld.cpp makes
// and releases them, PhysicsWorldCloth.cpp fills and steps the cloth-scene
// pool). Everything else reaches them through PhysicsWorld.h.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/PhysicsWorld.h"

namespace orrery {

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

// A scene with the world's gravity and the scenes' own variable timing (the
// main scene and each cloth scene); null when the engine makes none.
SimScene* CreateTimedScene();

}  // namespace orrery
