// The names and constants of the generated materials, textures and package
// assets, each in one place: stored field names, the reserved input names,
// the input defaults, labels and report texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AllocationLabel.h"

namespace orrery::procedural_names {

// Engine memory: the shared engine-handle records, the linked copies and
// the pixels the generator hands over (its callback slots 5 and 6). A label
// of its own (the core's table entry 15, unused by any other subsystem) so
// that the generator's memory is counted apart.
inline constexpr AllocationLabel kLabelGeneratorEngine = 15;
// Image pixels: image-input buffers and 16-bit buffers are texture pixels
// (the texture library's label 12).
inline constexpr AllocationLabel kLabelGeneratorImages = 12;

// The two reserved inputs (11 characters each) and the time input (5).
inline constexpr const char* kReservedInputSeed = "random_seed";
inline constexpr const char* kReservedInputSize = "output_size";
inline constexpr const char* kTimeInputName = "clock";

// GetBool is true above this; integer clamping adds this before truncating.
inline constexpr float kBoolThreshold = 0.5f;
inline constexpr float kRoundingOffset = 0.5f;
// The bounds of a new input record.
inline constexpr float kDefaultMinimum = 0.0f;
inline constexpr float kDefaultMaximum = 1.0f;

// Stored field names.
inline constexpr const char* kOutputWidthField = "outputWidth";
inline constexpr const char* kOutputHeightField = "outputHeight";
inline constexpr const char* kOldOutputSizeField = "outputSize";
inline constexpr const char* kTextureRefsField = "textureRefs";
inline constexpr const char* kFlagsField = "flags";
inline constexpr const char* kLoadBehaviourField = "loadBehaviour";
inline constexpr const char* kPackageRefField = "packageRef";
inline constexpr const char* kInputsField = "inputs";
inline constexpr const char* kUpdateRateField = "updateRate";
inline constexpr const char* kInputNameField = "name";
inline constexpr const char* kInputLabelField = "label";
inline constexpr const char* kInputWidgetField = "widget";
inline constexpr const char* kInputValueFields[4] = {"valueX", "valueY", "valueZ", "valueW"};
inline constexpr const char* kInputTextureField = "textureRef";
inline constexpr const char* kInputKindField = "kind";
inline constexpr const char* kInputEngineIndexField = "engineIndex";
inline constexpr const char* kInputUidField = "uid";
inline constexpr const char* kInputMinimumField = "minimum";
inline constexpr const char* kInputMaximumField = "maximum";
inline constexpr const char* kInputExtraField = "extra";
inline constexpr const char* kInputFlagsField = "inputFlags";
inline constexpr const char* kInputAffectedField = "affectedOutputs";
inline constexpr const char* kInputChoicesField = "choices";
inline constexpr const char* kChoiceValueField = "value";
inline constexpr const char* kChoiceTextField = "text";
// The stored type names of the input record and of a choice.
inline constexpr const char* kInputTypeName = "GeneratedInput";
inline constexpr const char* kChoiceTypeName = "GeneratedInputChoice";

// The job manager: the one wait of all its loops (the worker's turn, the
// waits for idleness and for a material), the link timer's threshold, the
// worker thread's name, the jobs uploaded per Collect and the materials per
// link batch. A material's updateRate is in thousandths of a second.
inline constexpr double kPollingIntervalSeconds = 0.005;
inline constexpr double kLinkTimerThresholdSeconds = 0.05;
inline constexpr const char* kWorkerThreadName = "Material generation";
inline constexpr size_t kMaxUploadsPerCollect = 40;
inline constexpr size_t kMaxMaterialsPerBatch = 20;
inline constexpr float kUpdateRateDivisor = 1000.0f;
// Room its job lists have from the start, job records it keeps for reuse
// and the records it makes ahead, so that animated materials' jobs come and
// go without the heap.
inline constexpr size_t kReservedJobs = 64;
inline constexpr size_t kSpareJobRecords = 64;
inline constexpr size_t kPreparedJobRecords = 16;

// Reports of linking and generating (each names the material).
inline constexpr const char* kReportLinkerSetUp = "generated materials: the package linker could not be set up";
inline constexpr const char* kReportPackageRefused = "generated material %s: its package was refused by the linker";
inline constexpr const char* kReportUidsUnknown = "generated material %s: its package does not link alone to give its input uids";
inline constexpr const char* kReportOutputsRefused = "generated material %s: the linker refused its texture outputs";
inline constexpr const char* kReportSelectAllFailed = "generated materials: the linker refused to drop the package outputs";
inline constexpr const char* kReportSelectFailed = "generated material %s: the linker refused to keep one of its outputs";
inline constexpr const char* kReportLinkFailed = "generated material %s: the link of its batch failed";
inline constexpr const char* kReportHandleRefused = "generated material %s: the generator refused its linked batch";
inline constexpr const char* kReportInputMissing = "generated material %s: input '%s' (uid %u) is not in its linked batch";
inline constexpr const char* kReportOptionsRefused = "generated material %s: the generator refused its process options";
inline constexpr const char* kReportRunFailed = "generated material %s: a generator run failed (status %d)";
inline constexpr const char* kReportInputRefused = "generated material %s: the generator refused input '%s'";
inline constexpr const char* kReportNoImageSlot = "generated material %s: image input '%s' has no image slot";
inline constexpr const char* kReportUnsupportedKind = "generated material %s: input '%s' has kind %d, which cannot be sent";
inline constexpr const char* kReportQueueFailed = "generated material %s: the generator refused its outputs";
inline constexpr const char* kReportGrabFailed = "generated material %s: an output could not be taken from the generator";
inline constexpr const char* kReportImageRequestUnknown = "generated material %s: the generator asked for an image input it does not have";
inline constexpr const char* kReportImageCode = "generated material %s: the generator asked for an image in pixel format %u";
inline constexpr const char* kReportImageReadFailed = "generated material %s: the texture bound to an image input could not be read";
inline constexpr const char* kReportTextureNotReadable = "texture '%s' keeps its pixels but they could not be read for a generated material";
inline constexpr const char* kReportTextureNoPixels = "texture '%s' keeps no pixels a generated material can read";

// Detail lines (written with the player's detailed log): how many
// materials a link batch took and how many jobs' images one Collect
// uploaded, so that a run's log shows the batching and the per-frame limit.
inline constexpr const char* kDetailBatchLinked = "generated materials: a link batch of %zu materials\n";
inline constexpr const char* kDetailJobsUploaded = "generated materials: %zu jobs' images uploaded in one collect\n";

// Reports.
inline constexpr const char* kReportWidgetWithoutImage =
    "generated material %s: input '%s' is shown as an image but is not an image input, or is an image input not "
    "shown as one; it takes no image slot";
inline constexpr const char* kReportWrongClass =
    "%s: object '%s', field %s refers to an object of class %d, not of the class it needs; taken as missing";

}  // namespace orrery::procedural_names
