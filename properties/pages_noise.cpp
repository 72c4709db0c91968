// The noise pages: contourlet noise removal with its noise profile (levels, multipliers and
// sharpening per channel and scale), adding noise, the Tschumperle regularization, NL means and
// homogenizing.

#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// Offered for the number of scale levels of each channel. It ends at 5 because a channel has five
// direction rows, bands[0] to bands[4]; offering more levels would need more bands and rows as
// well.
constexpr const char* kScaleLevels = "1|2|3|4|5";
// Only these five counts pass. An entry such as 6 lies within the range but is refused, because
// the rule tests for membership and not for limits.
constexpr double kDirectionLevels[] = {1, 4, 8, 16, 32};

// These three helpers must be constexpr, since the constexpr tables below are built from their
// results. Each keeps the format, list and rule of its kind of row in one place, so a change
// reaches all channels and scales at once.
constexpr PageRow DirectionRow(int row, const char* label, SettingsField field) {
  // The offered text repeats the values of kDirectionLevels, and the two must be changed together.
  return NumberRow(row, label, field, "%d", "1|4|8|16|32", OneOf(kDirectionLevels));
}
constexpr PageRow MultiplierRow(int row, const char* label, SettingsField field) {
  // The rule is wider than the list: 0 and 100 are both accepted, though only 1 to 5 are offered.
  return NumberRow(row, label, field, "%f", "1|1.25|1.5|1.75|2|2.5|3|4|5", Between(0, 100));
}
constexpr PageRow SharpeningRow(int row, const char* label, SettingsField field) {
  // There is no upper limit here, unlike the multipliers, which stop at 100.
  return NumberRow(row, label, field, "%f", "0|0.5|1|1.5|2", AtLeast(0));
}

// The three contourlet pages restore together: the two switches of page 126 from the default
// record, then the whole noise profile to its defaults.
constexpr FieldRef kProfileRestore[] = {VIQ_FIELD(noiseParams.redoUseSliders),
                                        VIQ_FIELD(noiseParams.reportPsnrWithBottom)};
// The profile sets its own defaults, so its values do not come from the default record. A new
// member of the profile has to be covered by setDefaults, because kProfileRestore names only
// fields outside it. The function need not be constexpr to be used in the page table, where only
// its address is needed.
void restoreProfile(settings& record) { record.noiseParams.profile.setDefaults(); }

// Each channel takes up seven row numbers: its level count, five direction rows and a gap. With
// channel c and scale s counted from 0, the level count is in row 7c + 1 and a direction row is 7c
// + 2 + s. Channel 2, scale 4 has c = 1 and s = 3, which gives row 12 and layout[1].bands[3]. All
// five direction rows are present whatever the level count, so with 2 levels the rows for scales 3
// to 5 can still be edited.
constexpr PageRow kRemovalRows[] = {
    NumberRow(1, "Channel 1, No. Scale Levels", VIQ_FIELD(noiseParams.profile.layout[0].levels), "%d",
              kScaleLevels, Between(1, 5)),
    DirectionRow(2, "Scale 1, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[0].bands[0])),
    DirectionRow(3, "Scale 2, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[0].bands[1])),
    DirectionRow(4, "Scale 3, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[0].bands[2])),
    DirectionRow(5, "Scale 4, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[0].bands[3])),
    DirectionRow(6, "Scale 5, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[0].bands[4])),
    NumberRow(8, "Channel 2, No. Scale Levels", VIQ_FIELD(noiseParams.profile.layout[1].levels), "%d",
              kScaleLevels, Between(1, 5)),
    DirectionRow(9, "Scale 1, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[1].bands[0])),
    DirectionRow(10, "Scale 2, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[1].bands[1])),
    DirectionRow(11, "Scale 3, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[1].bands[2])),
    DirectionRow(12, "Scale 4, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[1].bands[3])),
    DirectionRow(13, "Scale 5, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[1].bands[4])),
    NumberRow(15, "Channel 3, No. Scale Levels", VIQ_FIELD(noiseParams.profile.layout[2].levels), "%d",
              kScaleLevels, Between(1, 5)),
    DirectionRow(16, "Scale 1, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[2].bands[0])),
    DirectionRow(17, "Scale 2, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[2].bands[1])),
    DirectionRow(18, "Scale 3, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[2].bands[2])),
    DirectionRow(19, "Scale 4, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[2].bands[3])),
    DirectionRow(20, "Scale 5, No. Direction Levels", VIQ_FIELD(noiseParams.profile.layout[2].bands[4])),
};

// The labels of the multipliers do not name the channel: rows 5, 11 and 17 all read "Scale 2, NR
// Multiplier", and only the first index of the field tells them apart. Counted from 0, channel c
// and scale s are in row 4 + 6c + s, so multipliers[2][1] is in row 4 + 12 + 1 = 17. Rows 9 and 15
// are the gaps between channels.
constexpr PageRow kAmountRows[] = {
    TrueFalseRow(1, "Use Sliders for Redo Image)", VIQ_FIELD(noiseParams.redoUseSliders)),
    TrueFalseRow(2, "Report PSNR with Bottom Layer", VIQ_FIELD(noiseParams.reportPsnrWithBottom)),
    NumberRow(3, "Pyramid Mode", VIQ_FIELD(noiseParams.profile.pyramidKind), "%d", "0|1|2|3|4",
              Between(0, 4)),
    MultiplierRow(4, "Scale 1, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[0][0])),
    MultiplierRow(5, "Scale 2, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[0][1])),
    MultiplierRow(6, "Scale 3, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[0][2])),
    MultiplierRow(7, "Scale 4, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[0][3])),
    MultiplierRow(8, "Scale 5, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[0][4])),
    MultiplierRow(10, "Scale 1, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[1][0])),
    MultiplierRow(11, "Scale 2, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[1][1])),
    MultiplierRow(12, "Scale 3, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[1][2])),
    MultiplierRow(13, "Scale 4, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[1][3])),
    MultiplierRow(14, "Scale 5, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[1][4])),
    MultiplierRow(16, "Scale 1, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[2][0])),
    MultiplierRow(17, "Scale 2, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[2][1])),
    MultiplierRow(18, "Scale 3, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[2][2])),
    MultiplierRow(19, "Scale 4, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[2][3])),
    MultiplierRow(20, "Scale 5, NR Multiplier", VIQ_FIELD(noiseParams.profile.multipliers[2][4])),
};

// The same grid as the multipliers, but starting at row 1: channel c and scale s, counted from 0,
// are in row 1 + 6c + s, which puts gains[1][3] in row 10. Rows 6 and 12 separate the channels. A
// gain of 0 is accepted and is the first value offered.
constexpr PageRow kSharpeningRows[] = {
    SharpeningRow(1, "Channel 1, Scale 1 Amount", VIQ_FIELD(noiseParams.profile.gains[0][0])),
    SharpeningRow(2, "Channel 1, Scale 2 Amount", VIQ_FIELD(noiseParams.profile.gains[0][1])),
    SharpeningRow(3, "Channel 1, Scale 3 Amount", VIQ_FIELD(noiseParams.profile.gains[0][2])),
    SharpeningRow(4, "Channel 1, Scale 4 Amount", VIQ_FIELD(noiseParams.profile.gains[0][3])),
    SharpeningRow(5, "Channel 1, Scale 5 Amount", VIQ_FIELD(noiseParams.profile.gains[0][4])),
    SharpeningRow(7, "Channel 2, Scale 1 Amount", VIQ_FIELD(noiseParams.profile.gains[1][0])),
    SharpeningRow(8, "Channel 2, Scale 2 Amount", VIQ_FIELD(noiseParams.profile.gains[1][1])),
    SharpeningRow(9, "Channel 2, Scale 3 Amount", VIQ_FIELD(noiseParams.profile.gains[1][2])),
    SharpeningRow(10, "Channel 2, Scale 4 Amount", VIQ_FIELD(noiseParams.profile.gains[1][3])),
    SharpeningRow(11, "Channel 2, Scale 5 Amount", VIQ_FIELD(noiseParams.profile.gains[1][4])),
    SharpeningRow(13, "Channel 3, Scale 1 Amount", VIQ_FIELD(noiseParams.profile.gains[2][0])),
    SharpeningRow(14, "Channel 3, Scale 2 Amount", VIQ_FIELD(noiseParams.profile.gains[2][1])),
    SharpeningRow(15, "Channel 3, Scale 3 Amount", VIQ_FIELD(noiseParams.profile.gains[2][2])),
    SharpeningRow(16, "Channel 3, Scale 4 Amount", VIQ_FIELD(noiseParams.profile.gains[2][3])),
    SharpeningRow(17, "Channel 3, Scale 5 Amount", VIQ_FIELD(noiseParams.profile.gains[2][4])),
};

// The numbering differs from that of the NL means distributions further down. Gaussian is 0 here
// and 3 there, and Cauchy is 3 here and 1 there, so a stored number must not be carried from one
// setting to the other.
constexpr Choice kNoiseDistributions[] = {
    {"Gaussian", 0}, {"Laplace", 1}, {"Uniform", 2}, {"Cauchy", 3}, {"Dirac Triplet", 4},
};
// The amount must be greater than 0. The centre probability may be 0 but not 1, because openHigh()
// takes the upper end out of the range; 0.99 is the highest value offered. That row stays on the
// page for every distribution, although its label concerns only Dirac Triplet. Rows 5 to 11 are
// one explanation split over several notes, so they must stay in this order to be readable.
constexpr PageRow kAddNoiseRows[] = {
    ChoiceRow(1, "Noise Distribution", VIQ_FIELD(noiseParams.addNoiseDistribution), kNoiseDistributions,
              "Gaussian|Laplace|Uniform|Cauchy|Dirac Triplet"),
    NumberRow(2, "Noise Amount", VIQ_FIELD(noiseParams.addNoiseAmount), "%f", "1|2|5|10|15|20", Above(0)),
    NumberRow(3, "Dirac Triplet Center Prob.", VIQ_FIELD(noiseParams.addNoiseDiracCenterProbability), "%f",
              "0|0.33333333|0.5|0.66666666|0.9|0.95|0.99", Between(0, 1).openHigh()),
    NoteRow(5, "Note: Noise Amount for"),
    NoteRow(6, "Gaussian and Laplace is"),
    NoteRow(7, "Standard Deviation, whereas"),
    NoteRow(8, "for Uniform and Dirac Triplet"),
    NoteRow(9, "is maximum and -minimum, and"),
    NoteRow(10, "all distribution are symmetric"),
    NoteRow(11, "with zero mean or median"),
};
// Only rows 1 to 3 hold settings; the notes below them add nothing to restore.
constexpr FieldRef kAddNoiseRestore[] = {
    VIQ_FIELD(noiseParams.addNoiseDistribution),
    VIQ_FIELD(noiseParams.addNoiseAmount),
    VIQ_FIELD(noiseParams.addNoiseDiracCenterProbability),
};

// Holds the same two values as the mode list of the inpainting page, but is a separate array for a
// separate field, so the two can change independently.
constexpr double kTschumperleModes[] = {1, 2};
// Used for the blur and the edge step alike. Both rows accept 0, whereas the two parameters beside
// them must be greater than 0.
constexpr const char* kStepSizes = "0|0.1|0.5|1";
// The iterations row has no list of suggestions and, unlike the tolerance rows of the mask pages,
// does not ask for the current value to be listed. With whole numbers Above(0) means at least 1,
// so zero iterations or a zero recalculation interval is refused.
constexpr PageRow kTschumperleRows[] = {
    NumberRow(1, "Iterations", VIQ_FIELD(pdeParams.tschumperleIterations), "%d", nullptr, Above(0)),
    NumberRow(2, "Recalculation Interval", VIQ_FIELD(pdeParams.tschumperleRecalculationInterval), "%d",
              "1|5|10|50|100", Above(0)),
    NumberRow(3, "Mode", VIQ_FIELD(pdeParams.tschumperleMode), "%d", "1|2", OneOf(kTschumperleModes)),
    NumberRow(4, "Standard Deviation", VIQ_FIELD(pdeParams.tschumperleStandardDeviation), "%f",
              "0|1|2|3|4|5|10", AtLeast(0)),
    NumberRow(5, "Blur Step Size", VIQ_FIELD(pdeParams.tschumperleBlurStepSize), "%f", kStepSizes,
              AtLeast(0)),
    NumberRow(6, "Blur Parameter", VIQ_FIELD(pdeParams.tschumperleBlurParameter), "%f", "1|2|3", Above(0)),
    NumberRow(7, "Edge Step Size", VIQ_FIELD(pdeParams.tschumperleEdgeStepSize), "%f", kStepSizes,
              AtLeast(0)),
    NumberRow(8, "Edge Parameter", VIQ_FIELD(pdeParams.tschumperleEdgeParameter), "%f", "1|2|3", Above(0)),
};
// Runs in the same order as the eight rows, which makes a forgotten field easy to spot.
constexpr FieldRef kTschumperleRestore[] = {
    VIQ_FIELD(pdeParams.tschumperleIterations),   VIQ_FIELD(pdeParams.tschumperleRecalculationInterval),
    VIQ_FIELD(pdeParams.tschumperleMode),         VIQ_FIELD(pdeParams.tschumperleStandardDeviation),
    VIQ_FIELD(pdeParams.tschumperleBlurStepSize), VIQ_FIELD(pdeParams.tschumperleBlurParameter),
    VIQ_FIELD(pdeParams.tschumperleEdgeStepSize), VIQ_FIELD(pdeParams.tschumperleEdgeParameter),
};

// Numbering starts at 1, so 0 matches no distribution in this table. Anything that fills this
// field without going through the row has to allow for that.
constexpr Choice kNlMeansDistributions[] = {{"Cauchy", 1}, {"Laplace", 2}, {"Gaussian", 3}, {"Uniform", 4}};
// The two radii are checked separately. Nothing here requires the search radius to be larger than
// the window radius, so 4 and 1 would both pass.
constexpr PageRow kNlMeansRows[] = {
    NumberRow(1, "Window Radius", VIQ_FIELD(filterParams.nlMeansWindowRadius), "%d", "1|2|3|4", Above(0)),
    NumberRow(2, "Search Radius", VIQ_FIELD(filterParams.nlMeansSearchRadius), "%d", "5|10|15|20|25",
              Above(0)),
    NumberRow(3, "Threshhold", VIQ_FIELD(filterParams.nlMeansThreshold), "%f", "1.0|2.0|3.0|4.0|5.0",
              Above(0)),
    ChoiceRow(4, "Intensity Distribution", VIQ_FIELD(filterParams.nlMeansIntensityDistribution),
              kNlMeansDistributions, "Cauchy|Laplace|Gaussian|Uniform"),
    TrueFalseRow(5, "Use NL Means Median", VIQ_FIELD(filterParams.nlMeansUseMedian)),
    TrueFalseRow(6, "Combined Color Channels", VIQ_FIELD(filterParams.nlMeansCombineChannels)),
    TrueFalseRow(7, "Use Modification", VIQ_FIELD(filterParams.nlMeansUseModification)),
};
// The three switches are restored together with the numbers, so a restore also undoes the choice
// of median, combined channels and modification.
constexpr FieldRef kNlMeansRestore[] = {
    VIQ_FIELD(filterParams.nlMeansWindowRadius),    VIQ_FIELD(filterParams.nlMeansSearchRadius),
    VIQ_FIELD(filterParams.nlMeansThreshold),       VIQ_FIELD(filterParams.nlMeansIntensityDistribution),
    VIQ_FIELD(filterParams.nlMeansUseMedian),       VIQ_FIELD(filterParams.nlMeansCombineChannels),
    VIQ_FIELD(filterParams.nlMeansUseModification),
};

// The labels appear again in the offered list of the row, here in the same order as their numbers.
// WMMR and WMMR-Average are separate choices, 2 and 3, so the whole label has to match and not
// just its beginning.
constexpr Choice kHomogenizeModes[] = {
    {"Average", 0}, {"Median", 1}, {"WMMR", 2}, {"WMMR-Average", 3}, {"Multivariate Median", 4},
};
constexpr PageRow kHomogenizeRows[] = {
    ChoiceRow(1, "Mode", VIQ_FIELD(filterParams.homogenizeMode), kHomogenizeModes,
              "Average|Median|WMMR|WMMR-Average|Multivariate Median"),
};
// A single field still needs an array, because Page takes a list of fields.
constexpr FieldRef kHomogenizeRestore[] = {VIQ_FIELD(filterParams.homogenizeMode)};

// Pages 125, 126 and 129 use one restore list and one hook, so restoring any of them resets
// levels, multipliers and sharpening gains together, along with both switches of page 126. A
// further page that edits the profile needs the same afterRestoring call; with the field list
// alone its profile values would not be reset. The other pages restore only their own fields.
constexpr PageTable kNoisePages[] = {
    Page(125, kRemovalRows, kProfileRestore).afterRestoring(restoreProfile),
    Page(126, kAmountRows, kProfileRestore).afterRestoring(restoreProfile),
    Page(128, kAddNoiseRows, kAddNoiseRestore),
    Page(129, kSharpeningRows, kProfileRestore).afterRestoring(restoreProfile),
    Page(135, kTschumperleRows, kTschumperleRestore),
    Page(142, kNlMeansRows, kNlMeansRestore),
    Page(152, kHomogenizeRows, kHomogenizeRestore),
};

}  // namespace

// Returns a view and not a copy; the table behind it is constant and lasts as long as the program.
std::span<const PageTable> NoisePages() { return kNoisePages; }
