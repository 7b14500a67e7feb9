// The stages that write a downloaded archive straight into the disk cache
// (kinds 1 and 3 of ArchiveDataStage.h): each contained file goes into its
// own file (under its escaped name, CacheFileNameOf) in a fresh temporary
// folder below the cache root while the data arrives, with at most one file
// open at a time. At the end the entry info file is written and the whole
// folder is renamed into the active cache under the entry name of the URL
// and version, so that the cache holds the old entry or the complete new
// one, never a half entry. A folder left by a crash is deleted at the next
// start-up (its marker file is no longer held).
//
// The file table is read from the first payload bytes (up to
// kCacheStagePieceSize of them). The table is checked before anything is
// written: names must be acceptable and distinct, and files must not
// overlap (so every payload byte is written once). A table refused there,
// or a cache without room for the payload even after eviction, makes the
// reader decode into memory instead: the download still gives a bundle,
// only not a cached one. With an expected checksum the written files are
// checked before the folder is moved.
#pragma once

#include "objectstore/content/ArchiveDataStage.h"

namespace orrery {

// Installs the cache stages' factory into the streamed archive reader.
void InstallDiskCacheStages();

}  // namespace orrery
