#pragma once
// What the net sources share: the input windows of the enlargement nets, used by net enlargement
// and the training sets so that a net sees in enlargement exactly the layout it was trained on,
// and the writer of float vectors of the .net and .dat files.
//
// The window of a pixel is the square of side 2r + 1 around it (r = 1 for 8 inputs, 2 for 24, 3
// for 48, 49 and 72), row after row. Its values, k = kNetPixelScale and c the centre pixel:
//   difference inputs (8, 24, 48): (p - c) x k, laid out row-major without the centre;
//   scaled inputs (49): p x k, all 49;
//   diagonal inputs (72): from the scaled window w, for i = 0..5 and j = 0..5 the pair
//     w[i][j] - w[i+1][j+1], w[i+1][j] - w[i][j+1].

#include <algorithm>
#include <cstdio>

#include "platform/core/files.h"
#include "resize/neuralnet.h"

enum class NetInputKind { Difference, Scaled, Diagonal };

// The window radius of an input count; 0 for a count no net window has.
inline int NetWindowRadius(int Nin) {
  switch (Nin) {
    case 8:
      return 1;
    case 24:
      return 2;
    case 48:
    case 49:
    case 72:
      return 3;
    default:
      return 0;
  }
}

inline NetInputKind NetInputKindOf(int Nin) {
  if (Nin == 49) return NetInputKind::Scaled;
  if (Nin == 72) return NetInputKind::Diagonal;
  return NetInputKind::Difference;
}

// The window value of pixel p around the centre c.
inline float NetWindowValue(NetInputKind kind, float p, float c) {
  return kind == NetInputKind::Difference ? (p - c) * kNetPixelScale : p * kNetPixelScale;
}

// The Nin inputs of a window of values (side 2r + 1 with r = NetWindowRadius(Nin)).
inline void LayOutNetInputs(const float* w, int Nin, float* out) {
  const int r = NetWindowRadius(Nin), side = 2 * r + 1;
  switch (NetInputKindOf(Nin)) {
    case NetInputKind::Difference: {
      const int centre = side * side / 2;
      for (int i = 0; i < centre; i++) out[i] = w[i];
      for (int i = centre + 1; i < side * side; i++) out[i - 1] = w[i];
      break;
    }
    case NetInputKind::Scaled:
      for (int i = 0; i < 49; i++) out[i] = w[i];
      break;
    case NetInputKind::Diagonal:
      for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++) {
          *out++ = w[i * 7 + j] - w[(i + 1) * 7 + j + 1];
          *out++ = w[(i + 1) * 7 + j] - w[i * 7 + j + 1];
        }
      break;
  }
}

// Writes the first `count` values of a, and zeros for those past its end.
inline bool WriteFloatsPadded(std::FILE* f, const matrix& a, int count) {
  const int have = std::clamp(a.mn, 0, std::max(count, 0));
  if (have > 0 && !platform::writeAll(f, a.x, sizeof(float) * static_cast<std::size_t>(have))) return false;
  static const float zeros[64] = {};
  for (int left = count - have; left > 0; left -= 64)
    if (!platform::writeAll(f, zeros, sizeof(float) * static_cast<std::size_t>(std::min(left, 64))))
      return false;
  return true;
}
