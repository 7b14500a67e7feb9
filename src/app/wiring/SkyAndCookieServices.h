#pragma once

namespace orrery {

// The global shader values a lit surface's program reads while a light's
// pass draws: 1 while a spot light with a cookie draws (else 0), and that
// cookie.
inline constexpr const char* kSpotCookieOnValueName = "orr_SpotCookieOn";
inline constexpr const char* kLightCookieValueName = "orr_LightCookie";

// Cameras and lights meet the level's look: a camera that clears to the sky
// draws the sky material of its entity's sky behaviour, else the level's,
// as a box around itself; spot lights without a cookie of their own take
// the level's default cookie (the built-in one when the level names none),
// and a spot light's cookie is handed to the lit surfaces' programs.
void InstallSkyAndCookieServices();

}  // namespace orrery
