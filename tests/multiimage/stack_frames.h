#pragma once
// Runs a stacking mode's accumulator (pyramidfusion, depthoffield, contourletstack) over frames
// as the Stacking command does: each frame loaded into the top layer and handed over, then the
// finish into the top layer. Small vectors of values for the plane tests.

#include <vector>

#include "image/layer.h"
#include "numeric/matrix2.h"

namespace viqtest {

template <class Stack>
layer StackFrames(Stack&& stack, const std::vector<layer>& frames) {
  layer top;
  for (std::size_t j = 0; j < frames.size(); j++) {
    top = frames[j];
    stack.addFrame(top, static_cast<int>(j));
  }
  stack.finish(top, static_cast<int>(frames.size()), nullptr);
  return top;
}

// A one-row plane of the values, and back.
inline matrix rowOf(const std::vector<float>& v) {
  matrix a(static_cast<int>(v.size()), 1);
  for (int i = 0; i < a.mn; i++) a.x[i] = v[static_cast<std::size_t>(i)];
  return a;
}
inline std::vector<float> valuesOf(const matrix& a) { return std::vector<float>(a.x, a.x + a.mn); }

}  // namespace viqtest
