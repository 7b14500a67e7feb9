#include "gui/fonts/FontClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/log/Log.h"
#include "core/objects/ClassList.h"
#include "gui/GuiState.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/ScreenTextElement.h"
#include "gui/fonts/TextLayout.h"
#include "gui/fonts/WorldTextComponent.h"

namespace orrery {

namespace {

// Fonts start with the text-layout cache empty and its clearing wired to
// atlas rebuilds; at clean-up the layouts go before the fonts' faces. The
// GUI's two singletons live from this start-up to that clean-up.
void StartFontsAndText() {
  FontSystemStartup();
  CreateGuiSingletons();
  InstallTextLayoutHooks();
  SetRefreshWorldTextMeshesHook(&RebuildAllWorldTextMeshes);
  DestroyCachedTextLayouts();
}

void CleanupFontsAndText() {
  DestroyGuiSingletons();
  DestroyCachedTextLayouts();
  FontAsset::CleanupClass();
}

}  // namespace

bool GetFontClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == ScreenTextElement::kClassId) {
    entry = ClassInitEntry{&ScreenTextElement::RegisterClass, nullptr, nullptr, nullptr};
    return true;
  }
  if (classId == WorldTextComponent::kClassId) {
    entry = ClassInitEntry{&WorldTextComponent::RegisterClass, &WorldTextComponent::InitClass, nullptr, nullptr};
    return true;
  }
  if (classId != FontAsset::kClassId) return false;
  entry = ClassInitEntry{&FontAsset::RegisterClass, &StartFontsAndText, nullptr, &CleanupFontsAndText};
  return true;
}

void InstallFontClassEntries() {
  if (!AddClassEntrySource(&GetFontClassEntry)) {
    ReportError("The class-entry table is full: the font classes stay placeholders", 0, __FILE__, __LINE__,
                kReportError);
  }
}

}  // namespace orrery
