// The GUI state entries from C# (tests/bindings/managed/GuiBindingTests.cs):
// tooltips null until set, the state fields, clip conversions that undo
// each other under a turned and scaled GUI matrix (rectangles only while
// the two scroll offsets agree), the window layer's order and rectangles
// for windows registered here, and the platform clipboard both ways.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "app/wiring/GuiServices.h"
#include "bindings/GuiHelpers.h"
#include "core/objects/ProduceObject.h"
#include "gui/fonts/FontAsset.h"
#include "gui/GuiState.h"
#include "gui/GuiStyle.h"
#include "gui/GuiWindows.h"
#include "script/ScriptObjectBinding.h"
#include "core/text/PathUtilities.h"
#include "core/objects/InstanceIdTable.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BuiltinResources.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptRuntimeApi.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::gui_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

class GuiBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    DestroyGuiSingletons();
    CreateGuiSingletons();
  }
  void TearDown() override { DestroyGuiSingletons(); }

  static std::string Check(const char* name, std::vector<void*> arguments = {}) {
    return TextOf(CallTestStatic("GuiBindingTests", name, std::move(arguments)));
  }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  static std::string FirstReport() {
    return ScriptTestRuntime::Reports().empty() ? std::string() : ScriptTestRuntime::Reports()[0].text;
  }
  // The clip stack as a GUI call has it: the root clip for a mouse at
  // (50, 40).
  static void OpenClips() {
    GuiState& g = *GetGuiState();
    GuiEvent e;
    e.kind = kGuiPointerMove;
    e.pointerPosition = Vector2(50.0f, 40.0f);
    g.SetCurrentEvent(e);
    g.clipStack.Begin(g.CurrentEvent());
  }
  static void CloseClips() {
    GuiState& g = *GetGuiState();
    g.clipStack.End(g.CurrentEvent());
  }
};

TEST_F(GuiBinding, TooltipsAreNullUntilSetAndThenBothReadTheText) {
  EXPECT_EQ(Check("TooltipsAreNullUntilSetAndThenBothReadTheText"), "ok");
  // Stored as UTF-16 for the GUI.
  ASSERT_NE(GetGuiState()->mouseTooltip, nullptr);
  EXPECT_EQ(*GetGuiState()->mouseTooltip, u"Speed: 3 m/s \u00e4");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, StateFieldsReadBackWhatWasSet) {
  InstallGuiServices();
  EXPECT_EQ(Check("StateFieldsReadBackWhatWasSet"), "ok");
  GuiState& g = *GetGuiState();
  EXPECT_EQ(g.depth, -4);
  EXPECT_EQ(g.tint.a, 0.125f);
  EXPECT_EQ(g.mouseOverGui, 1);
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, ClipPointsRoundTripUnderAnInvertibleMatrix) {
  OpenClips();
  EXPECT_EQ(Check("ClipPointsRoundTripUnderAnInvertibleMatrix"), "ok");
  EXPECT_EQ(GetGuiState()->clipStack.Count(), 1u);
  CloseClips();
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, ClipRectsRoundTripOnlyWhenTheTwoOffsetsAgree) {
  OpenClips();
  EXPECT_EQ(Check("ClipRectsRoundTripOnlyWhenTheTwoOffsetsAgree"), "ok");
  CloseClips();
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, WindowsRaiseLowerAndRectangles) {
  GuiState& g = *GetGuiState();
  OpenClips();
  const Rect rects[] = {Rect(10.0f, 10.0f, 120.0f, 80.0f), Rect(70.0f, 50.0f, 150.0f, 60.0f),
                        Rect(300.0f, 20.0f, 40.0f, 90.0f)};
  for (int32_t id = 1; id <= 3; ++id) RegisterWindow(g, id, rects[id - 1], 0, ControlContent(), 0, 0, 0);
  for (int32_t i = 0; i < 3; ++i) g.windows->windows[static_cast<size_t>(i)]->depth = i;
  EXPECT_EQ(Check("WindowsRaiseLowerAndRectangles"), "ok");
  // Raising the front window again left it; it went lower only after
  // window 2 had gone below it.
  EXPECT_EQ(g.windows->Find(3)->depth, -3);
  EXPECT_EQ(g.windows->Find(2)->depth, -2);
  EXPECT_EQ(g.windows->Find(1)->depth, 1);
  EXPECT_EQ(g.windows->focusedWindowId, 2);
  // The unchanged rectangle set nothing; the moved one is kept once.
  EXPECT_EQ(g.windows->Find(1)->rectOverridden, 0);
  EXPECT_EQ(g.windows->Find(3)->rectOverridden, 1);
  CloseClips();
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, NoWindowsBoundNothing) {
  EXPECT_EQ(Check("NoWindowsBoundNothing"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, EdgeOffsetsAddedAndRemovedGiveTheFirstRectangle) {
  EXPECT_EQ(Check("EdgeOffsetsAddedAndRemovedGiveTheFirstRectangle"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, EventFieldsTextAndUse) {
  EXPECT_EQ(Check("EventFieldsTextAndUse"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, AttachTakesOnlyGuiEventRecords) {
  OpenClips();
  EXPECT_EQ(Check("AttachTakesOnlyGuiEventRecords"), "ok");
  CloseClips();
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

// A script event made current and then released by its script (as its
// finaliser does): the GUI points at it until the next new current event,
// which frees it only after the GUI went back to its own record (a use
// after free would show under ASan).
TEST_F(GuiBinding, AScriptEventMadeCurrentAndReleasedIsNeverUsedAfterItsEnd) {
  InstallGuiServices();
  GuiState& g = *GetGuiState();
  const size_t liveBefore = LiveScriptGuiEventCount();
  EXPECT_EQ(Check("AScriptEventMadeCurrentAndReleased"), "ok");
  EXPECT_FALSE(g.IsCurrentEventOwn());
  EXPECT_EQ(g.CurrentEvent().character, 'z');
  // Released by its script, not yet freed: the GUI still points at it.
  EXPECT_EQ(LiveScriptGuiEventCount(), liveBefore);
  GuiEvent next;
  next.kind = kGuiKeyDown;
  next.character = 'n';
  g.SetCurrentEvent(next);
  EXPECT_TRUE(g.IsCurrentEventOwn());
  EXPECT_EQ(g.CurrentEvent().character, 'n');
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

TEST_F(GuiBinding, GradientsClampTheirTimeAndTakeAtMostEightKeys) {
  EXPECT_EQ(Check("GradientsClampTheirTimeAndTakeAtMostEightKeys"), "ok");
  // The nine keys and the null list, one report each.
  ASSERT_EQ(Reports(), 2u);
  EXPECT_NE(ScriptTestRuntime::Reports()[0].text.find("limit of 8"), std::string::npos)
      << ScriptTestRuntime::Reports()[0].text;
  EXPECT_NE(ScriptTestRuntime::Reports()[1].text.find("null"), std::string::npos);
}

TEST_F(GuiBinding, CharactersFittingAWidthNeedTheStylesOwnFont) {
  FontAsset* font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  font->Reset();
  font->SetName("Two glyphs");
  GlyphRecord a;
  a.index = 65;
  a.atlasRect = Rect(0.0f, 0.0f, 0.5f, 0.5f);
  a.quadRect = Rect(0.0f, -2.0f, 6.0f, 9.0f);
  a.width = 7.0f;
  GlyphRecord b = a;
  b.index = 66;
  font->glyphRecords = {a, b};
  font->RebuildCharacterLookup();
  EXPECT_EQ(Check("CharactersFittingAWidth", {GetOrCreateScriptObject(font)}), "ok");
  // The style without a font logged once.
  ASSERT_EQ(Reports(), 1u);
  EXPECT_NE(FirstReport().find("no font"), std::string::npos) << FirstReport();
  DestroyObjectAndFree(font);
}

TEST_F(GuiBinding, TheLastInputTimeAndTheDefaultFont) {
  GuiPassHooks hooks;
  hooks.realtimeSinceStart = [] { return 12.5; };
  SetGuiPassHooks(hooks);
  GuiEvent press;
  press.kind = kGuiPointerDown;
  GetGuiInputState()->PostEvent(press);
  SetGuiPassHooks(GuiPassHooks());
  FontAsset* font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  font->Reset();
  font->SetName("Default for styles");
  EXPECT_EQ(Check("LastInputTimeAndDefaultFont", {GetOrCreateScriptObject(font)}), "ok");
  EXPECT_EQ(GetGuiDefaultFont(), font);
  EXPECT_EQ(Check("DefaultFontCleared"), "ok");
  EXPECT_EQ(GetGuiDefaultFont(), GetBuiltinDefaultFont());
  DestroyObjectAndFree(font);
}

TEST_F(GuiBinding, TheClipboardCarriesTextBothWays) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  InstallGuiServices();
  ASSERT_EQ(SDL_SetClipboardText("from the desktop"), 0) << SDL_GetError();
  EXPECT_EQ(Check("TheClipboardCarriesTextBothWays", {NewScriptStringFromUtf8("from the desktop")}), "ok");
  char* text = SDL_GetClipboardText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "Orrery \u00fc 42");
  SDL_free(text);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

}  // namespace
}  // namespace orrery::gui_binding_runtime_tests

namespace orrery::gui_binding_runtime_tests {
namespace {

TEST_F(GuiBinding, ContentsKeepTheirPartsAndCopiesAreTheirOwn) {
  EXPECT_EQ(Check("ContentsKeepTheirPartsAndCopiesAreTheirOwn"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}

// A repaint under the mouse at (50, 40), its clips begun: the GUI state.
GuiState& BeginRepaintAtTheMouse() {
  GuiState& g = *GetGuiState();
  GuiEvent e;
  e.kind = kGuiPaint;
  e.pointerPosition = Vector2(50.0f, 40.0f);
  g.SetCurrentEvent(e);
  g.clipStack.Begin(g.CurrentEvent());
  return g;
}

TEST_F(GuiBinding, ALabelsContentGivesItsTooltip) {
  BeginRepaintAtTheMouse();
  EXPECT_EQ(Check("ALabelsContentGivesItsTooltip"), "ok");
  CloseClips();
}

TEST_F(GuiBinding, EachControlShowsItsOwnTexts) {
  GuiState& g = BeginRepaintAtTheMouse();
  EXPECT_EQ(Check("EachControlShowsItsOwnTexts"), "ok");
  ASSERT_NE(g.mouseTooltip, nullptr);
  EXPECT_EQ(*g.mouseTooltip, u"end \uFFFD");
  CloseClips();
}

TEST_F(GuiBinding, ALabelDrawnFromInsideAnotherLeavesItsTextsAlone) {
  BeginRepaintAtTheMouse();
  const std::string result = Check("ALabelDrawnFromInsideAnotherLeavesItsTextsAlone");
  CloseClips();
  if (result == "unreported") GTEST_SKIP() << "the missing font was reported earlier in this process";
  EXPECT_EQ(result, "ok");
}

TEST_F(GuiBinding, StyleLooksAndInsetsAreViewsThatKeepTheirStyle) {
  EXPECT_EQ(Check("StyleLooksAndInsetsAreViewsThatKeepTheirStyle"), "ok");
}

TEST_F(GuiBinding, FreeLooksAndInsetsAreCopiedIntoAStyle) {
  EXPECT_EQ(Check("FreeLooksAndInsetsAreCopiedIntoAStyle"), "ok");
}

TEST_F(GuiBinding, ACopiedStyleIsItsOwn) { EXPECT_EQ(Check("ACopiedStyleIsItsOwn"), "ok"); }

TEST_F(GuiBinding, InputOptionAndMaterials) {
  EXPECT_EQ(Check("InputOptionAndMaterials"), "ok");
  EXPECT_EQ(GetGuiInputState()->scriptFlag, 1);
}

#ifdef ORRERY_BUILTIN_RESOURCES_FILE
// The player's built-in resources file, as start-up opens it: the look
// holder is read from it with its script bound.
class GuiBuiltinLook : public GuiBinding {
 protected:
  void SetUp() override {
    GuiBinding::SetUp();
    if (GetObjectStoreManager() == nullptr) {
      createdStore_ = true;
      ASSERT_NE(CreatePlayerObjectStore(PathGetDirectory(ORRERY_BUILTIN_RESOURCES_FILE)), nullptr);
    }
    GetBuiltinResources().Build();
  }
  void TearDown() override {
    for (const BuiltinResourceEntry& entry : GetBuiltinResources().Entries())
      if (ObjectBase* object = FindObjectByIdLocked(entry.instanceId)) DestroyObjectAndFree(object);
    GetBuiltinResources().Clear();
    if (createdStore_) DestroyObjectStore();
    GuiBinding::TearDown();
  }
  bool createdStore_ = false;
};

TEST_F(GuiBuiltinLook, TheDefaultLookIsHeldByTheBuiltinHolder) {
  EXPECT_EQ(Check("TheDefaultLookIsTheHoldersOwn"), "ok");
  auto* holder = GetBuiltinResources().FindOfClass<ScriptBehaviourComponent>(kGuiLookHolderName);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetScriptClassName().View(), kGuiLookHolderClass);
  ASSERT_NE(holder->GetBoundScriptObject(), nullptr);
  // The entry's answer is the field of the object bound to the holder.
  ScriptObject* look = GuiBuiltinObjectForScript(0);
  ASSERT_NE(look, nullptr);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptField* field = api.ScriptApiClassGetFieldByName(holder->GetScriptClass(), kGuiLookHolderField);
  ASSERT_NE(field, nullptr);
  ScriptObject* stored = nullptr;
  api.ScriptApiFieldGetValue(holder->GetBoundScriptObject(), field, &stored);
  EXPECT_EQ(look, stored);
  EXPECT_EQ(Reports(), 0u) << FirstReport();
}
#endif

}  // namespace
}  // namespace orrery::gui_binding_runtime_tests
