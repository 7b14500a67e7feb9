/*
 * Keeps one process-wide resolver in an atomic pointer; the release store pairs with the acquire
 * load, so a thread that sees the resolver also sees the writes made before installing it.
 */
#include "core/archive/ArchivePathHook.h"

#include <atomic>

namespace orrery {

namespace {
std::atomic<ArchivePathResolver> gResolver{nullptr};
}  // namespace

void SetArchivePathResolver(ArchivePathResolver resolver) { gResolver.store(resolver, std::memory_order_release); }

LabeledString ResolveArchivePath(const LabeledString& path) {
  const ArchivePathResolver resolver = gResolver.load(std::memory_order_acquire);
  return resolver != nullptr ? resolver(path) : path;
}

}  // namespace orrery
