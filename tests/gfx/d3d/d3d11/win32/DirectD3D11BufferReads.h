// A Direct3D 11 buffer's bytes, copied into a staging buffer of the test's
// own and mapped for reading. No Win32 header.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::test {

// Empty when the buffer cannot be read.
std::vector<uint8_t> ReadBufferBytes(void* device, void* context, void* buffer);

}  // namespace orrery::test
