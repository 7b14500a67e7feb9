// The terrain's two-dimensional gradient noise: improved gradient noise
// evaluated in the plane z = 0. Detail placement and scripts share it.
#pragma once

namespace orrery {

// 0 at every integer point, symmetric under x -> -x and y -> -y, within
// about [-1, 1]. Non-finite coordinates count as 0; coordinates too large
// to have a fraction wrap on the 256-cell lattice.
float GradientNoise2D(float x, float y);

}  // namespace orrery
