// The operating system's own wording for an errno value, for log lines and
// reports of the platform layer.
#pragma once

#include "core/text/LabeledString.h"

namespace orrery {

// "<text> (errno <n>)"; never empty.
LabeledString ErrnoText(int error);

}  // namespace orrery
