/*
 * Passes identity requests to one replaceable provider function, held in an atomic pointer so that
 * it can be set and read from different threads.
 */
#include "app/platform/ApplicationIdentitySource.h"

#include <atomic>

namespace orrery {

namespace {
std::atomic<ApplicationIdentityProvider> gIdentityProvider{nullptr};
}  // namespace

void SetApplicationIdentityProvider(ApplicationIdentityProvider provider) {
  gIdentityProvider.store(provider, std::memory_order_release);
}

bool GetApplicationIdentity(LabeledString& companyName, LabeledString& productName) {
  companyName.Clear();
  productName.Clear();
  ApplicationIdentityProvider provider = gIdentityProvider.load(std::memory_order_acquire);
  if (provider == nullptr) return false;
  if (provider(companyName, productName)) return true;
  // The provider may have written to the names before it answered false.
  companyName.Clear();
  productName.Clear();
  return false;
}

}  // namespace orrery
