/*
 * Runs the class entry installer of each subsystem in turn, so that the sources are in place when
 * the classes are registered. It keeps no state and has no guard of its own: a second call would
 * run every installer again.
 */
#include "app/wiring/PlayerClassEntries.h"

#include "app/wiring/ApplicationClassEntries.h"
#include "app/levels/PreloadListAsset.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/StateGraphAsset.h"
#include "animation/SkeletonMapAsset.h"
#include "audio/SoundClassEntries.h"
#include "animation/driver/PoseDriverComponent.h"
#include "gui/fonts/FontClassEntries.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/MeshServices.h"
#include "particles/ParticleClassEntries.h"
#include "procedural/ProceduralClassEntries.h"
#include "physics/PhysicsClassEntries.h"
#include "render/RenderClassEntries.h"
#include "visibility/DetailLevelGroup.h"
#include "shader/assets/MaterialAsset.h"
#include "terrain/TerrainClassEntries.h"
#include "texture/TextureClassEntries.h"
#include "texture/video/VideoTexture.h"
#include "script/ScriptClassEntries.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

void InstallPlayerClassEntrySources() {
  // One line per subsystem that owns stored classes above the core.
  InstallApplicationClassEntries();
  // A subsystem whose installer is missing from this list leaves its classes as placeholders, so a
  // new one needs its line here.
  InstallLoaderClassEntries();
  InstallRenderClassEntries();
  // Meshes and mesh renderers have separate installers, and both are needed.
  InstallMeshClassEntries();
  InstallMeshRendererClassEntries();
  InstallVisibilityClassEntries();
  InstallShaderAssetClassEntries();
  InstallTextureClassEntries();
  InstallScriptClassEntries();
  InstallPhysicsClassEntries();
  InstallParticleClassEntries();
  InstallTerrainClassEntries();
  // Animation is spread over four installers, this one and the three after it, each called by
  // itself.
  InstallAnimationClassEntries();
  InstallStateGraphClassEntries();
  InstallSkeletonMapClassEntries();
  InstallPoseDriverClassEntries();
  InstallFontClassEntries();
  InstallSoundClassEntries();
  InstallVideoClassEntries();
  InstallNetworkClassEntries();
  InstallProceduralClassEntries();
}

}  // namespace orrery
