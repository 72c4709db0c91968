// Rendering a layer into a padded bottom-up 24-bit block (the display image).

#include "image/bitmap24.h"
#include "image/layer.h"
#include "image/packers.h"
#include "numeric/parallel_rows.h"

void layer::renderBgr24(std::uint8_t* topRow, const bitmask* only) const {
  if ((channels != 3 && channels != 4) || count == 0) return;
  const std::size_t stride = Bgr24Stride(width);
  std::uint8_t* bottom = topRow - stride * static_cast<std::size_t>(height - 1);
  const bool rgb = SpaceOf(flags) == kSpaceRgb;
  // Every row is rendered on its own (the display is rebuilt after each operation): a pixel
  // costs a pack, and a conversion to RGB unless the layer is in RGB.
  ParallelRows(0, height, static_cast<double>(width) * (rgb ? 8 : 40), [&](long y0, long y1) {
    for (int y = static_cast<int>(y0); y < y1; y++) {
      std::uint8_t* out = bottom + stride * static_cast<std::size_t>(y);
      const float* p0 = planes[0].z[y];
      const float* p1 = planes[1].z[y];
      const float* p2 = planes[2].z[y];
      const float* p3 = channels == 4 ? planes[3].z[y] : nullptr;
      for (int x = 0; x < width; x++, out += 3) {
        if (only && !only->get(x, y)) continue;
        color3 c;
        if (rgb) {
          c = {p0[x], p1[x], p2[x]};  // RGB needs no conversion
        } else if (channels == 3) {
          toRgb3(c, color3{p0[x], p1[x], p2[x]});
        } else {
          toRgb4(c, color4{p0[x], p1[x], p2[x], p3[x]});
        }
        PackBgr8(out, c.x, c.y, c.z);
      }
    }
  });
}
