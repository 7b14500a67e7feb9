// The boundary table as a Winelib unit sees the records (Wine's driver:
// -fshort-wchar, _WIN32; Wine's headers included after ours).
#include "gfx/d3d/win32/BoundaryLayoutHeaders.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#ifndef _WIN32
#error "this unit must be compiled by Wine's driver"
#endif
static_assert(sizeof(wchar_t) == 2, "Wine's driver compiles with -fshort-wchar");

#define ORRERY_LAYOUT_TABLE_FUNCTION WinelibBoundaryLayoutTable
#include "gfx/d3d/win32/BoundaryLayoutTable.inc"
