#include "app/platform/ErrnoText.h"

#include <cstring>

#include "core/text/FormatString.h"

namespace orrery {

LabeledString ErrnoText(int error) {
  char buffer[256];
  buffer[0] = '\0';
  // The GNU form returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  if (text == nullptr || text[0] == '\0') text = "unknown error";
  return FormatString("%s (errno %d)", text, error);
}

}  // namespace orrery
