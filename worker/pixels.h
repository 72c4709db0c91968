#pragma once
// Pixel packing of Viqworker's bitmap bands.

#include <cstdint>

#include "image/packers.h"
#include "numeric/color.h"

// Stores the pixel (c0, c1, c2) as bytes 2, 1, 0 (an RGB pixel lands as B, G, R): negatives
// become 0, a largest value above 255 scales all three by 255/largest (the hue stays), and each
// is rounded by adding 0.5 and dropping the fraction.
inline void ClampPixelToBytes(const color3& c, std::uint8_t* bytes) { PackBgr8(bytes, c.x, c.y, c.z); }
