// Reads the peer manager's and the sync component's stored forms from
// fuzzed bytes in every archive kind: the first byte picks the native
// binary reader, the byte-swapped reader or the named reader with the
// class's own layout (byte % 3), and the class (byte / 3 % 2); the rest is
// the object's stored bytes. The asset map that comes out is looked up both
// ways; each object is remapped and written again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "NetworkFuzzSession.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ReferenceRemapper.h"
#include "network/sync/NetworkSyncComponent.h"

using namespace orrery;

namespace {

constexpr size_t kMaxInputBytes = 1 << 20;

template <class T>
FieldLayoutNode* LayoutOf() {
  fuzz::StartSessionObjectModel();
  T* object = ProduceObjectOfClass<T>();
  auto* layout = new FieldLayoutNode();
  BuildObjectFieldLayout(*object, *layout, 0);
  DestroyObjectAndFree(object);
  return layout;
}

template <class T>
void ReadStored(T* object, uint8_t kind, ArchiveByteArray& bytes, FieldLayoutNode* layout) {
  ByteArrayPageSource source(bytes);
  switch (kind % 3) {
    case 0: {
      BinaryObjectReader reader(0);
      reader.Open(source, 0, bytes.Size());
      object->TransferRead(reader);
      reader.Close();
      break;
    }
    case 1: {
      SwappedBinaryObjectReader reader(kArchiveSwapped);
      reader.Open(source, 0, bytes.Size());
      object->TransferReadSwapped(reader);
      reader.Close();
      break;
    }
    default: {
      NamedFieldReader reader;
      reader.Init(layout, 0, bytes.Size(), 0);
      reader.Open(source);
      ReadObjectByName(*object, reader);
      reader.Close();
      break;
    }
  }
}

struct CountVisits : ReferenceRemapFunctor {
  size_t visits = 0;
  InstanceId Remap(InstanceId id, uint32_t) override {
    ++visits;
    return id;
  }
};

// The sync component: its references (owner, observed) are visited once
// each, and its form is written again.
void ReadSyncComponent(uint8_t kind, ArchiveByteArray& bytes) {
  static FieldLayoutNode* layout = LayoutOf<NetworkSyncComponent>();
  auto* component = ProduceObjectOfClass<NetworkSyncComponent>();
  ReadStored(component, kind, bytes, layout);
  CountVisits count;
  ReferenceRemapper remapper(0, false);
  remapper.SetFunctor(&count);
  component->TransferRemap(remapper);
  if (count.visits != 2) __builtin_trap();
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(*component, written, 0);
  DestroyObjectAndFree(component);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FieldLayoutNode* layout = LayoutOf<NetworkPeerManager>();
  if (size < 1 || size > kMaxInputBytes) return 0;
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(size - 1));
  bytes.Resize(static_cast<uint32_t>(size - 1));
  if (size > 1) std::memcpy(bytes.Data(), data + 1, size - 1);
  if ((data[0] / 3) % 2 == 1) {
    ReadSyncComponent(data[0], bytes);
    return 0;
  }
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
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
