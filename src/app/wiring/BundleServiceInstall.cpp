#include "app/wiring/BundleServiceInstall.h"

#include "app/levels/BackgroundLoader.h"
#include "app/levels/BuildListManager.h"
#include "objectstore/content/BundleServices.h"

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

}  // namespace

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
}

}  // namespace orrery
