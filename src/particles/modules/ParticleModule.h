// ParticleModule: the base of every module record of a particle effect: a
// switch that says whether the module takes part, and a virtual destructor.
// A module class adds its fields after the base and transfers the base
// first in every archive kind: the switch as one byte, then alignment to 4.
#pragma once

#include "particles/ParticleNames.h"

namespace orrery {

class ParticleModule {
 public:
  explicit ParticleModule(bool switchedOn = false) : enabled(switchedOn) {}
  virtual ~ParticleModule() = default;
  ParticleModule(const ParticleModule&) = default;
  ParticleModule& operator=(const ParticleModule&) = default;

  template <class TransferFunction>
  void TransferBase(TransferFunction& transfer) {
    transfer.Transfer(enabled, kModuleSwitchField);
    transfer.Align();
  }

  bool enabled;
};

// A module record that holds only the base so far; each module's own
// fields, checks and kernels come with it. The stored type name tells the
// records apart.
template <const char* const& kTypeName, bool kDefaultOn = false>
class BaseOnlyModule : public ParticleModule {
 public:
  static constexpr const char* kStoredTypeName = kTypeName;
  BaseOnlyModule() : ParticleModule(kDefaultOn) {}

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    TransferBase(transfer);
  }
};

}  // namespace orrery
