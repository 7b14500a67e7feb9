/*
 * Builds the five GUI styles the player's dialogs draw with, finding their background pictures by
 * name among the built-in textures. Alignment and insets are first set alike on all five, then the
 * button, entry, chosen and box styles get their own changes. The set is returned by value, so
 * each dialog keeps its own copy.
 */
#include "app/dialogs/DialogStyles.h"

#include "objectstore/content/BuiltinResources.h"
#include "texture/ImageTexture.h"

namespace orrery {

DialogStyles MakeDialogStyles() {
  DialogStyles styles;
  const BuiltinResources& builtins = GetBuiltinResources();

  auto look = [&](const char* name) -> ObjectRef {
    const ImageTexture* texture = builtins.FindOfClass<ImageTexture>(name);
    // A texture that is not found gives an empty reference, so the style merely lacks that
    // picture.
    return texture != nullptr ? ObjectRef(texture->GetInstanceId()) : ObjectRef();
  };
  for (GuiStyle* style : {&styles.label, &styles.button, &styles.entry, &styles.chosen, &styles.box}) {
    style->alignment = kGuiAnchorMiddleLeft;
    style->insets[0] = EdgeInsets{4, 4, 4, 4};
    style->insets[2] = EdgeInsets{6, 6, 2, 2};
  }
  styles.button.alignment = kGuiAnchorMiddleCenter;
  styles.button.looks[0].backgroundImage = look("Interface Button");
  styles.button.looks[1].backgroundImage = look("Interface Button Hover");
  styles.button.looks[2].backgroundImage = look("Interface Button Pressed");
  styles.button.looks[3].backgroundImage = look("Interface Button Focused");
  for (int i = 4; i < 8; ++i) styles.button.looks[i].backgroundImage = look("Interface Button Pressed");
  styles.entry.looks[1].backgroundImage = look("Interface Button Hover");
  styles.entry.looks[2].backgroundImage = look("Interface Button Pressed");
  for (int i = 4; i < 8; ++i) styles.entry.looks[i].backgroundImage = look("Interface Button Pressed");
  // The copy has to wait until entry is complete; after it only look 0 differs, which marks the
  // chosen entry.
  styles.chosen = styles.entry;
  styles.chosen.looks[0].backgroundImage = look("Interface Button Pressed");
  styles.box.alignment = kGuiAnchorMiddleCenter;
  styles.box.wrapWords = 1;
  styles.box.looks[0].backgroundImage = look("Interface Text Field Focused");
  return styles;
}

}  // namespace orrery
