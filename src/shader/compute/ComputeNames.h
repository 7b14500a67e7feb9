// The stored spellings of the compute program set: its field names, the
// type names of its records, and the texts it reports. Readers, writers,
// the content tool and the tests use these.
#pragma once

namespace orrery::compute_names {

// Fields of the set.
inline constexpr const char* kKernelsField = "kernels";
inline constexpr const char* kConstantBuffersField = "constantBuffers";
// Fields of a kernel.
inline constexpr const char* kNameField = "name";
inline constexpr const char* kTexturesField = "textures";
inline constexpr const char* kSamplersField = "samplers";
inline constexpr const char* kBuffersField = "buffers";
inline constexpr const char* kWritablesField = "writables";
inline constexpr const char* kProgramField = "program";
// Fields of a binding and of a sampler slot.
inline constexpr const char* kBindIndexField = "bindIndex";
inline constexpr const char* kSamplerValueField = "value";
// Fields of a constant buffer and of one of its parameters.
inline constexpr const char* kSizeField = "size";
inline constexpr const char* kParametersField = "parameters";
inline constexpr const char* kParamKindField = "kind";
inline constexpr const char* kParamOffsetField = "offset";
inline constexpr const char* kParamRowsField = "rows";
inline constexpr const char* kParamColumnsField = "columns";
inline constexpr const char* kParamCountField = "count";

// Record type names of the stored layout.
inline constexpr const char* kKernelTypeName = "ComputeKernel";
inline constexpr const char* kBindingTypeName = "ComputeBinding";
inline constexpr const char* kSamplerTypeName = "ComputeSampler";
inline constexpr const char* kConstantBufferTypeName = "ComputeConstantBuffer";
inline constexpr const char* kParamTypeName = "ComputeParameter";

// Reports.
inline constexpr const char* kNoComputeSupport = "This graphics device does not run compute programs";
inline constexpr const char* kKernelWithoutProgram =
    "Compute program set '%s': kernel '%s' has no device program and is not dispatched";
inline constexpr const char* kTooManyConstantBuffers =
    "Compute program set '%s': %d constant buffers, more than the 16 a set may hold; no kernel can run";
inline constexpr const char* kTooManyBindings =
    "Compute program set '%s': kernel '%s' lists %d %s, more than the 16 a kernel may bind; no kernel can run";
inline constexpr const char* kBadConstantBuffer =
    "Compute program set '%s': constant buffer '%s' has a size of %d bytes (0 to 65536 allowed); no kernel can run";
inline constexpr const char* kBadParameter =
    "Compute program set '%s': parameter '%s' of constant buffer '%s' lies at offset %d, outside the buffer; no "
    "kernel can run";
inline constexpr const char* kDispatchOverBudget =
    "Compute program set '%s': a dispatch of %d x %d x %d thread groups was not run (at most %lld thread groups a "
    "dispatch)";
inline constexpr const char* kFrameOverBudget =
    "Compute program set '%s': a dispatch of %d x %d x %d thread groups was not run (at most %lld thread groups a "
    "frame, %lld dispatched this frame already)";
inline constexpr const char* kBadBindIndex =
    "Compute program set '%s': kernel '%s' binds one of its %s at %d (0 to %d allowed); no kernel can run";

}  // namespace orrery::compute_names
