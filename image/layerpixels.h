#pragma once
// One pixel of a layer to and from RGB through the conversion of its channel count (3-channel
// spaces through toRgb3/fromRgb3, the 4-channel ones through toRgb4/fromRgb4).

#include <string>

#include "image/layer.h"

inline color3 LayerPixelToRgb(const layer& L, int k) {
  color3 c;
  if (L.channels == 3) {
    L.toRgb3(c, color3{L.planes[0].x[k], L.planes[1].x[k], L.planes[2].x[k]});
  } else {
    L.toRgb4(c, color4{L.planes[0].x[k], L.planes[1].x[k], L.planes[2].x[k], L.planes[3].x[k]});
  }
  return c;
}

inline void LayerPixelFromRgb(layer& L, int k, const color3& rgb) {
  if (L.channels == 3) {
    color3 c;
    L.fromRgb3(c, rgb);
    L.planes[0].x[k] = c.x, L.planes[1].x[k] = c.y, L.planes[2].x[k] = c.z;
  } else {
    color4 c;
    L.fromRgb4(c, rgb);
    L.planes[0].x[k] = c.x, L.planes[1].x[k] = c.y, L.planes[2].x[k] = c.z, L.planes[3].x[k] = c.w;
  }
}
