// What the line and trail renderers share beyond the strip's geometry:
// drawing a strip through the device with the current camera, placing the
// renderer's node at its entity, and the margin a strip's width adds around
// its points.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Vector3.h"
#include "mesh/CameraFacingStrip.h"

namespace orrery {

struct PassChannelSet;
struct RenderNodeData;
class TransformComponent;

// Draws n world-space points as a strip through the device's dynamic
// buffer with the current camera's view. When drawnBounds is given, every
// point drawn grows it.
void DrawStripNow(StripParams& strip, const Vector3* points, int32_t n, const PassChannelSet* channels,
                  RenderNodeData& node, MinMaxBox* drawnBounds);

// The node's world matrix and transform type from the entity's transform
// (identity without one); a strip is never scaled by its entity.
void PlaceStripNode(RenderNodeData& node, TransformComponent* transform);

// Half the wider of the strip's two widths on every axis: how far the ribbon
// may reach beyond its points.
Vector3 StripWidthMargin(const StripParams& strip);

}  // namespace orrery
