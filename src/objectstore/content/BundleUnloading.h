// Unloading a bundle: its contained files' objects are destroyed (or only
// forgotten by the object store, so that they live on unmapped from their
// files), the bundle object is deleted and the files are closed. The
// background loader's run lock is held throughout, so no load reads the
// files meanwhile. Main thread.
#pragma once

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"

namespace orrery {

class BundleAsset;

// The contained file names come from the bundle's memory archive, else its
// disk-cache record, else its bundle-file list; a bundle with none of them
// is reported and nothing is unloaded. The bundle pointer is not used after
// the call.
void UnloadBundleFiles(BundleAsset* bundle, bool destroyLiveObjects);
// Destroys the live objects read from the file, then makes the object
// store forget the file's ids.
void DestroyObjectsOfFile(const LabeledString& path);

}  // namespace orrery
