#include "render/camera/CameraServices.h"


namespace orrery {

namespace {

CameraServices gServices;

}  // namespace

void SetCameraServices(const CameraServices& services) { gServices = services; }
const CameraServices& GetCameraServices() { return gServices; }

}  // namespace orrery
