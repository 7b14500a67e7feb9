// The application's services to content bundles (objectstore/content/
// BundleServices.h): the background loader and the build list's class
// table; and to the disk cache (objectstore/content/DiskCache.h): the
// per-user cache folder, the content's names and the platform's file locks.
#pragma once

namespace orrery {

// Installs both.
void InstallBundleServices();
void InstallDiskCacheServices();

}  // namespace orrery
