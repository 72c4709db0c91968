// The pages of the neural nets under "Resizing Methods": the net switches, training, enlargement
// and the layout of a new net. Several rows store a fixed value instead of keeping the old one
// when the entry is refused.

#include "properties/pagelists.h"
#include "properties/pages.h"
#include "properties/settingsfield.h"

namespace {

// The note in row 2 belongs to the switch in row 1. It has no field behind it, so it needs no
// entry in the restore list.
constexpr PageRow kNetRows[] = {
    TrueFalseRow(1, "Use Viqworker.exe", VIQ_FIELD(resizeParams.netUseViqworker)),
    NoteRow(2, "( Practically Necessary )"),
    TrueFalseRow(5, "Show This Dialog Automatically", VIQ_FIELD(resizeParams.netShowThisDialogAutomatically)),
};
// Two entries for three rows, because the note has nothing to restore.
constexpr FieldRef kNetRestore[] = {
    VIQ_FIELD(resizeParams.netUseViqworker),
    VIQ_FIELD(resizeParams.netShowThisDialogAutomatically),
};

// The numbers, not the positions on screen, identify an operation. The Train page offers Create
// Net first, which is 1, and Train third, which is 0. Reordering the offered text is harmless, but
// renumbering here would change what a stored value means.
constexpr Choice kOperations[] = {
    {"Train", 0},
    {"Create Net", 1},
    {"Open Net File", 2},
    {"Save Net As", 3},
    {"Create Data Structure", 4},
    {"Reshuffle Data Structure", 5},
    {"Add to Data Structure", 6},
    {"Data Structure Info.", 7},
    {"Make 0.5X Reduction", 8},
    {"Make 0.25X Reduction", 9},
    {"Crop Divisible by 2", 10},
    {"Crop Divisible by 4", 11},
};
// L2 is 0 and L1 is 1, while the row offers L1 before L2. The fallback of the Cost row, 1, is
// therefore L1.
constexpr Choice kCosts[] = {{"L2", 0}, {"L1", 1}, {"Huber M", 2}, {"Cauchy", 3}};
// The row offers Reshuffle first although it is 3 here, and its fallback of 3 is that same choice.
constexpr Choice kDirections[] = {{"Forward", 0}, {"Alternate", 1}, {"Backward", 2}, {"Reshuffle", 3}};
// Used by both the training and the enlargement page, so adding a count here widens both rules.
// The text "1|4|8|16" is written out in each of those rows and has to be extended separately, or
// the new count would be accepted without being offered.
constexpr double kThreadCounts[] = {1, 4, 8, 16};
// Serves the initial and the final learning rate alike. Neither row compares its rate with the
// other, so a final rate above the initial one passes the rules here.
constexpr const char* kLearningRates = "0.005|0.0025|0.001|0.0005|0.00025|0.0001|0.00005|0.000025|0.00001";

// The number given to stores() is what a refused entry leaves behind. For the choice rows it is
// the number from the table, not a position: 1 for the operation is Create Net and 3 for the
// direction is Reshuffle. Rows without stores(), such as the data passes and the learning rates,
// keep their old value instead. Gradient clipping and momentum accept 0 because the notes below
// them give it the meaning of off, whereas the learning rates must be greater than 0.
constexpr PageRow kTrainRows[] = {
    ChoiceRow(1, "Select Operation", VIQ_FIELD(resizeParams.netTrainSelectOperation), kOperations,
              "Create Net|Create Data Structure|Train|Save Net As|Open Net File|Reshuffle Data Structure|"
              "Add to Data Structure|Data Structure Info.|Make 0.5X Reduction|Make 0.25X Reduction|"
              "Crop Divisible by 2|Crop Divisible by 4")
        .stores(1),
    NumberRow(2, "Data Passes", VIQ_FIELD(resizeParams.netTrainDataPasses), "%d", "10|25|100|500|1000",
              Above(0)),
    NumberRow(3, "Initial Learning Rate", VIQ_FIELD(resizeParams.netTrainInitialLearningRate), "%f",
              kLearningRates, Above(0)),
    NumberRow(4, "Final Learning Rate", VIQ_FIELD(resizeParams.netTrainFinalLearningRate), "%f",
              kLearningRates, Above(0)),
    TrueFalseRow(5, "Shuffle Data", VIQ_FIELD(resizeParams.netTrainShuffleData)),
    NumberRow(7, "Weight Initialization Dev.", VIQ_FIELD(resizeParams.netTrainWeightInitDeviation), "%f",
              "0.001|0.01|0.1|1|10", Above(0))
        .stores(1),
    ChoiceRow(9, "Cost", VIQ_FIELD(resizeParams.netTrainCost), kCosts, "L1|L2|Huber M|Cauchy").stores(1),
    KernelRow(11, "Reduction Type", VIQ_FIELD(resizeParams.netTrainReductionType), kKernelListA),
    ChoiceRow(13, "Data Direction", VIQ_FIELD(resizeParams.netTrainDataDirection), kDirections,
              "Reshuffle|Forward|Backward|Alternate")
        .stores(3),
    NumberRow(15, "Gradient Clip Amount", VIQ_FIELD(resizeParams.netTrainGradientClipAmount), "%f",
              "0|0.05|0.01|0.005|0.001|0.0005|0.0001|0.00005|0.00001", AtLeast(0)),
    NoteRow(16, "(0 is Off)"),
    NumberRow(17, "Momentum Amount", VIQ_FIELD(resizeParams.netTrainMomentumAmount), "%f",
              "0|0.5|0.075|0.8|0.9|0.95|0.99", AtLeast(0)),
    NoteRow(18, "(0 is Off)"),
    NumberRow(19, "Number of Threads", VIQ_FIELD(resizeParams.netTrainNumberOfThreads), "%d", "1|4|8|16",
              OneOf(kThreadCounts))
        .stores(8),
    TrueFalseRow(20, "Show Information", VIQ_FIELD(resizeParams.netTrainShowInformation)),
};
// Lists the thirteen fields of the page in a different order from the rows. To check that it is
// complete, compare by field name; the notes in rows 16 and 18 have no field.
constexpr FieldRef kTrainRestore[] = {
    VIQ_FIELD(resizeParams.netTrainSelectOperation),    VIQ_FIELD(resizeParams.netTrainCost),
    VIQ_FIELD(resizeParams.netTrainDataPasses),         VIQ_FIELD(resizeParams.netTrainInitialLearningRate),
    VIQ_FIELD(resizeParams.netTrainFinalLearningRate),  VIQ_FIELD(resizeParams.netTrainWeightInitDeviation),
    VIQ_FIELD(resizeParams.netTrainShowInformation),    VIQ_FIELD(resizeParams.netTrainShuffleData),
    VIQ_FIELD(resizeParams.netTrainReductionType),      VIQ_FIELD(resizeParams.netTrainDataDirection),
    VIQ_FIELD(resizeParams.netTrainGradientClipAmount), VIQ_FIELD(resizeParams.netTrainMomentumAmount),
    VIQ_FIELD(resizeParams.netTrainNumberOfThreads),
};

// The Bicubic files have the numbers 4 to 6, after Other at 3, although the row offers Other last.
// Keeping the existing numbers when a file is added means that settings already stored still name
// the same net. The fallback of the row, 1, is Box4X.net.
constexpr Choice kNetFiles[] = {
    {"Box2X.net", 0},           {"Box4X.net", 1},           {"test.net", 2},          {"Other", 3},
    {"Bicubic(-0.5)2X.net", 4}, {"Bicubic(-0.5)4X.net", 5}, {"Bicubic(-2)4X.net", 6},
};
// The thread count is a field of its own, separate from the one for training, and falls back to 4
// here where training falls back to 8. Both use the same set of permitted counts.
constexpr PageRow kEnlargeRows[] = {
    ChoiceRow(1, "Select Neural Net File", VIQ_FIELD(resizeParams.netEnlargeSelectNeuralNetFile), kNetFiles,
              "Box2X.net|Box4X.net|Bicubic(-0.5)2X.net|Bicubic(-0.5)4X.net|Bicubic(-2)4X.net|test.net|Other")
        .stores(1),
    TrueFalseRow(3, "Use Average of 8 Permutations",
                 VIQ_FIELD(resizeParams.netEnlargeUseAverageOf8Permutations)),
    NoteRow(4, "(1/8th Speed but Better Result)"),
    TrueFalseRow(6, "Show Information", VIQ_FIELD(resizeParams.netEnlargeShowInformation)),
    NumberRow(8, "Number of Threads", VIQ_FIELD(resizeParams.netEnlargeNumberOfThreads), "%d", "1|4|8|16",
              OneOf(kThreadCounts))
        .stores(4),
    TrueFalseRow(10, "Use YCbCr Shortcut", VIQ_FIELD(resizeParams.netEnlargeUseYCbCrShortcut)),
};
// Five entries for six rows, since row 4 is only a note.
constexpr FieldRef kEnlargeRestore[] = {
    VIQ_FIELD(resizeParams.netEnlargeSelectNeuralNetFile),
    VIQ_FIELD(resizeParams.netEnlargeUseAverageOf8Permutations),
    VIQ_FIELD(resizeParams.netEnlargeShowInformation),
    VIQ_FIELD(resizeParams.netEnlargeNumberOfThreads),
    VIQ_FIELD(resizeParams.netEnlargeUseYCbCrShortcut),
};

// A number of inputs outside this set is refused and 48 is stored, so an entry of 50 ends up as
// 48, not as the nearest permitted count, 49.
constexpr double kInputCounts[] = {8, 24, 48, 49, 72};
// Both activation tables use one numbering: sigmaz is 2, atan 3, softsign 7, linear2 12 and
// softsign2 15 in each. "linear", 4, is found only in this table, so the other layers cannot be
// given it. A new activation needs a number that is free in both tables.
constexpr Choice kLastActivations[] = {{"sigmaz", 2},   {"atan", 3},     {"linear", 4},
                                       {"softsign", 7}, {"linear2", 12}, {"softsign2", 15}};
// "linearsoftsign" is a choice but is not offered.
constexpr Choice kOtherActivations[] = {
    {"sigma", 1},       {"sigmaz", 2},     {"atan", 3},       {"relu", 5},
    {"leakyrelu", 6},   {"softsign", 7},   {"softplus", 8},   {"linearsoftsign", 9},
    {"reu", 10},        {"elu", 11},       {"linear2", 12},   {"relu2", 13},
    {"leakyrelu2", 14}, {"softsign2", 15}, {"softplus2", 16}, {"reu2", 17},
};
// The three lists differ only at their low end and follow the rules of their rows. Layer 1 offers
// 8 and up but accepts any count from 1, so 5 can be typed in.
constexpr const char* kFirstLayer = "8|16|24|32|48|96|144|192|240|256";
// Begins at 4, the smallest count that the rule for layer 2 accepts.
constexpr const char* kSecondLayer = "4|8|16|24|32|48|96|144|192|240|256";
// Begins with 0, which is accepted from layer 3 on and refused for layers 1 and 2.
constexpr const char* kLaterLayers = "0|4|8|16|24|32|48|96|144|192|240|256";

// Layers 5 to 16 (rows 9 to 20): 0 or more, a negative count stores 0.
constexpr PageRow LaterLayerRow(int layer, const char* label, SettingsField field) {
  // The layer counts from 1 and the field's index from 0, so layer 5 goes to row 9 with
  // netCreateLayerNeurons[4], and layer 16 to row 20 with index 15. The caller passes label, layer
  // and field separately, and nothing here checks that they agree.
  return NumberRow(layer + 4, label, field, "%d", kLaterLayers, AtLeast(0)).stores(0);
}

// Fallbacks shrink with depth: 48 for layers 1 to 3, 16 for layer 4 and 0 for the later ones. A
// refused entry for layer 2, such as 3, therefore becomes 48 and not the minimum of 4. Each layer
// is checked by itself, so the rules here do not stop a 0 from being followed by a layer with
// neurons. For both activation rows the fallback 2 is sigmaz.
constexpr PageRow kCreationRows[] = {
    NumberRow(1, "Number of Inputs", VIQ_FIELD(resizeParams.netCreateNumberOfInputs), "%d", "8|24|48|49|72",
              OneOf(kInputCounts))
        .stores(48),
    ChoiceRow(3, "Activation for Last Layer", VIQ_FIELD(resizeParams.netCreateLastActivation),
              kLastActivations, "sigmaz|atan|linear|softsign|linear2|softsign2")
        .stores(2),
    ChoiceRow(4, "Activation for Other Layers", VIQ_FIELD(resizeParams.netCreateOtherActivation),
              kOtherActivations,
              "sigma|sigmaz|atan|softsign|relu|leakyrelu|softplus|reu|elu|linear2|relu2|leakyrelu2|softsign2|"
              "softplus2|reu2")
        .stores(2),
    NumberRow(5, "Layer 1 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[0]), "%d",
              kFirstLayer, AtLeast(1))
        .stores(48),
    NumberRow(6, "Layer 2 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[1]), "%d",
              kSecondLayer, AtLeast(4))
        .stores(48),
    NumberRow(7, "Layer 3 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[2]), "%d",
              kLaterLayers, AtLeast(0))
        .stores(48),
    NumberRow(8, "Layer 4 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[3]), "%d",
              kLaterLayers, AtLeast(0))
        .stores(16),
    LaterLayerRow(5, "Layer 5 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[4])),
    LaterLayerRow(6, "Layer 6 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[5])),
    LaterLayerRow(7, "Layer 7 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[6])),
    LaterLayerRow(8, "Layer 8 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[7])),
    LaterLayerRow(9, "Layer 9 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[8])),
    LaterLayerRow(10, "Layer 10 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[9])),
    LaterLayerRow(11, "Layer 11 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[10])),
    LaterLayerRow(12, "Layer 12 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[11])),
    LaterLayerRow(13, "Layer 13 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[12])),
    LaterLayerRow(14, "Layer 14 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[13])),
    LaterLayerRow(15, "Layer 15 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[14])),
    LaterLayerRow(16, "Layer 16 Number of Neurons", VIQ_FIELD(resizeParams.netCreateLayerNeurons[15])),
};
// The word at 1440 has no row but belongs to the net's layout.
constexpr FieldRef kCreationRestore[] = {
    VIQ_FIELD(resizeParams.netCreateNumberOfInputs),
    VIQ_FIELD(resizeParams.netCreateLastActivation),
    VIQ_FIELD(resizeParams.netCreateOtherActivation),
    VIQ_FIELD(resizeParams.netCreateLayerNeurons),
    VIQ_FIELD(resizeParams.field1440),
};

// Create Net on page 26 and the layout on page 28 are separate pages with separate restore lists,
// so restoring the training page leaves the layout of a new net as it is.
constexpr PageTable kNetPages[] = {
    Page(21, kNetRows, kNetRestore),
    Page(26, kTrainRows, kTrainRestore),
    Page(27, kEnlargeRows, kEnlargeRestore),
    Page(28, kCreationRows, kCreationRestore),
};

}  // namespace

// Hands out a view of the table above, which is constant and exists for the whole run, so callers
// may keep the span.
std::span<const PageTable> NetPages() { return kNetPages; }
