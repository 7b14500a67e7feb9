/*
 * Checks how a texture and a hot spot become the mouse cursor, either as a system cursor or as one
 * kept for software drawing. The fixture installs a fake cursor platform, a fake display platform
 * and texture hooks as globals, and the cursor manager reaches the window system and the textures
 * through them. The tests then read what the fakes recorded. The conversion of pixels to a cursor
 * image is tested without the fixture, as it needs none of those globals. The managers have to be
 * destroyed before the fakes are taken away.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <map>
#include <vector>

#include "app/display/CursorManager.h"
#include "core/memory/AllocationLabel.h"
#include "core/objects/ObjectBase.h"
#include "../platform/FakeDisplayPlatform.h"
#include "app/display/PlatformDisplayManager.h"

namespace cursor_manager_tests {

using namespace orrery;
using orrery::testing::FakeDisplayPlatform;
using orrery::testing::FakeWindow;

namespace {

// System cursors as numbered tokens; records what is shown.
class FakeCursorPlatform final : public SystemCursorPlatform {
 public:
  // The pixels are ignored. The handle is 0x100 plus the running count, so the first cursor is
  // 0x101 and no created cursor can equal null or the arrow's 0x1.
  SystemCursorHandle CreateColorCursor(const uint8_t*, int32_t width, int32_t height, int32_t hotSpotX,
                                       int32_t hotSpotY) override {
    ++created;
    lastSize = {width, height};
    lastHotSpot = {hotSpotX, hotSpotY};
    return reinterpret_cast<SystemCursorHandle>(static_cast<uintptr_t>(0x100 + created));
  }
  // A null handle is not counted, so the total tells how many real cursors were given back.
  void DestroyCursor(SystemCursorHandle cursor) override {
    if (cursor != nullptr) ++destroyed;
  }
  SystemCursorHandle GetArrowCursor() override { return kArrow; }
  void ShowCursorImage(SystemCursorHandle cursor) override { shown.push_back(cursor); }

  static inline const SystemCursorHandle kArrow = reinterpret_cast<SystemCursorHandle>(0x1);
  int32_t created = 0;
  int32_t destroyed = 0;
  std::pair<int32_t, int32_t> lastSize;
  std::pair<int32_t, int32_t> lastHotSpot;
  std::vector<SystemCursorHandle> shown;
};

// Textures stand in as plain objects with a size and an id.
struct FakeTexture {
  ObjectBase* object;
  uint32_t deviceId;
  int32_t width;
  int32_t height;
};
// The hooks read sizes and device ids from gTextures by object, while gLive decides whether an id
// still resolves. Erasing an id from gLive alone therefore plays the destruction of a texture
// whose memory stays valid.
std::map<ObjectBase*, FakeTexture> gTextures;
std::map<InstanceId, ObjectBase*> gLive;

// The static storage keeps the bytes until the program ends, so pointers left in gTextures after a
// test do not dangle. Both maps are filled here, which makes the new texture known by object and
// by id.
ObjectBase* MakeTextureObject(InstanceId id, uint32_t deviceId, int32_t width, int32_t height) {
  static std::vector<std::unique_ptr<uint8_t[]>> storage;
  storage.emplace_back(new uint8_t[sizeof(ObjectBase) + 64]());
  // Only the instance id is read; nothing constructs or destroys it.
  auto* object = new (storage.back().get()) ObjectBase(kLabelString, ObjectCreationMode::kCallerHoldsIdLock);
  object->SetInstanceId(id);
  gTextures[object] = FakeTexture{object, deviceId, width, height};
  gLive[id] = object;
  return object;
}

class CursorManagerTest : public ::testing::Test {
 protected:
  // Both platforms are installed before the display manager is created, because it is built on the
  // installed one. The mouse starts inside the window, since a software cursor set while it is
  // outside shows nothing.
  void SetUp() override {
    SetSystemCursorPlatform(&cursors_);
    SetDisplayPlatform(&platform_);
    CreatePlatformDisplayManager()->SetMouseInsideWindow(true);
    CursorTextureHooks hooks;
    hooks.deviceTextureId = [](ObjectBase* texture) { return gTextures[texture].deviceId; };
    hooks.textureWidth = [](ObjectBase* texture) { return gTextures[texture].width; };
    hooks.textureHeight = [](ObjectBase* texture) { return gTextures[texture].height; };
    // Succeeds without writing any pixels, so the fixture's tests can check sizes and hot spots
    // but not image content.
    hooks.copyImageRGBA = [](ObjectBase*, int32_t, int32_t, uint8_t*) { return true; };
    hooks.resolve = [](InstanceId id) {
      auto found = gLive.find(id);
      return found != gLive.end() ? found->second : nullptr;
    };
    SetCursorTextureHooks(hooks);
  }
  // Destroying the cursor manager gives its cached cursors back through the platform, so this
  // comes first, while the fakes are still installed. The global pointers are then cleared because
  // the fakes are members and die with the fixture.
  void TearDown() override {
    DestroyCursorManager();
    DestroyDisplayManager();
    SetCursorTextureHooks(CursorTextureHooks());
    SetDisplayPlatform(nullptr);
    SetSystemCursorPlatform(nullptr);
    gLive.clear();
  }

  FakeCursorPlatform cursors_;
  FakeDisplayPlatform platform_;
};

TEST_F(CursorManagerTest, ASystemCursorFromATextureIsCachedUnderItsScaledHotSpot) {
  ObjectBase* texture = MakeTextureObject(11, 7, 64, 16);
  CursorManager& manager = GetCursorManager();
  manager.SetMouseCursor(texture, 10.0f, 4.0f, kCursorModeSystem);
  EXPECT_EQ(cursors_.created, 1);
  EXPECT_EQ(cursors_.lastSize, std::make_pair(kSystemCursorWidth, kSystemCursorHeight));
  // Scaled to the 32 x 32 cursor: (32 / 64 x 10, 32 / 16 x 4).
  EXPECT_FLOAT_EQ(manager.GetAppliedCursor().hotSpotX, 5.0f);
  EXPECT_FLOAT_EQ(manager.GetAppliedCursor().hotSpotY, 8.0f);
  EXPECT_EQ(cursors_.lastHotSpot, std::make_pair(5, 8));
  ASSERT_EQ(cursors_.shown.size(), 1u);

  // The stored hot spot is the scaled one: only a request that matches it
  // reuses the cursor.
  manager.SetMouseCursor(texture, 5.0f, 8.0f, kCursorModeSystem);
  // The request for (5, 8) equals the stored hot spot, so the count stays at one.
  EXPECT_EQ(cursors_.created, 1);
  manager.SetMouseCursor(texture, 10.0f, 4.0f, kCursorModeSystem);
  // (10, 4) differs from the stored (5, 8) although it scales to the same point, so a second
  // cursor is made. The first is destroyed and the cache still holds one entry.
  EXPECT_EQ(cursors_.created, 2);
  EXPECT_EQ(cursors_.destroyed, 1);
  EXPECT_EQ(manager.GetCachedCursorCount(), 1u);
}

TEST_F(CursorManagerTest, NoTextureRestoresTheDefaultWhichIsTheArrowWithoutOne) {
  CursorManager& manager = GetCursorManager();
  // With no texture given, the default cursor becomes the platform's arrow, which is borrowed and
  // not created.
  manager.SetDefaultCursor(nullptr, 0.0f, 0.0f);
  EXPECT_EQ(manager.GetDefaultCursor().cursorHandle, FakeCursorPlatform::kArrow);
  manager.SetMouseCursor(MakeTextureObject(12, 8, 32, 32), 1.0f, 1.0f, kCursorModeSystem);
  manager.SetMouseCursor(nullptr, 0.0f, 0.0f, kCursorModeSystem);
  EXPECT_EQ(manager.GetAppliedCursor().cursorHandle, FakeCursorPlatform::kArrow);
  EXPECT_EQ(cursors_.shown.back(), FakeCursorPlatform::kArrow);
  DestroyCursorManager();
  // The cached cursor goes; the arrow is never destroyed.
  EXPECT_EQ(cursors_.destroyed, 1);
}

TEST_F(CursorManagerTest, ASoftwareCursorHidesTheSystemCursorOnlyInsideTheWindow) {
  ObjectBase* texture = MakeTextureObject(13, 9, 16, 16);
  CursorManager& manager = GetCursorManager();
  GetPlatformDisplayManager()->SetMouseInsideWindow(false);
  manager.SetMouseCursor(texture, 2.0f, 3.0f, kCursorModeSoftware);
  // The mouse is outside, so the system cursor is left alone, yet the texture and its hot spot are
  // already recorded. The hot spot stays at 2 because a software cursor is not scaled.
  EXPECT_TRUE(cursors_.shown.empty());
  EXPECT_EQ(manager.GetCursorTexture(), texture);
  EXPECT_FLOAT_EQ(manager.GetCursorHotSpot().x, 2.0f);
  EXPECT_EQ(cursors_.created, 0);

  SDL_Event enter{};
  enter.type = SDL_WINDOWEVENT;
  enter.window.event = SDL_WINDOWEVENT_ENTER;
  EXPECT_FALSE(manager.HandleCursorMessage(enter));  // outside: left to the window system
  GetPlatformDisplayManager()->SetMouseInsideWindow(true);
  EXPECT_TRUE(manager.HandleCursorMessage(enter));
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(manager.HandleCursorMessage(motion));
  ASSERT_EQ(cursors_.shown.size(), 2u);
  // Showing a null image is how the system cursor gets hidden.
  EXPECT_EQ(cursors_.shown[0], nullptr);

  // The texture is gone: the cached software cursor is made again.
  gLive.erase(13);
  // The texture is looked up by its instance id through the resolve hook, so a destroyed texture
  // gives null and not a stale pointer.
  EXPECT_EQ(manager.GetCursorTexture(), nullptr);
  gLive[13] = texture;
  manager.SetMouseCursor(texture, 2.0f, 3.0f, kCursorModeSoftware);
  EXPECT_EQ(manager.GetCachedCursorCount(), 1u);
}

TEST(CursorImage, FlipsRowsToTopDownAndTruncatesTheHotSpotIntoTheImage) {
  // Two rows of one pixel each, bottom row first.
  const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CursorImage image;
  // The hot spot (0.9, 1.2) loses its fractions and becomes (0, 1).
  ASSERT_TRUE(BuildCursorImage(pixels, 1, 2, 0.9f, 1.2f, image));
  EXPECT_EQ(image.rgbaTopDown, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(image.hotSpotX, 0);
  EXPECT_EQ(image.hotSpotY, 1);

  std::vector<uint8_t> big(16 * 16 * 4, 0);
  // Fractions are cut off and the result is held within 0 to 15 for a 16-pixel side: 3.9 gives 3,
  // -2 gives 0, 40 gives 15 and 15.99 gives 15.
  struct Case {
    float x, y;
    int32_t expectedX, expectedY;
  } cases[] = {{3.9f, 0.2f, 3, 0}, {-2.0f, 40.0f, 0, 15}, {15.99f, 15.5f, 15, 15}};
  for (const Case& c : cases) {
    ASSERT_TRUE(BuildCursorImage(big.data(), 16, 16, c.x, c.y, image));
    EXPECT_EQ(image.hotSpotX, c.expectedX);
    EXPECT_EQ(image.hotSpotY, c.expectedY);
  }
  // An image with no width is refused.
  EXPECT_FALSE(BuildCursorImage(big.data(), 0, 16, 0.0f, 0.0f, image));
}

}  // namespace

}  // namespace cursor_manager_tests
