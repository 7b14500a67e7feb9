// Writes the seed corpus of net_stored_read with the peer manager's own
// writer: defaults, and a log level, send rate and asset map of several
// entries, for each archive kind (the byte-swapped kind gets the words in
// the other byte order).
//
// Usage: net_stored_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"
#include "NetworkFuzzSession.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "network/sync/NetworkSyncComponent.h"

using namespace orrery;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  fuzz::StartSessionObjectModel();
  for (int filled = 0; filled <= 1; ++filled) {
    NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
    if (filled) {
      manager->SetLogLevel(2);
      manager->SetSendRate(30.0f);
      manager->SetAssetEntry({1, 2, 3, 4}, ObjectRef(manager->GetInstanceId()));
      manager->SetAssetEntry({0x12345678u, 0x9ABCDEF0u, 0, 0xFFFFFFFFu}, ObjectRef(0));
      manager->SetAssetEntry({1, 2, 3, 5}, ObjectRef(manager->GetInstanceId()));
    }
    ArchiveByteArray bytes(kLabelTempScratch);
    WriteObjectToMemory(*manager, bytes, 0);
    std::vector<uint8_t> native(bytes.Data(), bytes.Data() + bytes.Size());
    std::vector<uint8_t> swapped = native;
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4) {
      std::swap(swapped[i], swapped[i + 3]);
      std::swap(swapped[i + 1], swapped[i + 2]);
    }
    const std::string name = filled ? "filled" : "defaults";
    fuzz::WriteSeedFile(folder, (name + "_native").c_str(), 0, native.data(), native.size());
    fuzz::WriteSeedFile(folder, (name + "_swapped").c_str(), 1, swapped.data(), swapped.size());
    fuzz::WriteSeedFile(folder, (name + "_named").c_str(), 2, native.data(), native.size());
    DestroyObjectAndFree(manager);
  }
  // The sync component: defaults, and a whole-state component observing an
  // object with a scene id (selectors 3, 4, 5).
  for (int filled = 0; filled <= 1; ++filled) {
    auto* component = ProduceObjectOfClass<NetworkSyncComponent>();
    if (filled) {
      component->SetSyncMode(2);
      component->SetObserved(ObjectRef(component->GetInstanceId()));
      component->SetViewId(MakeSceneId(12));
    }
    ArchiveByteArray bytes(kLabelTempScratch);
    WriteObjectToMemory(*component, bytes, 0);
    std::vector<uint8_t> native(bytes.Data(), bytes.Data() + bytes.Size());
    std::vector<uint8_t> swapped = native;
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4) {
      std::swap(swapped[i], swapped[i + 3]);
      std::swap(swapped[i + 1], swapped[i + 2]);
    }
    const std::string name = filled ? "sync_filled" : "sync_defaults";
    fuzz::WriteSeedFile(folder, (name + "_native").c_str(), 3, native.data(), native.size());
    fuzz::WriteSeedFile(folder, (name + "_swapped").c_str(), 4, swapped.data(), swapped.size());
    fuzz::WriteSeedFile(folder, (name + "_named").c_str(), 5, native.data(), native.size());
    DestroyObjectAndFree(component);
  }
  return 0;
}
