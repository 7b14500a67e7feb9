// Particle quads into the device's dynamic vertex buffer: written straight
// into a mapped chunk in view space and drawn with an identity view matrix,
// at most kMaxParticlesPerChunk particles (four vertices each, no indices)
// per mapping.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "particles/render/ParticleQuads.h"

namespace orrery {

class ParticleBuffer;
struct ParticleRenderValues;
struct PassChannelSet;

// With a destination (a group of renderers sharing one chunk) every
// particle of [first, end) is written there and nothing is drawn. Without
// one the particles go through the current device's dynamic buffer in
// chunks, each drawn with the pass's channels; a chunk that cannot be
// mapped ends this draw (the chunks before it stay drawn). The particles
// written.
uint32_t WriteAndDrawQuads(const ParticleDrawSetup& setup, const Matrix4x4& viewWorld, const Matrix4x4& inverseView,
                           const ParticleBuffer& buffer, const ParticleRenderValues& values, uint32_t first,
                           uint32_t end, const PassChannelSet* channels, ParticleVertex* destination);

}  // namespace orrery
