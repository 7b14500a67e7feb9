#include "gui/GuiStyle.h"

namespace orrery {

// The style is a plain record: construction and copying (the name included)
// are the compiler's member-wise ones.
static_assert(sizeof(EdgeInsets) == 16);

}  // namespace orrery
