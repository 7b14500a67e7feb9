// The text cursor's blink time. SDL has no query for the desktop's setting,
// so the player uses one fixed value: 530 ms per phase, the usual desktop
// default.
#pragma once

namespace orrery {

inline constexpr unsigned kCursorBlinkMilliseconds = 530;

// Blink phases per second.
constexpr float CursorBlinkRate() { return 1000.0f / static_cast<float>(kCursorBlinkMilliseconds); }

}  // namespace orrery
