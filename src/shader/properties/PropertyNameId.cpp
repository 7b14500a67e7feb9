#include "shader/properties/PropertyNameId.h"

#include <atomic>
#include <cstring>
#include <map>

#include "core/threads/PlatformMutex.h"
#include "render/device/BuiltinNameTables.h"
#include "shader/properties/ShaderNameBudget.h"

namespace orrery {

namespace {

struct NameLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

using Registry = std::map<const char*, int32_t, NameLess>;

// The registry is made on first use and guarded by one lock: ids are made on
// the main thread and on the background loader's thread.
struct RegistryState {
  PlatformMutex lock;
  Registry* registry = nullptr;
  int32_t counter = 0;
};

// Counts the releases of the registry; read without the lock by
// KeptPropertyId on every use.
std::atomic<int32_t> gRegistryGeneration{0};

RegistryState& State() {
  static RegistryState* state = new RegistryState;  // lives for the whole process
  return *state;
}

// The device's built-in names take their own ids and count against no
// shader text's budget (there are few, and always the same); other names
// are numbered in order, while the open budget allows (kNoPropertyId
// when it refuses).
int32_t DecideId(const char* name, int32_t& counter) {
  int32_t index = 0;
  if (FindBuiltinVector(name, &index)) return index | kBuiltinVectorTag;
  if (FindBuiltinMatrix(name, &index)) return index | kBuiltinMatrixTag;
  if (FindBuiltinTexture(name, &index)) return index | kBuiltinTextureTag;
  if (!TakeShaderNameBudget(ShaderNameKind::kPropertyName)) return kNoPropertyId;
  return counter++;
}

}  // namespace

int32_t MakePropertyNameId(const char* name) {
  if (name == nullptr) name = "";
  RegistryState& state = State();
  PlatformMutexLock lock(state.lock);
  if (state.registry == nullptr) {
    BuildBuiltinNameTables();
    state.registry = new Registry;
  }
  auto found = state.registry->find(name);
  if (found != state.registry->end()) return found->second;
  const int32_t id = DecideId(name, state.counter);
  if (id == kNoPropertyId) return id;
  const size_t length = std::strlen(name);
  char* copy = new char[length + 1];
  std::memcpy(copy, name, length + 1);
  state.registry->emplace(copy, id);
  return id;
}

PropertyNameId::PropertyNameId(const char* name) : index(MakePropertyNameId(name)) {}

const char* PropertyNameId::GetName(int32_t id) {
  if (id == kNoPropertyId) return kUnknownPropertyName;
  const char* builtin = nullptr;
  switch (BuiltinPropertyTag(id)) {
    case kBuiltinMatrixTag: builtin = BuiltinMatrixName(BuiltinPropertyIndex(id)); break;
    case kBuiltinTextureTag: builtin = BuiltinTextureName(BuiltinPropertyIndex(id)); break;
    case kBuiltinVectorTag: builtin = BuiltinVectorName(BuiltinPropertyIndex(id)); break;
    default: break;
  }
  if (builtin != nullptr) return builtin[0] != '\0' ? builtin : kUnknownPropertyName;
  RegistryState& state = State();
  PlatformMutexLock lock(state.lock);
  if (state.registry == nullptr) return kUnknownPropertyName;
  for (const auto& entry : *state.registry) {
    if (entry.second == id) return entry.first;
  }
  return kUnknownPropertyName;
}

void PropertyNameId::ReleaseRegistry() {
  RegistryState& state = State();
  PlatformMutexLock lock(state.lock);
  if (state.registry != nullptr) {
    for (const auto& entry : *state.registry) delete[] entry.first;
    delete state.registry;
    state.registry = nullptr;
  }
  FreeBuiltinNameTables();
  gRegistryGeneration.fetch_add(1, std::memory_order_release);
}

int32_t PropertyNameRegistryGeneration() { return gRegistryGeneration.load(std::memory_order_acquire); }

KeptPropertyId::KeptPropertyId(const char* name) : name_(name) {}

int32_t KeptPropertyId::Get() {
  const int32_t generation = PropertyNameRegistryGeneration();
  if (generation != generation_ || id_ == kNoPropertyId) {
    id_ = MakePropertyNameId(name_);
    generation_ = generation;
  }
  return id_;
}

}  // namespace orrery
