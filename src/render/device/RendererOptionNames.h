// Command-line option names that choose the graphics device and its
// threading (as typed after the option prefix). The device front end reads
// them, the command-line parser validates them: one spelling for both.
#pragma once

namespace orrery {

inline constexpr const char* kOptionDirectRendering = "direct-rendering";  // threading 0
inline constexpr const char* kOptionQueueWithoutThread = "queue-serial";    // threading 2
inline constexpr const char* kOptionRenderThread = "queue-thread";          // threading 1
inline constexpr const char* kOptionForceD3D9 = "device-d3d9";
inline constexpr const char* kOptionForceOpenGL = "device-opengl";
inline constexpr const char* kOptionForceD3D11 = "device-d3d11";
inline constexpr const char* kOptionForceGlesFixed = "device-gles1";
inline constexpr const char* kOptionForceGles2 = "device-gles2";
inline constexpr const char* kOptionReferenceDevice = "d3d9-reference";

}  // namespace orrery
