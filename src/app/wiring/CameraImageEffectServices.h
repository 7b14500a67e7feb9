// Script behaviours with the image method become image effects of the
// camera on their entity (render/camera/ImageEffectChain.h).
#pragma once

namespace orrery {

void InstallCameraImageEffectServices();

}  // namespace orrery
