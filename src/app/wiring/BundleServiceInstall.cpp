#include "app/wiring/BundleServiceInstall.h"

#include "app/levels/BackgroundLoader.h"
#include "app/levels/BuildListManager.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/PathExchange.h"
#include "app/platform/PlatformFile.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/SystemWebProxy.h"
#include "app/platform/UserSystemFolders.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/DiskCache.h"
#include "objectstore/content/DiskCacheStages.h"
#include "objectstore/web/WebRequest.h"

namespace orrery {

namespace {

ThreadPriorityKind LoaderPriority() { return GetBackgroundLoader().GetThreadPriorityKind(); }

void LockLoader() { GetBackgroundLoader().LockRunLock(); }

void UnlockLoader() { GetBackgroundLoader().UnlockRunLock(); }

void PumpLoader() { GetBackgroundLoader().FrameUpdate(); }

uint32_t PlayerClassValue(int32_t classId) {
  const BuildListManager* buildList = GetBuildListManager();
  return buildList != nullptr ? buildList->LookupClassVersion(classId) : 0;
}

// A held file is a write open, which the player's sharing rules keep
// exclusive (an advisory lock): another player's start-up sees it in use.
void* HoldFile(const char* path) {
  auto* file = new PlatformFile();
  if (!file->Open(path, kFileModeWrite)) {
    delete file;
    return nullptr;
  }
  return file;
}

void ReleaseFile(void* handle) {
  auto* file = static_cast<PlatformFile*>(handle);
  file->Close();
  delete file;
}

bool PathInUse(std::string_view path) { return IsPathInUse(path); }

}  // namespace

void InstallDiskCacheServices() {
  DiskCacheServices services;
  services.userCacheFolder = &GetUserCacheFolder;
  services.applicationIdentity = &GetApplicationIdentity;
  services.holdFile = &HoldFile;
  services.releaseFile = &ReleaseFile;
  services.isPathInUse = &PathInUse;
  services.exchangePaths = &ExchangePaths;
  SetDiskCacheServices(services);
  // Downloads asked to be cached are written into the cache as they arrive.
  InstallDiskCacheStages();
  // Web requests (bundle downloads among them) ask for the user's proxy
  // setting.
  SetWebSystemProxySource(&ReadSystemWebProxy);
}

void InstallBundleServices() {
  BundleServices services;
  services.queueOperation = &QueueOperation;
  services.loaderPriority = &LoaderPriority;
  services.lockLoader = &LockLoader;
  services.unlockLoader = &UnlockLoader;
  services.pumpLoader = &PumpLoader;
  services.playerClassValue = &PlayerClassValue;
  // Script assets keep no check value yet: no script class is a mismatch.
  services.scriptCheckValue = nullptr;
  SetBundleServices(services);
  InstallDiskCacheServices();
}

}  // namespace orrery
