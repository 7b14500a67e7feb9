// Content loads: the operations the background loader runs to bring a
// level, an additive level, the first content or a bundle's objects in.
//
// Run (loader thread) reads the objects through the object store: first
// the objects listed by the content file's preload list, then the content
// file whole (the level's shared assets: they stay tied to their file),
// then, once the main thread has integrated those, the level file's objects
// in one contiguous id block into `loadedObjects` (they become the objects
// of the running level). The first content reads two such files: the
// global-managers file's own objects and the first level's file.
// Integrate (main thread) makes them live by load mode, the script
// behaviours last, once their entities are awake.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/text/LabeledString.h"
#include "objectstore/content/AsyncOperation.h"

namespace orrery {

class ObjectBase;

enum ContentLoadMode : int32_t {
  kContentLoadLevel = 0,
  kContentLoadAdditive = 1,
  kContentLoadFirstContent = 2,
  kContentLoadBundleAsset = 3,
  kContentLoadAdditiveAsync = 5,
};

// The progress Run reaches; Integrate takes it to 1.
inline constexpr float kContentLoadRunProgress = 0.9f;

class ContentLoadOperation final : public AsyncOperation {
 public:
  ContentLoadOperation();
  // Frees loaded objects that were never integrated.
  ~ContentLoadOperation() override;

  void Run() override;
  void Integrate() override;
  bool NeedsIntegration() const override { return !filePath.Empty(); }
  bool IsSynchronous() const override { return synchronous; }
  // The loaded objects were never registered: they are destroyed.
  void Abandon() override;

  std::vector<InstanceId> preloadIds;
  int32_t levelIndex = -1;
  LabeledString filePath{kLabelString};
  LabeledString contentName{kLabelString};
  // The first content only: the first level's own file.
  LabeledString levelFilePath{kLabelString};
  int32_t mode = kContentLoadLevel;
  bool synchronous = false;
  LoadedObjectQueue loadedObjects;

 private:
  void DestroyLoadedObjects();
};

// Creates a content load and queues it: the caller holds one reference
// (and releases it when done), the loader another.
ContentLoadOperation* QueueContentLoad(const LabeledString& filePath, const LabeledString& contentName,
                                       int32_t levelIndex, int32_t mode, bool synchronous);
// The first content, synchronous: the global-managers file's own objects
// and the first level's file (kFirstContentFileName) as the level, after
// the first level's shared content file.
ContentLoadOperation* QueueFirstContentLoad();

// Destroys the objects nothing references any more. The destruction runs on
// the main thread, in the integration half, where the objects live.
class UnloadUnusedObjectsOperation final : public AsyncOperation {
 public:
  void Run() override;
  void Integrate() override;
  bool NeedsIntegration() const override { return true; }
};
UnloadUnusedObjectsOperation* QueueUnloadUnusedObjects();

// The loader-thread half of a bundle's single-object load leaves the object
// it read in `loadedObject` (null when none); Integrate makes it live and
// keeps only its id.
class SingleObjectLoadOperation : public AsyncOperation {
 public:
  void Integrate() override;
  bool NeedsIntegration() const override { return true; }
  void Abandon() override;

  InstanceId resultInstanceId = 0;
  ObjectBase* loadedObject = nullptr;
};

// The local ids of the file's objects that a load of that mode reads, in
// file order: global managers never; per-level managers only in levels and
// the first content (the lightmap set manager always).
std::vector<int32_t> CollectContentObjectIds(const LabeledString& filePath, int32_t mode);

}  // namespace orrery
