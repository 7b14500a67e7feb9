// The application's services to content bundles (objectstore/content/
// BundleServices.h): the background loader and the build list's class table.
#pragma once

namespace orrery {

void InstallBundleServices();

}  // namespace orrery
