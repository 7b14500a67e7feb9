// What the compute tests ask Direct3D 11 directly, independent of the
// device's code: buffers' and views' descriptions, the compute stage's
// bindings, and a random-write view's hidden counter. No Win32 header.
#pragma once

#include <cstdint>

namespace orrery::test {

struct BufferFacts {
  bool read = false;
  uint32_t byteWidth = 0, usage = 0, bindFlags = 0, cpuAccess = 0, miscFlags = 0, stride = 0;
};
BufferFacts DescribeBuffer(void* buffer);

struct WriteViewFacts {
  bool read = false;
  uint32_t format = 0, dimension = 0, firstElement = 0, elements = 0, flags = 0;
};
WriteViewFacts DescribeWriteView(void* view);
// A buffer shader view's format, dimension and element count.
WriteViewFacts DescribeBufferShaderView(void* view);

// The compute stage's bindings now (each reference released at once):
// how many of the eight random-write slots hold a view, and what a
// shader-view, sampler or constant-buffer slot holds (null: nothing).
int32_t BoundComputeWriteViewCount(void* context);
void* BoundComputeWriteView(void* context, uint32_t slot);
void* BoundComputeShaderView(void* context, uint32_t slot);
void* BoundComputeSampler(void* context, uint32_t slot);
void* BoundComputeConstantBuffer(void* context, uint32_t slot);
void* BoundComputeShader(void* context);

// The hidden counter of a random-write view, copied into a buffer of the
// test's own; -1 when it cannot be read.
int64_t ReadWriteViewCounter(void* device, void* context, void* view);

// Empties every compute binding (shader, views, samplers, constant
// buffers) so that a test starts from nothing bound.
void ClearComputeBindings(void* context);

}  // namespace orrery::test
