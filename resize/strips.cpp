// Reading windows of a 24-bit bitmap into a layer, writing a layer back into a bitmap, and the
// strip pattern that every strip driver of the enlargements follows.

#include "resize/strips.h"

#include <algorithm>
#include <cstdint>

#include "image/bitmap24.h"
#include "image/layer.h"
#include "image/packers.h"
#include "numeric/resample.h"

// The layer's own size sets the window, whose origin may lie outside the bitmap: coordinates
// beyond an edge are mirrored back inside. Without a matching colour converter, or with planes too
// small, the layer stays unchanged.
layer& layer::readBitmapWindow(const bitmap24& source, int x0, int y0) {
  const int w = width, h = height;
  const bool three = channels == 3 && fromRgb3;
  const bool four = channels == 4 && fromRgb4;
  if ((!three && !four) || count == 0 || source.width < 1 || source.height < 1) return *this;
  for (int k = 0; k < 3; k++)
    if (planes[k].mn < count) return *this;
  float* p0 = planes[0].x;
  float* p1 = planes[1].x;
  float* p2 = planes[2].x;
  for (int r = 0; r < h; r++) {
    const std::uint8_t* row = source.rows[MirrorIndex(y0 + r, source.height)];
    const long long base = static_cast<long long>(r) * w;
    for (int c = 0; c < w; c++) {
      const std::uint8_t* px = row + 3 * MirrorIndex(x0 + c, source.width);
      // Bitmap pixels are stored blue, green, red, so red is the third byte.
      color3 rgb{static_cast<float>(px[2]), static_cast<float>(px[1]), static_cast<float>(px[0])};
      const long long i = base + c;
      if (three) {
        color3 v;
        fromRgb3(v, rgb);
        p0[i] = v.x, p1[i] = v.y, p2[i] = v.z;
      } else {
        color4 v;
        fromRgb4(v, rgb);
        p0[i] = v.x, p1[i] = v.y, p2[i] = v.z;
      }
    }
  }
  return *this;
}

// Cuts the given borders off the source and puts its pixel (left, bottom) at (x0, y0). Whatever
// falls outside this bitmap is dropped.
bitmap24& bitmap24::writeLayerWindow(int x0, int y0, const layer& source, int left, int right, int bottom,
                                     int top) {
  const bool three = source.channels == 3 && source.toRgb3;
  const bool four = source.channels == 4 && source.toRgb4;
  if ((!three && !four) || source.count == 0) return *this;
  for (int k = 0; k < source.channels; k++)
    if (source.planes[k].mn < source.count) return *this;
  // The source rows and columns kept, limited to those landing inside this bitmap.
  const long long r0 = std::max<long long>(std::max(bottom, 0), static_cast<long long>(bottom) - y0);
  // With 24 source rows, borders of 4, y0 = 90 and a bitmap 100 high, the source allows rows up to
  // 19 but the bitmap only up to 13, so rows 4 to 13 land on 90 to 99.
  const long long r1 = std::min<long long>(source.height - 1LL - std::max(top, 0),
                                           static_cast<long long>(height) - 1 - y0 + bottom);
  // For left = 0 and x0 = -3 the first column kept is 3, which lands on column 0.
  const long long c0 = std::max<long long>(std::max(left, 0), static_cast<long long>(left) - x0);
  const long long c1 = std::min<long long>(source.width - 1LL - std::max(right, 0),
                                           static_cast<long long>(width) - 1 - x0 + left);
  const float* p0 = source.planes[0].x;
  const float* p1 = source.planes[1].x;
  const float* p2 = source.planes[2].x;
  const float* p3 = four ? source.planes[3].x : nullptr;
  // A window wholly outside the bitmap gives r1 < r0 or c1 < c0, and nothing is written.
  for (long long r = r0; r <= r1; r++) {
    std::uint8_t* out = rows[y0 + (r - bottom)];
    const long long base = r * source.width;
    for (long long c = c0; c <= c1; c++) {
      const long long i = base + c;
      color3 rgb;
      if (three)
        source.toRgb3(rgb, color3{p0[i], p1[i], p2[i]});
      else
        source.toRgb4(rgb, color4{p0[i], p1[i], p2[i], p3[i]});
      PackBgr8(out + 3 * (x0 + (c - left)), rgb.x, rgb.y, rgb.z);
    }
  }
  return *this;
}

// The operation must enlarge its layer by factor in both directions, since the cut borders and the
// output row are scaled by it. With H = 250, strips of 100, margin 8 and factor 2, each layer has
// 116 rows and becomes 232; cutting 16 at both ends leaves 200, written at rows 0, 200 and 400.
void ProcessInStrips(bitmap24& output, const bitmap24& input, int stripHeight, int margin, int factor,
                     unsigned code, const StripOperation& operation) {
  const int H = input.height;
  if (H < 1 || input.width < 1) return;
  // At least one row per strip, or the loop would not advance.
  const int S = std::clamp(stripHeight, 1, H);
  const int M = std::max(margin, 0);
  for (int y = 0; y < H; y += S) {
    // The last strip keeps the full height; its rows past the input are mirrored, and their
    // results are clipped when an output of H * factor rows is written.
    layer strip(input.width, S + 2 * M, code);
    // The margin rows give the operation real neighbours across strip boundaries, so seams between
    // strips stay hidden as long as its reach is within the margin.
    strip.readBitmapWindow(input, 0, y - M);
    operation(strip);
    output.writeLayerWindow(0, y * factor, strip, 0, 0, M * factor, M * factor);
  }
}
