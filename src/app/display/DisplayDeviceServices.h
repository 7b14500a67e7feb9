// What the display manager asks of the graphics device and the render
// pipeline around a screen change. The default implementation works on the
// global device of the render front end; tests install a recording one.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class DisplayDeviceServices {
 public:
  virtual ~DisplayDeviceServices() = default;

  // The global device's kind; kRendererNone while there is no device.
  virtual RendererKind GetKind();
  virtual bool HasDevice();
  // Bracket every device call of a screen change, so that a render thread
  // that owns the device pauses for it.
  virtual void ClaimDevice();
  virtual void ReturnDevice();
  virtual void SetScreenSize(int32_t width, int32_t height);
  virtual void ForgetCachedState();
  virtual void SetFlipProjectionY(bool flip);
  // The device's screen-buffer description; a negative value keeps the one
  // stored.
  virtual void SetScreenBufferInfo(int32_t width, int32_t height, int32_t colorBytes, int32_t frontBytes,
                                   int32_t depthBytes, int32_t samples);
  // The camera registry's screen rectangle, to which every camera adapts.
  // Seam: nothing until the camera registry exists.
  virtual void SetCameraScreenRect(float x, float y, float width, float height);
  // The graphics capabilities forbid full screen (old OpenGL drivers).
  virtual bool IsFullScreenUnavailable();

  // --- The desktop OpenGL device after a display-mode change ---
  virtual void ReleaseAllRenderTargetTextures();
  // Drops the window's OpenGL context (the hidden one becomes current) and
  // makes a new one for the window; false when none could be made.
  virtual bool RecreateWindowGLContext(WindowHandle window, int32_t width, int32_t height, int32_t wantedSamples,
                                       int32_t& samples);
  // Every texture uploads its data again and every shader rebuilds its
  // device programs (the new context has none of them).
  virtual void ReloadTexturesAndShaders();

  // --- The Direct3D 9 device after a display-mode change ---
  // Creates or resets the device for the window (a Win32 window) with the
  // quality level's vertical-sync count and anti-aliasing; outs: colour,
  // front and depth bytes and samples (4, 4, 4 and 0 before anything else).
  // The default goes to the display-mode change the program installed with
  // its Direct3D 9 device (Winelib programs); without one Direct3D 9 is not
  // available here: logged, false.
  virtual bool ApplyD3D9DisplayMode(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                                    int32_t vSyncCount, int32_t antiAliasing, int32_t outs[4]);

  // --- The Direct3D 11 device's swap chain ---
  // Makes or re-targets the swap chain for the window (sample count -1: the
  // quality level's anti-aliasing); outs as above (4, 4, 4 and 0). The
  // default goes to the calls the program installed with its Direct3D 11
  // device (Winelib programs); without them: logged, false.
  virtual bool SetUpD3D11SwapChain(void* window, int32_t width, int32_t height, int32_t refreshRate, bool fullScreen,
                                   int32_t presentInterval, int32_t sampleCount, int32_t outs[4]);
  // The swap chain's buffers at a new client size.
  virtual void ResizeD3D11SwapChainBuffers(int32_t width, int32_t height);
};

// The default services.
DisplayDeviceServices& GetGlobalDisplayDeviceServices();

// The services the display manager made next uses: the installed ones,
// else the default. Null puts the default back.
void SetDisplayDeviceServices(DisplayDeviceServices* services);
DisplayDeviceServices& GetDisplayDeviceServices();

}  // namespace orrery
