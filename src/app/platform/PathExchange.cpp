/*
 * Lets the kernel swap two names; relative paths start at the current folder.
 */
#include "app/platform/PathExchange.h"

#include <fcntl.h>
#include <stdio.h>

namespace orrery {

bool ExchangePaths(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
}

}  // namespace orrery
