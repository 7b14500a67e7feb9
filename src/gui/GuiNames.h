// Stored names of the GUI's records: the type and member names that field
// layouts and named reading use (one spelling for readers, writers, the
// content tool and tests).
#pragma once

#include <cstdint>

#include "core/math/Rect.h"
#include "core/math/Vector2.h"

namespace orrery {

inline constexpr const char* kGuiStyleTypeName = "GuiStyle";
inline constexpr const char* kGuiStyleLookTypeName = "GuiStyleLook";
inline constexpr const char* kEdgeInsetsTypeName = "EdgeInsets";

// A look's members.
inline constexpr const char* kGuiLookBackgroundField = "backgroundImage";
inline constexpr const char* kGuiLookLabelColorField = "labelColor";

// The eight looks of a style, in record order.
inline constexpr const char* kGuiStyleLookFields[8] = {"idle",   "hovered",   "pressed",   "keyFocused",
                                                       "idleOn", "hoveredOn", "pressedOn", "keyFocusedOn"};
// The four insets of a style, in record order.
inline constexpr const char* kGuiStyleInsetFields[4] = {"imageBorder", "outerMargin", "contentInset",
                                                        "backgroundOverflow"};

// The mouse position controls see while the cursor is locked: far off any
// screen, so that no control is under it.
inline constexpr Vector2 kGuiLockedCursorPosition{-100000.0f, -100000.0f};
// The rectangle a new control-id entry holds until its control gives one.
inline constexpr Rect kGuiNewIdPlaceholderRect{-1.0f, -1.0f, 0.0f, 0.0f};

// The id hint of the native button.
inline constexpr int32_t kGuiButtonHint = 0x77471352;

// Tab stops of laid-out control texts and of measured widths.
inline constexpr float kGuiLayoutTabSize = 16.0f;
inline constexpr float kGuiMeasureTabSize = 16.0f;
// The narrowest a wrapped text is measured, and the height a text is laid
// out in to measure its height.
inline constexpr float kGuiWrappedMinimumWidth = 32.0f;
inline constexpr float kGuiMeasureHeightLimit = 1000000.0f;

}  // namespace orrery
