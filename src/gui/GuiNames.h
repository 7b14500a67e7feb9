// Stored names of the GUI's records: the type and member names that field
// layouts and named reading use (one spelling for readers, writers, the
// content tool and tests).
#pragma once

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

}  // namespace orrery
