// What one frame of the player asks of the other subsystems, grouped by the
// subsystem that answers. Every step of FrameTick (FrameTick.h) that calls
// into another subsystem is one entry here (it reads the quality level, the
// display manager and the play flag directly), so each subsystem fills its
// own entries at start-up and a test can record the whole frame.
//
// An empty (null) entry is a step that is skipped; an empty query answers
// the value noted beside it. MakeDefaultFrameTickServices fills the entries
// of the subsystems that exist; the entries marked SEAM belong to subsystems
// not built yet and stay empty until their own code installs them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

struct FrameTickServices {
  // --- Core runtime ---------------------------------------------------------

  // The frame time manager (global manager 7).
  struct FrameTime {
    // Waits out the frame period of `rate` frames per second (0: no wait).
    void (*limitFrameRate)(float rate) = nullptr;
    // Advances the frame time (once per frame, after the limit).
    void (*update)() = nullptr;
    // One fixed step when one is due; false ends the fixed-step loop.
    // Empty: false.
    bool (*stepFixed)() = nullptr;
    // Empty: 1, 0 and 0.
    float (*timeScale)() = nullptr;
    float (*fixedDelta)() = nullptr;
    float (*frameDelta)() = nullptr;
  } time;

  // The behaviour registries: fixed-step, per-frame, late and pre-render.
  struct Behaviours {
    void (*runFixedUpdate)() = nullptr;
    void (*runUpdate)() = nullptr;
    void (*runLateUpdate)() = nullptr;
    void (*runPreRenderUpdate)() = nullptr;
  } behaviours;

  // The timer scheduler (global manager 9): the due calls of one stage.
  struct ScheduledCalls {
    void (*fire)(int32_t stageMask) = nullptr;
  } timers;

  // The main thread's temporary allocator: its once-per-frame operation
  // (its answer is not used).
  struct Memory {
    void (*frameMaintenance)() = nullptr;
  } memory;

  // --- Application shell ----------------------------------------------------

  // The background loader: integrates finished content loads.
  struct ContentLoading {
    void (*frameUpdate)() = nullptr;
  } loader;

  struct Display {
    // The window under the mouse cursor and the cursor's position in that
    // window's client area; false when the cursor cannot be read.
    bool (*readCursor)(WindowHandle& window, int32_t& clientX, int32_t& clientY) = nullptr;
    // The display manager's screen requests of this frame.
    void (*applyPendingRequests)() = nullptr;
  } display;

  // The input axis manager (global manager 1): the axes' per-frame update,
  // whether a text field holds the keyboard, the end of the input frame and
  // the full reset of the frame's input.
  struct InputAxes {
    void (*updateAxes)() = nullptr;
    // Empty: false.
    bool (*isTextFieldFocused)() = nullptr;
    void (*endFrame)() = nullptr;
    void (*clearFrameState)() = nullptr;
  } input;

  // The software cursor, drawn last into the frame.
  struct Cursor {
    void (*drawSoftwareCursor)() = nullptr;
  } cursor;

  // Screen capture: its once-per-frame step, after rendering.
  struct ScreenCapture {
    void (*runCaptureStep)() = nullptr;
  } capture;

  // --- Object store ---------------------------------------------------------

  // The streamed archives: the downloads' once-per-frame service.
  struct ObjectStore {
    void (*serviceStreamedArchives)() = nullptr;
  } objectStore;

  // --- Render pipeline ------------------------------------------------------

  // The graphics device of the render front end. Empty queries: no device
  // (present point 0, not inside a frame, not valid, kind none).
  struct Device {
    bool (*exists)() = nullptr;
    // 0: the frame is presented at the start of the next tick; 1: at the end
    // of this one.
    int32_t (*presentPoint)() = nullptr;
    RendererKind (*kind)() = nullptr;
    bool (*isInsideFrame)() = nullptr;
    bool (*isValid)() = nullptr;
    void (*beginFrame)() = nullptr;
    void (*endFrame)() = nullptr;
    void (*present)() = nullptr;
    void (*handleDeviceLoss)() = nullptr;
    void (*resetFrameStats)() = nullptr;
  } device;

  // The render pipeline: the pending renderers enter or leave the scene;
  // the camera registry's walks.
  struct Render {
    void (*runRendererPreRenderPass)() = nullptr;
    // The cameras with a target texture (after the screen rectangle has
    // followed the window), then the screen cameras, each in ascending depth.
    void (*renderTargetCameras)() = nullptr;
    void (*renderScreenCameras)() = nullptr;
  } render;

  // --- Meshes ---------------------------------------------------------------

  // Meshes and mesh renderers.
  struct Meshes {
    // The mesh subsystem's per-frame hook, when it has one.
    void (*frameHook)() = nullptr;
    void (*skinnedMeshPreRenderPass)(int32_t mode) = nullptr;
  } mesh;

  // --- Textures -------------------------------------------------------------

  // Textures and video.
  struct Textures {
    // Frees pooled render targets unused for more than 15 frames.
    void (*ageTemporaryRenderTargets)() = nullptr;
    // Every streaming frame texture (movies, capture devices): the playing
    // ones take their next frame.
    void (*updatePlayingVideoTextures)() = nullptr;
  } textures;

  // --- Scripting runtime bridge ---------------------------------------------

  // The script manager's per-frame engine method.
  struct Scripts {
    void (*invokeFrameMethod)(int32_t guiInputFlag, int32_t second) = nullptr;
  } script;

  // --- Animation ------------------------------------------------------------

  // The pose drivers and the clip players.
  struct Animation {
    // Whether the animation registry exists. Empty: false.
    bool (*hasRegistry)() = nullptr;
    void (*fixedPassA)() = nullptr;
    void (*fixedPassB)() = nullptr;
    void (*framePassC)() = nullptr;
    void (*framePassD)() = nullptr;
    // The clip-player registry's pass (global manager 8), once per fixed
    // step and once per frame.
    void (*clipPlayersPass)() = nullptr;
  } animation;

  // --- Physics --------------------------------------------------------------

  // The physics world (global manager 10).
  struct Physics {
    void (*timeScaleNotification)() = nullptr;
    void (*beginFixedSteps)() = nullptr;
    void (*simulateFixedStep)() = nullptr;
    void (*endFixedSteps)() = nullptr;
    void (*preRenderPass)() = nullptr;
  } physics;

  // --- Audio ----------------------------------------------------------------

  // The sound system manager (global manager 3).
  struct Audio {
    void (*fixedUpdate)() = nullptr;
    void (*update)() = nullptr;
  } audio;

  // --- Particles ------------------------------------------------------------

  // The particle effects' update pass and end pass, and the older emitter
  // family's update.
  struct Particles {
    void (*updateSystems)() = nullptr;
    void (*updateLegacyEmitters)() = nullptr;
    void (*updateVisibility)() = nullptr;
  } particles;

  // --- Immediate-mode GUI ---------------------------------------------------

  // GUI and fonts.
  struct Gui {
    // SEAM (the GUI's texture cache): frees texture-cache entries unused for
    // more than 5 frames.
    void (*ageTextureCache)() = nullptr;
    // Drops text layouts unused for more than 5 frames.
    void (*ageTextLayoutCache)() = nullptr;
    void (*runInputPass)() = nullptr;
    // The GUI input state's flag byte. Empty: false.
    bool (*inputStateFlag)() = nullptr;
    void (*runRepaintPass)() = nullptr;
  } gui;

  // --- Visibility -----------------------------------------------------------

  // The renderer scene's per-frame passes: visibility ageing early in the
  // frame, the one-frame transient nodes dropped at its end.
  struct Visibility {
    void (*frameStatePass)() = nullptr;
    void (*endFramePass)() = nullptr;
  } visibility;

  // --- Procedural materials -------------------------------------------------

  // The generation job manager's Collect (without purging the queue).
  struct ProceduralMaterials {
    void (*collectFinishedJobs)(bool purgeQueue) = nullptr;
  } procedural;

  // --- Networking -----------------------------------------------------------

  // The network managers' per-frame updates (the peer manager's; the host
  // directory client's joins it with issue 136).
  struct Network {
    void (*frameUpdate)() = nullptr;
  } network;
};

// The entries of the subsystems that exist; the seams stay empty.
FrameTickServices MakeDefaultFrameTickServices();

// The services the frame tick uses: the defaults until others are set.
const FrameTickServices& GetFrameTickServices();
// Installs a whole set (copied). Subsystems that arrive later take the
// current set, fill their entries and install it again.
void SetFrameTickServices(const FrameTickServices& services);

}  // namespace orrery
