// The audio engine's network streams reach servers through the web-request
// layer's streaming form (objectstore/web/WebStream.h): installed once by
// the shell (and by tests that stream from their own server).
#pragma once

namespace orrery {

void InstallNetStreamWebConnector();

}  // namespace orrery
