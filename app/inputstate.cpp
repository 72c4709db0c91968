#include "app/inputstate.h"

#include <algorithm>
#include <iterator>

std::atomic<bool> leftButtonDown{false};
std::atomic<bool> rightDrag{false};
std::atomic<bool> middleStroke{false};
std::atomic<bool> numPadToggle{false};
std::atomic<bool> menuClickPending{false};

pointarray strokePath;
int strokePointCount = 0;
StrokeRunner strokeRunner = nullptr;

namespace {

// Operations with a forward and an inverse form: the right button runs the first, the middle
// button the second.
constexpr int kBothForms[] = {4050, 4052, 4054, 4056, 4058, 4069, 4085, 4086, 4251, 4255, 4303, 4320};
// Operations that only the right button runs.
constexpr int kForwardOnly[] = {4034, 4035, 4051, 4053, 4055, 4060, 4061, 4062, 4063, 4108,
                                4121, 4131, 4137, 4138, 4140, 4141, 4164, 4183, 4184, 4207,
                                4208, 4210, 4211, 4235, 4253, 4273, 4315, 4319};

bool listed(const int* first, const int* last, int id) { return std::find(first, last, id) != last; }

}  // namespace

int StrokeCommand(int operation, bool middleButton) {
  switch (operation) {
    case 4017: return middleButton ? 0 : 4017;
    // Set Image to Color and Gradient: the middle button puts the bottom layer back.
    case 4040:
    case 4107: return middleButton ? 4017 : operation;
    case kStrokeMaskEdit: return kStrokeMaskEdit;
    default: break;
  }
  if (listed(std::begin(kBothForms), std::end(kBothForms), operation)) return operation;
  if (!middleButton && listed(std::begin(kForwardOnly), std::end(kForwardOnly), operation)) return operation;
  return 0;
}
