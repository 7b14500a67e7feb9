/*
 * Publishes one process-wide table of mesh services through an atomic pointer that is never null,
 * since do-nothing defaults stand in.
 */
#include "render/device/MeshDeviceServices.h"

#include <atomic>

namespace orrery {

namespace {

void NoTransform(const MergedVertexSource&, void*, const VertexBufferData&, const float[16], int32_t, bool) {}
void NoSkinning(SkinningJob&) {}
bool NoStripifier(const int32_t*, int32_t, std::vector<std::vector<int32_t>>&) { return false; }

const MeshDeviceServices kDefaultServices = {NoTransform, NoSkinning, NoSkinning, NoStripifier};
std::atomic<const MeshDeviceServices*> gServices{&kDefaultServices};

}  // namespace

void SetMeshDeviceServices(const MeshDeviceServices* services) {
  // Only the pointer is stored, so the table must outlive its use; release pairs with the getter's
  // acquire.
  gServices.store(services != nullptr ? services : &kDefaultServices, std::memory_order_release);
}

const MeshDeviceServices& GetMeshDeviceServices() { return *gServices.load(std::memory_order_acquire); }

}  // namespace orrery
