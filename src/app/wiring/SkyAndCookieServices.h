#pragma once

namespace orrery {

// The global shader values a lit surface's program reads while a light's
// pass draws: how the light's cookie lies over the world (0 no cookie, 1 a
// spot light's projected picture, 2 a directional light's picture laid
// across its rays; a point light's cube cookie picks its own program
// variant through the light-kind keyword), and the cookie itself.
inline constexpr const char* kLightCookieShapeValueName = "orr_LightCookieShape";
inline constexpr const char* kLightCookieValueName = "orr_LightCookie";
inline constexpr float kCookieShapeNone = 0.0f;
inline constexpr float kCookieShapeSpot = 1.0f;
inline constexpr float kCookieShapeSun = 2.0f;

// Cameras and lights meet the level's look: a camera that clears to the sky
// draws the sky material of its entity's sky behaviour, else the level's,
// as a box around itself; spot lights without a cookie of their own take
// the level's default cookie (the built-in one when the level names none);
// lights learn the kind of a texture offered as a cookie (so that a point
// light keeps only cube textures and the others only flat, spot cookies
// square), set the light-kind keyword of the pass they draw, and hand
// their cookie to the lit programs.
void InstallSkyAndCookieServices();

}  // namespace orrery
