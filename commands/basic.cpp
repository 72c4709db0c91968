// The Basic menu (point operations on the top layer), the colour entries of the Queue menu and
// the Cond menu.

#include <cstddef>

#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "commands/commandhelpers.h"
#include "commands/valueforms.h"

namespace {

// The block is given as a byte offset into settings and a size, while the offsets in the key pairs
// below count from the start of pointparams, so the two kinds must not be mixed.
constexpr std::size_t kBlock = offsetof(settings, pointParams);
constexpr std::size_t kBlockSize = sizeof(pointparams);

const pointparams& params() { return theSettings.pointParams; }

constexpr KeyPair kAddConstantKeys{offsetof(pointparams, addConstantValue), false, AdditiveForward,
                                   AdditiveInverse, KeySkip::None};
// A factor v is undone by 1 / v, for instance 4 by 0.25; 0 has no such partner, which is the case
// the skip rule names.
constexpr KeyPair kMultiplyKeys{offsetof(pointparams, multiplyConstantValue), false, MultiplicativeForward,
                                MultiplicativeInverse, KeySkip::InverseOfZeroAfterUndo};
constexpr KeyPair kGammaKeys{offsetof(pointparams, gamma), false, MultiplicativeForward,
                             MultiplicativeInverse, KeySkip::NonPositiveValue};
constexpr KeyPair kChangeMinimumKeys{offsetof(pointparams, shiftKeepMaxShiftAmount), false, AdditiveForward,
                                     AdditiveInverse, KeySkip::ZeroValue};
constexpr KeyPair kAddColorKeys{offsetof(pointparams, addColorCoefficient), true, AdditiveForward,
                                AdditiveInverse, KeySkip::None};
// In a linear blend towards a colour, a weight t is undone by t / (t - 1), so 0.5 by -1. At a
// weight of 1 nothing of the old value is left to bring back, hence the skip rule for that value.
constexpr KeyPair kInterpolateColorKeys{offsetof(pointparams, interpolateColorCoefficient), true,
                                        InterpolationForward, InterpolationInverse, KeySkip::InverseOfOne, true};

// A "Set F2/F3" command with a value and its inverse.
OperationSpec keyPair(int id, int page, const KeyPair& keys, OperationFn run) {
  // The specification keeps the address of the pair, not a copy, so `keys` must outlive it. The
  // constants above qualify because they have static storage; a temporary passed here would leave
  // a dangling pointer.
  return {.id = id, .kind = OpKind::SetF2, .page = page, .blockOffset = kBlock, .blockSize = kBlockSize,
          .f3 = OpF3::Inverse, .run = run, .keys = &keys};
}

const OperationSpec kOperations[] = {
    {.id = 4050, .f3 = OpF3::None,  // F3 does nothing at all
     .run = [](CImageWnd& w, Ctx c) { w.m_top->fill(0, c.selection, c.conditional); }},
    keyPair(4054, 11, kAddConstantKeys,
            [](CImageWnd& w, Ctx c) { w.m_top->addConstant(c.value, c.selection, c.conditional); }),
    keyPair(4056, 12, kMultiplyKeys,
            [](CImageWnd& w, Ctx c) { w.m_top->scale(c.value, c.selection, c.conditional); }),
    keyPair(4069, 13, kGammaKeys,
            [](CImageWnd& w, Ctx c) { w.m_top->gamma(c.value, c.selection, c.conditional); }),
    keyPair(4303, 9, kChangeMinimumKeys,
            [](CImageWnd& w, Ctx c) {
              w.m_top->changeMinimumKeepMaximum(c.value, c.selection, c.conditional);
            }),
    keyPair(4085, 14, kAddColorKeys,
            [](CImageWnd& w, Ctx c) {
              // Only the coefficient comes through the context. The colour is read from the window
              // at the moment the operation runs, so a repeat uses whatever colour is picked by
              // then.
              w.m_top->addColor(c.value, PickedColor(w), c.selection, c.conditional);
            }),
    keyPair(4086, 15, kInterpolateColorKeys,
            [](CImageWnd& w, Ctx c) {
              w.m_top->interpolateColor(c.value, PickedColor(w), c.selection, c.conditional);
            }),
    Immediate(4040,
              [](CImageWnd& w, Ctx c) {
                w.m_top->setColor(PickedColor(w), c.selection, c.conditional, false);
              }),
    // The outlier radius is stored as an integer, the two quantiles as floats.
    {.id = 4091, .page = 16, .blockOffset = kBlock, .blockSize = kBlockSize, .f3 = OpF3::SameAsF2,
     .run =
         [](CImageWnd& w, Ctx) {
           // The three values are read from the settings when the operation runs, not from the
           // context, and the unnamed context parameter means that selection and condition play no
           // part.
           const pointparams& p = params();
           w.m_top->scaleToByteRange(static_cast<float>(p.scaleShiftOutlierRadius), p.scaleShiftMinimumQuantile,
                                     p.scaleShiftMaximumQuantile);
         }},
    Immediate(4107,
              [](CImageWnd& w, Ctx c) {
                // Queue entry 0 is the newest, so the first end of the gradient is the entry made
                // last and the second end the one made before it.
                auto at = [&w](int k, int i) { return static_cast<float>(w.m_queuePoints[k][i]); };
                w.m_top->gradientFill(QueueColor(w, 0), at(0, 0), at(0, 1), QueueColor(w, 1), at(1, 0), at(1, 1),
                                      c.selection, c.conditional);
              }),
    Immediate(4108,
              [](CImageWnd& w, Ctx c) { w.m_top->negative(c.selection, c.conditional); }),
    Immediate(4362, [](CImageWnd& w, Ctx) { w.m_top->swapRedBlue(); }),
    Immediate(4245, [](CImageWnd& w, Ctx c) { w.m_top->equalizeHistogram(c.conditional); }),
    Immediate(4249, [](CImageWnd& w, Ctx c) { w.m_top->clipNegative(c.conditional); }),
};

enum class QueueStatistic { Average, Median, Wmmr };

// Enter Average, Median and WMMR Color: the colour of the selection becomes the picked colour and
// the front of the queue, with the point of the present front entry.
void enterQueueColor(CImageWnd& w, int id, QueueStatistic statistic) {
  layer& top = *w.m_top;
  if (!HasPixels(top)) return;
  // An empty layer has already returned, so the Ctrl flag assigns nothing there. With pixels it
  // only makes this the F2 operation and leaves the picked colour and the queue as they are.
  if (ctrlAssign) {
    w.SetCurrentOperation(id, true);
    return;
  }
  {
    busyscope scope(&w.m_startClock, nullptr);
    bitmask* sel = StrokeSelection(w);
    const bool cond = Conditional();
    color4 c = statistic == QueueStatistic::Average  ? top.averageColor(sel, cond)
               : statistic == QueueStatistic::Median ? top.medianColor(sel, cond)
                                                     : top.wmmrColor(sel, cond);
    float* picked = w.m_pickedColor;
    picked[0] = c.x;
    picked[1] = c.y;
    picked[2] = c.z;
    picked[3] = c.w;
    w.PushQueueEntry(w.m_queuePoints[0][0], w.m_queuePoints[0][1], c.x, c.y, c.z, c.w);
    // The Queue menu (the fifth, counting File as the first) opens again for the next choice.
    if (!f2Running) w.PopDownMenu(5);
  }
}

const ViewCommand kRows[] = {
    {4051, &CImageWnd::OnEnterAverageColor, nullptr},
    {4053, &CImageWnd::OnEnterMedianColor, nullptr},
    {4055, &CImageWnd::OnEnterWmmrColor, nullptr},
    {4070, &CImageWnd::OnConditionalOperations, nullptr},
};

// The initialiser does the registering; nothing reads the value. It must stay below both tables,
// since objects in one file are initialised in order of definition, and the rows hold pointers
// into kOperations, which therefore has to keep static storage.
[[maybe_unused]] const bool kRegistered = RegisterRows(kOperations, kRows);

}  // namespace

// The id given here must match the row in kRows, because it is what the Ctrl flag assigns to F2.
void CImageWnd::OnEnterAverageColor() { enterQueueColor(*this, 4051, QueueStatistic::Average); }
void CImageWnd::OnEnterMedianColor() { enterQueueColor(*this, 4053, QueueStatistic::Median); }
void CImageWnd::OnEnterWmmrColor() { enterQueueColor(*this, 4055, QueueStatistic::Wmmr); }

void CImageWnd::OnConditionalOperations() {
  if (ctrlAssign) {
    SetCurrentOperation(4070, true);
    return;
  }
  // Any nonzero value counts as on, as in Conditional(), so a stored 2 becomes 0 and the next call
  // makes it 1.
  theSettings.conditionalOperations = theSettings.conditionalOperations ? 0 : 1;
  UpdateMenuAndStatus();
}
