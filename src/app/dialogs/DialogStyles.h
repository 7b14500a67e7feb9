// The looks of the player's own dialogs, made from the built-in interface
// textures: plain labels, buttons, list entries, the chosen entry and a
// framed box.
#pragma once

#include "gui/GuiStyle.h"

namespace orrery {

struct DialogStyles {
  GuiStyle label;
  GuiStyle button;
  GuiStyle entry;
  GuiStyle chosen;
  GuiStyle box;
};

DialogStyles MakeDialogStyles();

}  // namespace orrery
