// The set-up the GUI's pixel tests on the desktop OpenGL device share (Mesa,
// SDL's offscreen driver): a 160 x 48 colour and depth target bound in place
// of the back buffer, a display of the target's size, the GUI's materials
// and clip texture made again by this device, the built-in textures,
// resources and font, and the player's input path into the GUI through a
// window of that size. Tear-down undoes each step it took, so that the
// next test of the process starts from what it found.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/FrameTickServices.h"
#include "app/window/MainWindow.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/PathUtilities.h"
#include "core/time/ColorSpaceSetting.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiStyle.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"
#include "script/runtime/ScriptTestWorld.h"
#include "GuiInputPath.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/BuiltinTextures.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"

namespace orrery::test {

class GlGuiTarget : public GlDeviceTest {
 public:
  static constexpr int32_t kTargetWidth = 160, kTargetHeight = 48;

 protected:
  // Everything up to the input path's window named `windowName`; a test
  // without a device sets up nothing (it checks `device` itself).
  void OpenGuiTarget(const char* windowName) {
    ScriptTestWorld::Ensure();
    GlDeviceTest::SetUp();
    if (device == nullptr) return;
    SetColorSpaceSetting(0);
    device->CreateTextureId(&targetTexture_);
    ASSERT_NE(device->CreateColorTargetSurface(&targetColor_, targetTexture_, kTargetWidth, kTargetHeight, 1, 0, 2, 0),
              nullptr);
    ASSERT_NE(device->CreateDepthTargetSurface(&targetDepth_, 0, kTargetWidth, kTargetHeight, 2, 0), nullptr);
    device->BindTargetSurfacesSimple(1, &targetColor_, targetDepth_, 0);
    // The GUI's materials and clip texture as this device makes them: ones
    // an earlier test of the process made without a device (the material
    // entries from C#) would leave the clip texture never uploaded.
    DestroyGuiMaterialsAndClipTexture();
    SetDisplayManagerFactory([]() -> DisplayManager* { return new TargetSizedDisplay(); });
    CreateDisplayManager();
    // The white texture the cursor, selection, underline and marks are
    // drawn with, as graphics start-up makes it.
    if (GetBuiltinTextureA() == nullptr) {
      createdTextures_ = true;
      CreateBuiltinTextures();
    }
    ASSERT_NE(GetBuiltinTextureA(), nullptr);
    if (GetObjectStoreManager() == nullptr) {
      createdStore_ = true;
      ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
    }
    GetBuiltinResources().Build();
    auto* font = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(FontAsset::kClassId, kBuiltinFontName));
    ASSERT_NE(font, nullptr);
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    InstallTextLayoutHooks();
    SetGuiDefaultFont(font->GetInstanceId());
    path_.Open(windowName, kTargetWidth, kTargetHeight);
    ASSERT_NE(path_.window, nullptr);
  }

  // Undoes OpenGuiTarget, after the test has destroyed what it made.
  void CloseGuiTarget() {
    if (device != nullptr) {
      path_.Close();
      SetGuiDefaultFont(0);
      DestroyCachedTextLayouts();
      DestroyGuiMaterialsAndClipTexture();
      for (const BuiltinResourceEntry& entry : GetBuiltinResources().Entries())
        if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
      GetBuiltinResources().Clear();
      if (createdStore_) DestroyObjectStore();
      if (createdTextures_) DestroyBuiltinTextures();
      DestroyDisplayManager();
      SetDisplayManagerFactory(nullptr);
      device->BindTargetSurfacesSimple(1, &color, depth, 0);
      device->DestroyTargetSurface(&targetColor_);
      device->DestroyTargetSurface(&targetDepth_);
    }
    GlDeviceTest::TearDown();
  }

  // One frame of the GUI: the window system's events, the GUI input pass,
  // then the repaint into the target cleared to `clear`, read back as RGBA
  // rows from the top.
  std::vector<uint8_t> RunGuiFrame(const float clear[4]) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) MainWindowProc(event);
    GetFrameTickServices().gui.runInputPass();
    device->SetViewport(0, 0, kTargetWidth, kTargetHeight);
    device->Clear(kClearColor | kClearDepth | kClearStencil, clear, 1.0f, 0);
    GetFrameTickServices().gui.runRepaintPass();
    const size_t rowBytes = static_cast<size_t>(kTargetWidth) * 4;
    std::vector<uint8_t> rows(rowBytes * kTargetHeight);
    std::vector<uint8_t> picture(rows.size());
    EXPECT_TRUE(device->ReadPixelsRgba(0, 0, kTargetWidth, kTargetHeight, rows.data()));
    // Read-back rows count from the bottom.
    for (int32_t y = 0; y < kTargetHeight; ++y)
      std::copy_n(rows.data() + static_cast<size_t>(kTargetHeight - 1 - y) * rowBytes, rowBytes,
                  picture.data() + static_cast<size_t>(y) * rowBytes);
    return picture;
  }

  GuiInputPath path_;

 private:
  class TargetSizedDisplay : public DisplayManager {
   public:
    int32_t GetWidth() const override { return kTargetWidth; }
    int32_t GetHeight() const override { return kTargetHeight; }
  };

  static void DestroyGuiMaterialsAndClipTexture() {
    for (MaterialAsset* material : {GetGuiTextureMaterial(), GetGuiTextMaterial(), GetGuiScriptMaterial()}) {
      if (material != nullptr) DestroyObjectAndFree(material);
    }
    if (ImageTexture* clip = EnsureGuiClipTexture()) DestroyObjectAndFree(clip);
  }

  int32_t targetTexture_ = 0;
  TargetSurfaceHandle targetColor_ = nullptr;
  TargetSurfaceHandle targetDepth_ = nullptr;
  bool createdStore_ = false;
  bool createdTextures_ = false;
};

}  // namespace orrery::test
