// Content bundles made from their archives: a bundle file opened in place
// (its contained files read as windows into it), a streamed archive whose
// decoded payload lies in memory, or bytes in memory handed to the
// background loader. Each opens the bundle's contained files in the object
// store under their names and hands out the bundle's BundleAsset (read
// from the main file at local id 1 or 2, or made empty at run time).
//
// Everything a bundle says about itself is checked before it is used:
// header words and sizes against the bytes of the file, the file table's
// names (IsAcceptableContainedFileName), offsets and sizes against the
// payload, duplicate names, names already open. A refused bundle gives one
// error naming it and leaves nothing open: files opened before a failure
// are closed again, so that the same bundle can be opened later.
//
// Main thread (bundle creation resolves and loads objects); the request's
// wait for its reader runs on the loader thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "objectstore/content/AsyncOperation.h"
#include "objectstore/content/ContentArchiveFormat.h"

namespace orrery {

class BundleAsset;
class StreamedArchiveReader;
struct BundleFileEntry;

// A bundle file on disk (plain signature, version 3 or later); null, with
// one error naming the file, when it cannot be used.
BundleAsset* CreateBundleFromFile(const LabeledString& path);
// A reader whose worker has ended; the source names it in messages. A
// second call for the same reader gives the same bundle while it exists.
BundleAsset* CreateBundleFromArchive(StreamedArchiveReader* reader, const LabeledString& sourceName);
// The BundleAsset the main file stores at local id 1, else 2; null when
// neither holds one.
BundleAsset* FindStoredBundleAsset(const LabeledString& mainFileName);
// ResolveHandle, only when the object is a bundle.
BundleAsset* ResolveBundleAsset(InstanceId id);
// One warning per class whose value differs from the running player's
// (classes the player does not know are no mismatch); false when any did.
bool CheckBundleClassVersions(BundleAsset* bundle);
// One warning per script class whose check value differs from the player's
// script asset of the same names; false when any did.
bool CheckBundleScriptClasses(BundleAsset* bundle);

// The file table of a bundle file, read from [block, blockEnd): each entry's
// offset becomes absolute (offset + base). Entries must end inside
// `fileLength`. False with `error` saying what is wrong.
bool ParseBundleFileTable(std::vector<BundleFileEntry>& list, const uint8_t* block, const uint8_t* blockEnd,
                          uint32_t base, uint64_t fileLength, LabeledString& error);

// A bundle made from bytes in memory: the bytes are copied into a streamed
// reader whose worker decodes them; the loader thread waits for it and the
// main thread turns it into a bundle. Bytes that hold no content archive
// give a request that is done at once, with progress 1 and no bundle.
class BundleFromMemoryRequest final : public AsyncOperation {
 public:
  // Constructs the request (one reference, the caller's) and, when the
  // bytes begin with an archive header, queues it on the loader.
  static BundleFromMemoryRequest* Create(const void* data, uint32_t length);
  ~BundleFromMemoryRequest() override;

  // Loader thread: waits until the reader has consumed every byte.
  void Run() override;
  bool NeedsIntegration() const override { return reader_ != nullptr; }
  // Main thread: the bundle, its id recorded; then done.
  void Integrate() override;
  float GetProgress() const override;

  InstanceId GetBundleId() const { return bundleId_.load(std::memory_order_acquire); }
  StreamedArchiveReader* GetReader() const { return reader_; }

 private:
  BundleFromMemoryRequest() = default;

  StreamedArchiveReader* reader_ = nullptr;
  std::atomic<InstanceId> bundleId_{0};
};

}  // namespace orrery
