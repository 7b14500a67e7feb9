// The peer manager's stored form: its log level, its send rate and the
// asset map (asset id as four 32-bit words, then the object), the same in
// every archive kind.
#include <array>
#include <cstdio>
#include <vector>

#include "core/log/Log.h"
#include "core/archive/StoredNames.h"
#include "core/objects/ClassRegistration.h"
#include "network/NetworkNames.h"
#include "network/peer/NetworkPeerManager.h"

namespace orrery {

namespace {

// The map is stored as a plain list of these pairs. Identical ids can therefore turn up in stored
// data, although the map itself cannot hold them; Transfer settles that after reading.
struct StoredAssetEntry {
  static constexpr const char* kStoredTypeName = net::kStoredAssetEntryTypeName;
  std::array<uint32_t, 4> assetId = {0, 0, 0, 0};
  ObjectRef object;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(assetId, net::kStoredAssetIdField);
    transfer.Transfer(object, net::kStoredAssetObjectField);
  }
};

// Opens the field just to learn whether it is there, and closes it again if so; EndField must not
// run for an absent field, because nothing was opened. The caller's Transfer then opens the field
// anew.
template <class NamedReader>
bool StoresField(NamedReader& reader, const char* name, const char* typeName) {
  const int32_t result = reader.BeginField(name, typeName, nullptr);
  if (result != NamedReader::kFieldAbsent) reader.EndField();
  return result != NamedReader::kFieldAbsent;
}

}  // namespace

template <class TransferFunction>
void NetworkPeerManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  std::vector<StoredAssetEntry> entries;
  // A reading pass skips this and starts from an empty list, so the entries found afterwards come
  // from the archive alone.
  if constexpr (!TransferFunction::kIsReading) {
    entries.reserve(assetMap_.size());
    for (const auto& [id, object] : assetMap_) entries.push_back(StoredAssetEntry{id, object});
  }
  // An absent log level or send rate keeps its current value. An absent asset map leaves the list
  // empty, and a read then ends with an empty map.
  if constexpr (TransferFunction::kIsNamedReading) {
    if (StoresField(transfer, net::kStoredLogLevelField, kInt32TypeName))
      transfer.Transfer(logLevel_, net::kStoredLogLevelField);
    if (StoresField(transfer, net::kStoredSendRateField, kFloat32TypeName))
      transfer.Transfer(sendRate_, net::kStoredSendRateField);
    if (StoresField(transfer, net::kStoredAssetMapField, kVectorTypeName))
      transfer.Transfer(entries, net::kStoredAssetMapField);
  } else {
    transfer.Transfer(logLevel_, net::kStoredLogLevelField);
    transfer.Transfer(sendRate_, net::kStoredSendRateField);
    transfer.Transfer(entries, net::kStoredAssetMapField);
  }
  // Remapping changes the references in the copied entries, not in the map, so the map has to be
  // rebuilt from them as well as after a read.
  if constexpr (TransferFunction::kIsReading || TransferFunction::kIsRemapping) {
    std::map<AssetId, ObjectRef> read;
    for (size_t i = 0; i < entries.size(); ++i) {
      const StoredAssetEntry& entry = entries[i];
      // emplace does not overwrite: if entries 0 and 2 share an id, the object of entry 0 stays
      // and the report names index 2.
      if (!read.emplace(entry.assetId, entry.object).second) {
        // The first entry of an asset id is kept.
        char text[160];
        std::snprintf(text, sizeof text, net::kRepeatedAssetIdReportFormat, static_cast<unsigned>(i),
                      entry.assetId[0], entry.assetId[1], entry.assetId[2], entry.assetId[3]);
        ORRERY_ERROR(text);
      }
    }
    assetMap_.swap(read);
    RebuildReverseAssetMap();
  }
}

ORRERY_IMPLEMENT_TRANSFER(NetworkPeerManager)

}  // namespace orrery
