// The system clipboard's text.
#pragma once

#include <string_view>

#include "core/text/LabeledString.h"

namespace orrery {

// Replaces the clipboard's content with the text (UTF-8). Any failure is
// silent.
void SetClipboardText(std::string_view text);
// The clipboard's text (UTF-8), up to its first zero byte; empty when the
// clipboard holds no text or cannot be read.
LabeledString GetClipboardText();

}  // namespace orrery
