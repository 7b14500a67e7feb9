// What a caller asks of a link besides its packages: outputs composed from
// channels of other outputs, and integer values pinned on inputs. The
// channel set is read whole from the caller of the handle interface.
#pragma once

#include <cstdint>

namespace orrery::linker {

struct OutputChannelSource {
  uint32_t uid = 0;      // source output uid; 0: this channel takes no source
  uint32_t channel = 0;  // source channel index (above 3 counts as 3)
  float start = 0.0f;
  float end = 1.0f;
};

struct OutputChannelSet {
  OutputChannelSource sources[4];
  uint32_t flag = 0;  // the channels' ranges apply
};

struct ComposedOutput {
  uint32_t uid = 0;
  int32_t format = 0;
  int32_t parameter = 0;
  int32_t level = 0;
  OutputChannelSet channels;
};

struct InputValueOverride {
  bool noValues = false;  // recorded without values: the defaults stay
  int32_t values[4] = {0, 0, 0, 0};
};

}  // namespace orrery::linker
