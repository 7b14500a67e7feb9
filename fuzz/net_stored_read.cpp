// Reads the peer manager's stored form from fuzzed bytes in every archive
// kind: the first byte picks the native binary reader, the byte-swapped
// reader or the named reader with the class's own layout; the rest is the
// object's stored bytes. The asset map that comes out is looked up both
// ways, remapped and written again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NetworkFuzzSession.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ReferenceRemapper.h"

using namespace orrery;

namespace {

constexpr size_t kMaxInputBytes = 1 << 20;

FieldLayoutNode* Start() {
  fuzz::StartSessionObjectModel();
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
  auto* layout = new FieldLayoutNode();
  BuildObjectFieldLayout(*manager, *layout, 0);
  DestroyObjectAndFree(manager);
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FieldLayoutNode* layout = Start();
  if (size < 1 || size > kMaxInputBytes) return 0;
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(size - 1));
  bytes.Resize(static_cast<uint32_t>(size - 1));
  if (size > 1) std::memcpy(bytes.Data(), data + 1, size - 1);
  ByteArrayPageSource source(bytes);
  switch (data[0] % 3) {
    case 0: {
      BinaryObjectReader reader(0);
      reader.Open(source, 0, bytes.Size());
      manager->TransferRead(reader);
      reader.Close();
      break;
    }
    case 1: {
      SwappedBinaryObjectReader reader(kArchiveSwapped);
      reader.Open(source, 0, bytes.Size());
      manager->TransferReadSwapped(reader);
      reader.Close();
      break;
    }
    default: {
      NamedFieldReader reader;
      reader.Init(layout, 0, bytes.Size(), 0);
      reader.Open(source);
      ReadObjectByName(*manager, reader);
      reader.Close();
      break;
    }
  }
  for (const auto& [id, object] : manager->AssetMap()) {
    NetworkPeerManager::AssetId found;
    if (object.instanceId != 0 && !manager->FindAssetId(object.instanceId, found)) __builtin_trap();
  }
  // The remapping visits exactly one reference per entry.
  struct Count : ReferenceRemapFunctor {
    size_t visits = 0;
    InstanceId Remap(InstanceId id, uint32_t) override {
      ++visits;
      return id;
    }
  } count;
  ReferenceRemapper remapper(0, false);
  remapper.SetFunctor(&count);
  manager->TransferRemap(remapper);
  if (count.visits != manager->AssetMap().size()) __builtin_trap();
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(*manager, written, 0);
  DestroyObjectAndFree(manager);
  return 0;
}
