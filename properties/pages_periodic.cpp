// The pages of periodic smoothing: the smoothing function and the pattern of up to 16 index
// offsets (page 140, which also generates the two built-in patterns), and the offsets one pair
// per row (page 141).

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "numeric/matrix2.h"
#include "numeric/progress.h"
#include "properties/dialog2.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// A number truncated toward zero into the offsets' range (very large radii and typed numbers
// give the largest offset rather than an undefined conversion).
std::int32_t truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483647.0) return -2147483647;
  return static_cast<std::int32_t>(v);
}

void setPoints(periodicparams& p, std::initializer_list<std::pair<std::int32_t, std::int32_t>> points) {
  for (int k = 0; k < 16; k++) p.dx[k] = p.dy[k] = 0;
  int k = 0;
  for (auto [x, y] : points) {
    p.dx[k] = x;
    p.dy[k] = y;
    k++;
  }
}

// A hexagon of six points around the centre, r apart.
void makeHoneycomb(periodicparams& p, double r) {
  std::int32_t R = truncated(r + 0.5), h = truncated((r + 1) * 0.5),
               V = truncated((r * std::sqrt(3.0) + 1) * 0.5);
  setPoints(p, {{0, 0}, {R, 0}, {h, V}, {-h, V}, {-R, 0}, {-h, -V}, {h, -V}});
  p.numberOfPoints = 7;
  p.patternType = 1;
}

// The 3 x 3 grid of spacing r, counter-clockwise from the right.
void makeCrosshatch(periodicparams& p, double r) {
  std::int32_t a = truncated(r + 0.5);
  setPoints(p, {{0, 0}, {a, 0}, {a, a}, {0, a}, {-a, a}, {-a, 0}, {-a, -a}, {0, -a}, {a, -a}});
  p.numberOfPoints = 9;
  p.patternType = 2;
}

// Row 5: "Honeycomb" and "Crosshatch" generate their pattern; any other text chooses the custom
// pattern and keeps the offsets. The honeycomb takes the radius as row 4 parsed it (also when
// row 4 refused it), the crosshatch the radius row 4 left in the record.
ReadOutcome readPattern(Dialog2& dlg, ReadState& state, const PageRow&, const std::string& text) {
  periodicparams& p = dlg.Record().periodicParams;
  if (text == "Honeycomb") {
    makeHoneycomb(p, state.parsed[4]);
  } else if (text == "Crosshatch") {
    makeCrosshatch(p, p.radius);
  } else {
    p.patternType = 0;
  }
  return ReadOutcome::Next;
}
constexpr RowHook kPatternHook{.read = readPattern};

constexpr Choice kSmoothingFunctions[] = {{"Median", 0}, {"WMMR", 1}, {"WMMR-Average", 2}, {"Average", 3}};
constexpr Choice kPatterns[] = {{"Custom", 0}, {"Honeycomb", 1}, {"Crosshatch", 2}};

constexpr PageRow kPeriodicRows[] = {
    ChoiceRow(1, "Smoothing Function", VIQ_FIELD(periodicParams.smoothingFunction), kSmoothingFunctions,
              "Median|WMMR|WMMR-Average|Average"),
    NumberRow(2, "Iterations", VIQ_FIELD(periodicParams.iterations), "%d", "1|2|3|4|5", Above(0)),
    NumberRow(3, "Number of Points (2-16)", VIQ_FIELD(periodicParams.numberOfPoints), "%d", "2|3|4|5|6|7",
              Between(2, 16)),
    NumberRow(4, "Radius or Period of Repetition", VIQ_FIELD(periodicParams.radius), "%f",
              "1|2|3|4|5|6|7|8|9", Above(0)),
    ChoiceRow(5, "Type of Pattern", VIQ_FIELD(periodicParams.patternType), kPatterns,
              "Custom|Honeycomb|Crosshatch")
        .withHook(&kPatternHook),
};
constexpr FieldRef kPeriodicRestore[] = {
    VIQ_FIELD(periodicParams.smoothingFunction),
    VIQ_FIELD(periodicParams.iterations),
    VIQ_FIELD(periodicParams.numberOfPoints),
    VIQ_FIELD(periodicParams.radius),
    VIQ_FIELD(periodicParams.dx),
    VIQ_FIELD(periodicParams.dy),
    VIQ_FIELD(periodicParams.patternType),
};

// Page 141: row n shows the pair of point n as "dx, dy" and reads back a list of up to two
// numbers (a missing dy is 0). dx of point 2 is rounded down, every other value truncated. A
// text that gives no list (or a number beyond the offsets' range) keeps the pair, silently.
void fillOffsets(Dialog2& dlg, const PageRow& row) {
  const periodicparams& p = dlg.Record().periodicParams;
  dlg.FillText() = FormatText("%d, %d", p.dx[row.row - 1], p.dy[row.row - 1]);
  dlg.FillCombo(row.row, dlg.FillText(), nullptr);
}

ReadOutcome readOffsets(Dialog2& dlg, ReadState&, const PageRow& row, const std::string& text) {
  matrix pair(2, 1);
  try {
    pair.parseList(text);
  } catch (const char*) {
    return ReadOutcome::Next;
  }
  double x = row.row == 2 ? std::floor(pair.x[0]) : std::trunc(pair.x[0]);
  double y = std::trunc(pair.x[1]);
  auto fits = [](double v) { return v >= -2147483647.0 && v <= 2147483647.0; };
  if (!fits(x) || !fits(y)) return ReadOutcome::Next;
  periodicparams& p = dlg.Record().periodicParams;
  p.dx[row.row - 1] = static_cast<std::int32_t>(x);
  p.dy[row.row - 1] = static_cast<std::int32_t>(y);
  return ReadOutcome::Next;
}
constexpr RowHook kOffsetsHook{.fill = fillOffsets, .read = readOffsets};

constexpr PageRow OffsetRow(int n, const char* label, SettingsField dx) {
  return NumberRow(n, label, dx, "%d", nullptr, AnyNumber()).withHook(&kOffsetsHook);
}

constexpr PageRow kOffsetRows[] = {
    OffsetRow(1, "dx1, dy1", VIQ_FIELD(periodicParams.dx[0])),
    OffsetRow(2, "dx2, dy2", VIQ_FIELD(periodicParams.dx[1])),
    OffsetRow(3, "dx3, dy3", VIQ_FIELD(periodicParams.dx[2])),
    OffsetRow(4, "dx4, dy4", VIQ_FIELD(periodicParams.dx[3])),
    OffsetRow(5, "dx5, dy5", VIQ_FIELD(periodicParams.dx[4])),
    OffsetRow(6, "dx6, dy6", VIQ_FIELD(periodicParams.dx[5])),
    OffsetRow(7, "dx7, dy7", VIQ_FIELD(periodicParams.dx[6])),
    OffsetRow(8, "dx8, dy8", VIQ_FIELD(periodicParams.dx[7])),
    OffsetRow(9, "dx9, dy9", VIQ_FIELD(periodicParams.dx[8])),
    OffsetRow(10, "dx10, dy10", VIQ_FIELD(periodicParams.dx[9])),
    OffsetRow(11, "dx11, dy11", VIQ_FIELD(periodicParams.dx[10])),
    OffsetRow(12, "dx12, dy12", VIQ_FIELD(periodicParams.dx[11])),
    OffsetRow(13, "dx13, dy13", VIQ_FIELD(periodicParams.dx[12])),
    OffsetRow(14, "dx14, dy14", VIQ_FIELD(periodicParams.dx[13])),
    OffsetRow(15, "dx15, dy15", VIQ_FIELD(periodicParams.dx[14])),
    OffsetRow(16, "dx16, dy16", VIQ_FIELD(periodicParams.dx[15])),
};

constexpr PageTable kPeriodicPages[] = {
    Page(140, kPeriodicRows, kPeriodicRestore),
    Page(141, kOffsetRows, kPeriodicRestore),
};

}  // namespace

std::span<const PageTable> PeriodicPages() { return kPeriodicPages; }
