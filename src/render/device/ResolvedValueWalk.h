// Walks a resolved parameter block (GpuProgramParamLayout.h) in the
// layout's order, handing each value to the device's upload: vectors (4
// floats), matrices and arrays (up to 16 floats), then the texture records
// with their number. The OpenGL devices and the Direct3D 9 device upload
// their programs' values through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuProgramParamLayout.h"

namespace orrery {

template <typename VectorFn, typename MatrixFn, typename TextureFn>
void WalkValueBlock(const GpuProgramParamLayout& layout, const uint8_t* values, VectorFn vector, MatrixFn matrix,
                    TextureFn texture) {
  if (values == nullptr) return;
  int32_t offset = 0;
  auto walkList = [&](const std::vector<GpuValueParam>& list) {
    for (const GpuValueParam& param : list) {
      if (param.rows != 1 || param.arraySize > 1) {
        int32_t count = 0;
        std::memcpy(&count, values + offset, sizeof(count));
        float floats[16] = {};
        std::memcpy(floats, values + offset + 4, static_cast<size_t>(std::clamp(count, 0, 16)) * sizeof(float));
        matrix(param, floats);
        offset += kResolvedMatrixBytes;
      } else {
        float vectorValue[4];
        std::memcpy(vectorValue, values + offset, sizeof(vectorValue));
        vector(param, vectorValue);
        offset += kResolvedVectorBytes;
      }
    }
  };
  walkList(layout.GetValueParams());
  for (const auto& buffer : layout.GetConstantBuffers()) walkList(buffer.params);
  int32_t number = 0;
  for (const GpuTextureParam& param : layout.GetTextureParams()) {
    DeviceTextureRecord record;
    std::memcpy(&record, values + offset, sizeof(record));
    texture(param, record, number++);
    offset += kResolvedTextureBytes;
  }
}

}  // namespace orrery
