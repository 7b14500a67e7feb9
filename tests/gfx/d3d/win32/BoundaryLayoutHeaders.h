// The headers of the records in BoundaryLayoutTable.inc.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/threads/PlatformThread.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d9/D3D9AdapterAnswers.h"
#include "gfx/d3d/d3d9/D3D9DisplayCombos.h"
#include "gfx/d3d/d3d9/win32/D3D9Runtime.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/properties/PropertyValueBlock.h"

// Declares the two builds of one layout table, each a list of names paired with numbers, so that a
// test can compare, position by position, what the Winelib compiler and the ordinary compiler make
// of the same records.
std::vector<std::pair<std::string, size_t>> WinelibBoundaryLayoutTable();
std::vector<std::pair<std::string, size_t>> OrdinaryBoundaryLayoutTable();
