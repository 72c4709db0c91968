#pragma once
// The parameter blocks of the settings record, one type per block, in record order.
//
// Every field sits at a fixed byte offset of the record (and of viq.ini); the numbers in the
// names and comments here are offsets in the whole record. Fields are named after the
// Properties row that shows them (the label and the page and row in the comment); `fieldNNN` is a
// value that no row shows, and `gapNNN` bytes are not used. Every field is naturally aligned, so
// the types need no packing; app/settings/settingslayout.h checks each offset.

#include <cstdint>

#include "app/settings/noiseprofile.h"

// Image files (pages 2, 3, 4, 6, 110), batch and sequence commands (page 5).
// Offsets 160 to 727.
struct fileparams {
  std::int32_t pngBitDepth;                     // "Bit Depth per Channel" (page 2, row 1)
  std::int32_t pngCompressionLevel;             // "Compression Level" (page 2, row 2)
  std::int32_t jpegQuality;                     // "Quality" (page 3, row 1)
  std::int32_t jpegColorSpace;                  // "Color Space" (page 3, row 2)
  std::int32_t fitsBitDepth;                    // "Bit Depth per Channel" (page 4, row 1)
  std::int32_t fitsCompression;                 // read by CImageWnd::SaveImageFile
  std::uint8_t batchOverwriteInputFile;         // "Overwrite Input File" (page 5, row 1)
  char batchSuffix[256];                        // "Suffix" (page 5, row 3)
  char batchExtension[256];                     // "Extension" (page 5, row 2)
  std::uint8_t gap697[3];
  std::int32_t batchMaximumCharacters;          // "Maximum Characters" (page 5, row 4)
  std::uint8_t noFloatingPointBuffers;          // "No Floating Point Buffers" (page 110, row 1)
  std::uint8_t gap705[3];
  std::int32_t tiffBitDepth;                    // "Bit Depth per Channel" (page 6, row 1)
  std::uint8_t tiffCompress;                    // "Compress" (page 6, row 4)
  std::uint8_t gap713[3];
  std::int32_t batchAnimationDelay;             // "Animation Delay, milliseconds" (page 5, row 6)
  std::int32_t batchAnimationMode;              // "Animation Mode" (page 5, row 7)
  std::uint8_t batchDestroyAlignmentTemp;       // "Destroy Alig. Temp. at End" (page 5, row 9)
  std::uint8_t batchDestroyContourletTemp;      // "Destroy Cont. Temp. at End" (page 5, row 10)
  std::uint8_t gap726[2];

  void setDefaults();
};

// Resizing and enlargement (pages 20 to 34, 81, 149) and the neural nets (pages 21, 26 to 28).
// Offsets 728 to 1455.
struct resizeparams {
  std::uint8_t useScratchDisk;                  // "Use Scratch Disk" (page 20, row 1)
  std::uint8_t field729;
  std::uint8_t xinLiCenterToHalfPixel;          // "Center to Half Pixel" (page 22, row 3)
  std::uint8_t field731;
  std::int32_t xinLiNumberOfIterations;         // "Number of Iterations" (page 22, row 1)
  std::int32_t xinLiWindowSize;                 // "Window Size" (page 22, row 5)
  std::int32_t field740;
  std::int32_t lanczosOrder;                    // "Order" (page 33, row 1)
  std::int32_t field748[4];
  float field764;
  float field768;
  float field772;
  float bicubicSharpeningFactor;                // "Bicubic Sharpening Factor" (page 32, row 1)
  float xinLiBias;                              // "Bias" (page 22, row 6)
  std::uint8_t xinLiHaloSuppression;            // "Halo Suppression" (page 22, row 11)
  std::uint8_t gap785[3];
  std::int32_t outputWidth;                     // "Output Width" (page 30, row 1)
  std::int32_t outputHeight;                    // "Output Height" (page 30, row 2)
  std::uint8_t gap796[4];
  double horizontalScaleFactor;                 // "Horizontal Scale Factor" (page 30, row 3)
  double verticalScaleFactor;                   // "Vertical Scale Factor" (page 30, row 4)
  double horizontalOffset;                      // "Horizontal Offset" (page 30, row 5)
  double verticalOffset;                        // "Vertical Offset" (page 30, row 6)
  std::int32_t precedence;                      // "Precedence" (page 30, row 7)
  std::int32_t dominantChannel;                 // "Dominant Channel" (page 20, row 4)
  float triangulationBlurAmountForReductions;   // "Blur Amount for Reductions" (page 34, row 1)
  float xinLiTaperedWindowWeight;               // "Tapered Window Weight" (page 22, row 7)
  float xinLiNormalizationWeight;               // "Normalization Weight" (page 22, row 8)
  std::uint8_t field852;
  std::uint8_t xinLiZhaoModified12thOrder;      // "Zhao Modified 12th Order" (page 22, row 9)
  std::uint8_t gap854[2];
  float xinLiAntialiasParameterForZhao;         // "Antialias Parameter for Zhao" (page 22, row 10)
  std::uint8_t kernelExpansionForReductions;    // "Kernel Expansion for Reductions" (page 30, row 8)
  std::uint8_t optimalLinear;                   // "Optimal Linear" (page 30, row 9)
  std::uint8_t gap862[2];
  std::int32_t field864;
  std::int32_t field868;
  std::uint8_t field872;
  std::uint8_t gap873[3];
  std::int32_t field876;
  std::int32_t field880;
  std::uint8_t gap884[4];
  double field888;
  std::uint8_t field896;
  std::uint8_t gap897[3];
  std::int32_t tileHeight;                      // "Tile Height" (page 20, row 6)
  std::uint8_t field904;
  std::uint8_t gap905[3];
  float field908;
  float field912;
  float field916;
  float field920;
  std::int32_t field924;
  std::int32_t field928;
  float field932;
  float field936;
  std::int32_t field940;
  std::int32_t field944;
  std::int32_t field948;
  std::int32_t field952;
  std::int32_t field956;
  float field960;
  std::int32_t field964;
  std::int32_t field968;
  float field972;
  std::int32_t field976;
  float field980;
  std::int32_t field984;
  std::int32_t field988;
  std::int32_t field992;
  std::int32_t field996;
  std::int32_t field1000;
  std::int32_t field1004;
  std::int32_t field1008;
  std::int32_t field1012;
  std::uint8_t field1016;
  std::uint8_t field1017;
  std::uint8_t field1018;
  std::uint8_t field1019;
  std::uint8_t field1020;
  std::uint8_t gap1021[3];
  std::int32_t field1024;
  std::int32_t field1028;
  std::int32_t field1032;
  std::int32_t field1036;
  float field1040;
  float field1044;
  std::int32_t field1048;
  std::int32_t field1052;
  std::int32_t ddlSizeIterations;               // "Size Iters., k" (page 31, row 1)
  std::int32_t ddlOrder;                        // "Order" (page 31, row 2)
  std::int32_t ddlMode;                         // "Mode" (page 31, row 3)
  float ddlSigma1;                              // "Sigma 1" (page 31, row 4)
  float ddlSigma2;                              // "Sigma 2" (page 31, row 5)
  std::uint8_t ddlCenter;                       // "Center" (page 31, row 7)
  std::uint8_t ddlHaloSuppression;              // "Halo Suppression" (page 31, row 6)
  std::uint8_t ddlUseScratchDisk;               // "Use Scratch Disk" (page 31, row 8)
  std::uint8_t gap1079[1];
  std::int32_t pseudoInverseScale;              // "Integer Enlargement Scale" (page 29, row 1)
  std::int32_t pseudoInverseReduction;          // "Pseudoinverse of Reduction" (page 29, row 2)
  std::int32_t field1088;                       // read by Pseudo Inverse
  std::int32_t pseudoInverseShortcut;           // "Shortcut" (page 29, row 6)
  float pseudoInverseSharpeningRadius;          // "Inverse Sharpening Radius" (page 29, row 4)
  float pseudoInverseSharpeningAmount;          // "Inverse Sharpening Amount" (page 29, row 3)
  std::uint8_t pseudoInverseTestReduction;      // "Test Reduction Params. 1, 2, 3" (page 29, row 16)
  std::uint8_t gap1105[3];
  std::int32_t field1108;                       // read by Pseudo Inverse
  std::int32_t pseudoInverseSuperRezIterations;  // "Super Rez Iters" (page 29, row 7)
  float pseudoInverseEdgeSharpening1;           // "Edge Sharpening Param 1" (page 29, row 10)
  float pseudoInverseEdgeSharpening2;           // "Edge Sharpening Param 2" (page 29, row 11)
  float pseudoInverseJaggyRemovalParameter;     // "Jaggy Removal Parameter" (page 29, row 8)
  std::int32_t pseudoInverseEdgeSharpening;     // "Edge Sharpening" (page 29, row 9)
  std::int32_t seamCarveWidth;                  // "Width" (page 81, row 1)
  std::int32_t seamCarveHeight;                 // "Height" (page 81, row 2)
  std::int32_t seamCarveEnergyFunctionType;     // "Energy Function Type" (page 81, row 5)
  std::int32_t seamCarveBlendingIterations;     // "Iterations for Derivative Blending" (page 81, row 7)
  std::uint8_t seamCarveUpdateEnergyFunction;   // "Update Energy Function" (page 81, row 6)
  std::uint8_t seamCarveUseDiagonalDerivatives;  // "Use Diagonal Derivatives" (page 81, row 8)
  std::uint8_t gap1150[2];
  float seamCarveAvoidanceEnergyValue;          // "Avoidance Energy Value" (page 81, row 3)
  float seamCarveRemovalEnergyValue;            // "Removal Energy Value" (page 81, row 4)
  float seamCarveBlendingAvoidanceWeight;       // "Blending Avoidance Weight" (page 81, row 9)
  std::int32_t pseudoLadInnerIterations;        // "Inner Iterations" (page 25, row 6)
  std::int32_t pseudoLadOuterIterations;        // "Outer Iterations" (page 25, row 5)
  std::int32_t pseudoLadMode;                   // "Mode" (page 25, row 7)
  std::int32_t pseudoLadScale;                  // "Integer Enlargement Scale" (page 25, row 1)
  std::int32_t pseudoLadReduction;              // "Reduction Method to be Inverted" (page 25, row 2)
  std::int32_t pseudoLadShortcut;               // "Shortcut" (page 25, row 8)
  float pseudoLadTensorSigma;                   // "Tensor Sigma" (page 25, row 9)
  float pseudoLadEdgeSmoothingParameter;        // "Edge Smoothing Parameter" (page 25, row 4)
  float pseudoLadEdgeSharpeningParameter;       // "Edge Sharpening Parameter" (page 25, row 3)
  float pseudoLadHuberParameterMin;             // "Huber Parameter Min" (page 25, row 12)
  float pseudoLadHuberParameterMax;             // "Huber Parameter Max" (page 25, row 11)
  float field1208;                              // read by Pseudo LAD
  float pseudoLadExperimentalParameter1;        // "Experimental Parameter 1" (page 25, row 13)
  float field1216;                              // read by Pseudo LAD
  float pseudoLadExperimentalParameter2;        // "Experimental Parameter 2" (page 25, row 14)
  float pseudoLadVariableExponentMin;           // "Variable Exponent, Min" (page 25, row 18)
  float pseudoLadVariableExponentMax;           // "Variable Exponent, Max" (page 25, row 17)
  std::uint8_t pseudoLadShowEdgeMask;           // "Show Edge Mask" (page 25, row 16)
  std::uint8_t gap1233[3];
  float pseudoLadEdgeDetectorParameter;         // "Edge Detector Parameter" (page 25, row 15)
  float pseudoLadCheapTrickAmount;              // "Cheap Trick Amount" (page 25, row 10)
  std::uint8_t pseudoLadUseViqworker;           // "Use Viqworker.exe" (page 25, row 19)
  std::uint8_t gap1245[3];
  std::int32_t pseudoLadNumberOfThreads;        // "Number of Threads" (page 25, row 20)
  std::int32_t roussosMaragosReduction;         // "Reduction Method to be Inverted" (page 149, row 2)
  std::int32_t roussosMaragosScale;             // "Integer Enlargement Scale" (page 149, row 1)
  std::int32_t roussosMaragosIterations;        // "Iterations" (page 149, row 4)
  std::int32_t roussosMaragosSecondPassIterations;  // "Second Pass Iterations" (page 149, row 5)
  std::int32_t roussosMaragosShortcut;          // "Shortcut" (page 149, row 3)
  std::int32_t roussosMaragosRecalculationInterval;  // "Recalculation Interval" (page 149, row 8)
  float roussosMaragosTensorSigma;              // "Tensor Sigma" (page 149, row 6)
  float roussosMaragosSecondPassTensorSigma;    // "Second Pass Tensor Sigma" (page 149, row 7)
  float roussosMaragosStepSize;                 // "Step Size" (page 149, row 11)
  float roussosMaragosExponent1;                // "Exponent 1" (page 149, row 9)
  float roussosMaragosExponent2;                // "Exponent 2" (page 149, row 10)
  float roussosMaragosSharpening;               // "Sharpening" (page 149, row 12)
  std::uint8_t netUseViqworker;                 // "Use Viqworker.exe" (page 21, row 1)
  std::uint8_t netEnlargeUseAverageOf8Permutations;  // "Use Average of 8 Permutations" (page 27, row 3)
  std::uint8_t netEnlargeShowInformation;       // "Show Information" (page 27, row 6)
  std::uint8_t netTrainShowInformation;         // "Show Information" (page 26, row 20)
  std::uint8_t netShowThisDialogAutomatically;  // "Show This Dialog Automatically" (page 21, row 5)
  std::uint8_t gap1305[3];
  std::int32_t netEnlargeSelectNeuralNetFile;   // "Select Neural Net File" (page 27, row 1)
  std::int32_t netTrainSelectOperation;         // "Select Operation" (page 26, row 1)
  std::int32_t netTrainCost;                    // "Cost" (page 26, row 9)
  std::int32_t netCreateLastActivation;         // "Activation for Last Layer" (page 28, row 3)
  std::int32_t netCreateOtherActivation;        // "Activation for Other Layers" (page 28, row 4)
  std::int32_t netTrainDataPasses;              // "Data Passes" (page 26, row 2)
  std::int32_t netCreateNumberOfInputs;         // "Number of Inputs" (page 28, row 1)
  // "Layer 1 Number of Neurons" to "Layer 16 Number of Neurons" (page 28, rows 5 to 20)
  std::int32_t netCreateLayerNeurons[16];
  float netTrainInitialLearningRate;            // "Initial Learning Rate" (page 26, row 3)
  float netTrainFinalLearningRate;              // "Final Learning Rate" (page 26, row 4)
  float netTrainWeightInitDeviation;            // "Weight Initialization Dev." (page 26, row 7)
  std::uint8_t netTrainShuffleData;             // "Shuffle Data" (page 26, row 5)
  std::uint8_t gap1413[3];
  std::int32_t netTrainReductionType;           // "Reduction Type" (page 26, row 11)
  std::int32_t netTrainDataDirection;           // "Data Direction" (page 26, row 13)
  float netTrainGradientClipAmount;             // "Gradient Clip Amount" (page 26, row 16)
  float netTrainMomentumAmount;                 // "Momentum Amount" (page 26, row 18)
  std::int32_t netEnlargeNumberOfThreads;       // "Number of Threads" (page 27, row 8)
  std::int32_t netTrainNumberOfThreads;         // "Number of Threads" (page 26, row 19)
  std::int32_t field1440;                       // read by Create/Train/Retrain Net
  std::uint8_t netEnlargeUseYCbCrShortcut;      // "Use YCbCr Shortcut" (page 27, row 10)
  std::uint8_t gap1445[11];

  void setDefaults();
};

// Point operations of the Basic menu (pages 9, 11 to 16) and the custom curve (pages 38, 79).
// Offsets 1456 to 1679.
struct pointparams {
  float addConstantValue;                       // "Constant" (page 11, row 1)
  float multiplyConstantValue;                  // "Constant" (page 12, row 1)
  float gamma;                                  // "Gamma" (page 13, row 1)
  float addColorCoefficient;                    // "Coefficient" (page 14, row 1)
  float interpolateColorCoefficient;            // "Coefficient" (page 15, row 1)
  std::int32_t scaleShiftOutlierRadius;         // "Radius for Outlier Smoothing" (page 16, row 3)
  float scaleShiftMinimumQuantile;              // "Minimum Quantile -> 0" (page 16, row 1)
  float scaleShiftMaximumQuantile;              // "Maximum Quantile -> 255" (page 16, row 2)
  std::int32_t curveNumberOfLookupElements;     // "Number of Lookup Elements" (page 38, row 8)
  std::int32_t curveNumberOfControlPoints;      // "Number of Control Points" (page 38, row 9)
  std::int32_t curvePresetFunction;             // "Preset Function" (page 38, row 2)
  float curvePresetParameter;                   // "Parameter,C, for Preset" (page 38, row 3)
  float curveWeightForMiddlePoints;             // "Weight for Middle Points" (page 38, row 6)
  float curveWeightForEndPoints;                // "Weight for End Points" (page 38, row 5)
  std::uint8_t gap1512[8];
  float curvePoints[31];                        // control points of the custom curve
  std::int32_t curveDifferentialOrder;          // "Differential Order" (page 38, row 4)
  std::uint8_t curveBackgroundColor[3];         // "Background Color" (page 38, row 11), red, green, blue
  std::uint8_t curveIncreasingColor[3];         // "Curve Color for Increasing" (page 38, row 12)
  std::uint8_t curveNonIncreasingColor[3];      // "Curve Color for Non-increasing" (page 38, row 13)
  std::uint8_t curveVerticalLineColor[3];       // "Vertical Line Color" (page 38, row 14)
  std::uint8_t curveHorizontalLineColor[3];     // "Horizontal Line Color" (page 38, row 15)
  std::uint8_t curveCenterCrossColor[3];        // "Center Cross Color" (page 38, row 16)
  std::uint8_t curveConstrainMonotoneIncreasing;  // "Constrain Monotone Increasing" (page 38, row 7)
  std::uint8_t curveDirectlyUsePresetFunction;  // "Directly Use Preset Function" (page 38, row 1)
  std::uint8_t applyCurveForHdr;                // "For HDR" (page 79, row 1)
  std::uint8_t gap1669[3];
  float applyCurveColorSaturationControl;       // "Color Saturation Control" (page 79, row 2)
  float shiftKeepMaxShiftAmount;                // "Shift Amount" (page 9, row 1)

  void setDefaults();
};

// Rotation and shift (page 42), registrations (pages 44, 45), blank image (page 46).
// Offsets 1680 to 1743.
struct geomparams {
  float rotationAngle;                          // "Angle" (page 42, row 1)
  float field1684;
  float rotationAngleChange;                    // "Angle Change" (page 42, row 5)
  float rotationHorizontalOffset;               // "Horizontal Offset" (page 42, row 2)
  float rotationVerticalOffset;                 // "Vertical Offset" (page 42, row 3)
  float rotationHorizontalOffsetChange;         // "Change in Horizontal Offset" (page 42, row 6)
  float rotationVerticalOffsetChange;           // "Change in Vertical Offset" (page 42, row 7)
  std::int32_t rotationAccuracyIterations;      // "Iterations for Extra Accuracy" (page 42, row 4)
  std::int32_t register2AccuracyIterations;     // "Iterations for Extra Accuracy" (page 44, row 1)
  std::int32_t register4AccuracyIterations;     // "Iterations for Extra Accuracy" (page 45, row 1)
  std::uint8_t register4PerspectiveCrop;        // "Perspective Crop" (page 45, row 2)
  std::uint8_t gap1721[3];
  std::int32_t blankWidth;                      // "Width" (page 46, row 1)
  std::int32_t blankHeight;                     // "Height" (page 46, row 2)
  float blankBackgroundRed;                     // "Background Red" (page 46, row 3)
  float blankBackgroundGreen;                   // "Background Green" (page 46, row 4)
  float blankBackgroundBlue;                    // "Background Blue" (page 46, row 5)

  void setDefaults();
};

// Blur, sharpen and edge-preserving filters (pages 47, 51 to 59, 84, 85, 142, 152) and the
// Farbman and hysteresis pyramids (pages 87 to 89).
// Offsets 1744 to 2223.
struct filterparams {
  std::int32_t average3x3Iterations;            // "Iterations" (page 51, row 1)
  std::int32_t lensBlurIterations;              // "Iterations" (page 52, row 2)
  std::int32_t lensBlurRadius;                  // "Lens Blur Radius" (page 52, row 1)
  std::uint8_t lensBlurMaskedInput;             // "Masked Input" (page 52, row 3)
  std::uint8_t gap1757[3];
  std::int32_t medianIterations;                // "Iterations" (page 53, row 2)
  std::uint8_t medianMaskedInput;               // "Masked Input" (page 53, row 3)
  std::uint8_t medianGaussianWeighted;          // "Gaussian Weighted" (page 53, row 4)
  std::uint8_t gap1766[2];
  float medianRadius;                           // "Radius" (page 53, row 1)
  std::int32_t wmmrIterations;                  // "Iterations" (page 54, row 2)
  std::int32_t wmmrRadius;                      // "Radius" (page 54, row 1)
  std::uint8_t wmmrMaskedInput;                 // "Masked Input" (page 54, row 3)
  std::uint8_t gap1781[3];
  std::int32_t bilateralIterations;             // "Iterations" (page 55, row 4)
  std::int32_t bilateralIntensityDistribution;  // "Intensity Distribution" (page 55, row 3)
  std::int32_t bilateralWindowSize;             // "Window Size" (page 55, row 1)
  std::uint8_t bilateralUseMedian;              // "Use Bilateral Median" (page 55, row 5)
  std::uint8_t gap1797[3];
  float bilateralIntensitySpreadFactor;         // "Intensity Spread Factor" (page 55, row 2)
  std::int32_t isophoteIterations;              // "Iterations" (page 56, row 1)
  std::int32_t isophoteOffset;                  // "Offset" (page 56, row 4)
  std::int32_t isophoteMode;                    // "Mode" (page 56, row 5)
  std::int32_t isophoteModulus;                 // "Modulus" (page 56, row 3)
  float isophoteCoefficient;                    // "Coefficient" (page 56, row 2)
  std::int32_t jensenMode;                      // "Mode" (page 57, row 5)
  std::int32_t jensenWindowSize;                // "Window Size" (page 57, row 1)
  std::int32_t jensenDominantChannel;           // "Dominant Channel" (page 57, row 4)
  std::int32_t jensenIterations;                // "Iterations" (page 57, row 6)
  std::int32_t jensenSegments;                  // "Segments" (page 57, row 8)
  float jensenEdgeDetectionParameter1;          // "Edge Detection Parameter 1" (page 57, row 2)
  float jensenEdgeDetectionParameter2;          // "Edge Detection Parameter 2" (page 57, row 3)
  float jensenEdgeBlurringParameter;            // "Edge Blurring Parameter" (page 57, row 7)
  std::uint8_t jensenUseForDefringing;          // "Use for Defringing" (page 57, row 10)
  std::uint8_t gap1857[3];
  std::int32_t unsharpRadius;                   // "Radius" (page 58, row 2)
  std::int32_t unsharpMode;                     // "Mode" (page 58, row 1)
  float unsharpAmount;                          // "Amount" (page 58, row 3)
  float unsharpBlurThreshold;                   // "Blur Threshold" (page 58, row 4)
  float unsharpNoOpThreshold;                   // "NoOp Threshold" (page 58, row 5)
  float unsharpSharpeningThreshold;             // "Sharpening Threshold" (page 58, row 6)
  float gaussianSx;                             // "Sx" (page 59, row 1)
  float gaussianSy;                             // "Sy" (page 59, row 2)
  std::int32_t field1892;
  std::int32_t field1896;
  float field1900;
  float field1904;
  float motionBlurDistance;                     // "Motion Blur Distance" (page 52, row 4)
  float motionBlurAngle;                        // "Motion Blur Angle" (page 52, row 5)
  float nlMeansThreshold;                       // "Threshhold" (page 142, row 3)
  std::int32_t nlMeansSearchRadius;             // "Search Radius" (page 142, row 2)
  std::int32_t nlMeansWindowRadius;             // "Window Radius" (page 142, row 1)
  std::int32_t nlMeansIntensityDistribution;    // "Intensity Distribution" (page 142, row 4)
  std::uint8_t nlMeansUseMedian;                // "Use NL Means Median" (page 142, row 5)
  std::uint8_t nlMeansCombineChannels;          // "Combined Color Channels" (page 142, row 6)
  std::uint8_t nlMeansUseModification;          // "Use Modification" (page 142, row 7)
  std::uint8_t gap1935[1];
  std::int32_t hysteresisIterations;            // "Iterations" (page 47, row 2)
  float hysteresisTolerance;                    // "Tolerance" (page 47, row 1)
  std::uint8_t hysteresisCombineChannels;       // "Combine Channels" (page 47, row 3)
  std::uint8_t hysteresisArtifactReduction;     // "Artifact Reduction" (page 47, row 4)
  std::uint8_t hysteresisCreateDifferentialImage;  // "Create Differential Image" (page 47, row 6)
  std::uint8_t gap1947[1];
  std::int32_t hysteresisIterationsForHaloReduction;  // "Iterations for Halo Reduction" (page 47, row 5)
  std::int32_t hysteresisOutlierRadius;         // "Radius for Outlier Removal" (page 47, row 7)
  float field1956;
  std::int32_t field1960;
  std::int32_t field1964;
  std::uint8_t field1968;
  std::uint8_t gap1969[3];
  std::int32_t poissonIterations;               // "Poisson Iterations" (page 84, row 3)
  float poissonSharpeningAmount;                // "Sharpening Amount" (page 84, row 1)
  float poissonScaleFactor;                     // "Scale Factor" (page 84, row 2)
  std::int32_t farbmanIterations1;              // "Iterations 1" (page 85, row 1)
  std::int32_t farbmanIterations2;              // "Iterations 2" (page 85, row 2)
  std::int32_t farbmanOutlierRadius;            // "Radius for Outlier Removal" (page 85, row 9)
  float farbmanLambda;                          // "Lambda" (page 85, row 3)
  float farbmanAlpha;                           // "Alpha" (page 85, row 4)
  float farbmanEpsilon;                         // "Epsilon" (page 85, row 5)
  std::uint8_t farbmanUseMagnitudes;            // "Use Magnitudes" (page 85, row 6)
  std::uint8_t farbmanCreateDifferentialImage;  // "Create Differential Image" (page 85, row 8)
  std::uint8_t farbmanUseDiagonalDerivatives;   // "Use Diagonal Derivatives" (page 85, row 7)
  std::uint8_t gap2011[1];
  // read by Integrate Pyramid, Make Farbman Pyramid, Make Hysteresis Pyramid
  std::int32_t field2012;
  std::int32_t field2016;                       // read by Make Farbman Pyramid, Make Hysteresis Pyramid
  std::int32_t field2020;                       // read by Make Farbman Pyramid, Make Hysteresis Pyramid
  std::int32_t field2024;
  std::int32_t farbmanPyramidNumberOfDetailLevels;  // "Number of Detail Levels" (page 87, row 1)
  std::int32_t farbmanPyramidIterations1;       // "Iterations 1" (page 87, row 3)
  std::int32_t farbmanPyramidIterations2;       // "Iterations 2" (page 87, row 4)
  float farbmanPyramidLambdaFinestLevel;        // "Lambda, Finest Level" (page 87, row 6)
  float farbmanPyramidAlphaFinestLevel;         // "Alpha, Finest Level" (page 87, row 9)
  float farbmanPyramidLambdaCoarsestLevel;      // "Lambda, Coarest Level" (page 87, row 7)
  float farbmanPyramidAlphaCoarsestLevel;       // "Alpha, Coarsest Level" (page 87, row 10)
  std::uint8_t farbmanPyramidUseMagnitudes;     // "Use Magnitudes" (page 87, row 12)
  std::uint8_t farbmanPyramidUseDiagonalDerivatives;  // "Use Diagonal Derivatives" (page 87, row 13)
  std::uint8_t farbmanPyramidUseViqworker;      // "Use Viqworker.exe" (page 87, row 16)
  std::uint8_t farbmanPyramidUseParallelProcessing;  // "Use Parallel Processing" (page 87, row 17)
  std::int32_t integratePyramidOutlierRadius;   // "Radius for Outlier Removal" (page 88, row 19)
  std::int32_t integratePyramidCurveAppliedToBase;  // "Curve Applied to Base" (page 88, row 12)
  std::int32_t integratePyramidCurveAppliedToDetails;  // "Curve Applied to Details" (page 88, row 14)
  std::uint8_t gap2072[8];
  // "Base Weight", "Detail Weight 1 (Finest)" to "Detail Weight 8" (page 88, rows 3 to 11)
  float integratePyramidWeights[9];
  std::uint8_t gap2116[12];
  float field2128[9];
  float integratePyramidBaseParameter;          // "Base Parameter" (page 88, row 13)
  float integratePyramidFirstDetailParameter;   // "First Detail Parameter" (page 88, row 15)
  float integratePyramidLastDetailParameter;    // "Last Detail Parameter" (page 88, row 16)
  std::uint8_t integratePyramidEnterWeightsWithSliders;  // "Enter Weights with Sliders" (page 88, row 1)
  std::uint8_t integratePyramidBufferFilesInRam;  // "Buffer Files in RAM" (page 88, row 2)
  std::uint8_t pyramidUseScratchFiles;          // "Use Scratch Files" (page 87, row 14; page 89, row 13)
  std::uint8_t gap2179[1];
  std::int32_t hysteresisPyramidNumberOfDetailLevels;  // "Number of Detail Levels" (page 89, row 1)
  std::uint8_t hysteresisPyramidCombineChannels;  // "Combine Channels" (page 89, row 2)
  std::uint8_t hysteresisPyramidArtifactReduction;  // "Artifact Reduction" (page 89, row 3)
  std::uint8_t gap2186[2];
  float hysteresisPyramidToleranceFinestLevel;  // "Tolerance, Finest Level" (page 89, row 5)
  float hysteresisPyramidToleranceCoarsestLevel;  // "Tolerance, Coarsest Level" (page 89, row 6)
  std::int32_t hysteresisPyramidIterationsFinestLevel;  // "Hyst. Iters., Finest Level" (page 89, row 8)
  std::int32_t hysteresisPyramidIterationsCoarsestLevel;  // "Hyst. Iters., Coarsest Level" (page 89, row 9)
  // "Iters., Halo Reduction, Finest Level" (page 89, row 11)
  std::int32_t hysteresisPyramidHaloIterationsFinestLevel;
  // "Iters., Halo Reduction, Coarsest Level" (page 89, row 12)
  std::int32_t hysteresisPyramidHaloIterationsCoarsestLevel;
  std::int32_t homogenizeMode;                  // "Mode" (page 152, row 1)
  std::uint8_t hysteresisPyramidUseViqworker;   // "Use Viqworker.exe" (page 89, row 15)
  std::uint8_t hysteresisPyramidUseParallelProcessing;  // "Use Parallel Programming" (page 89, row 16)
  std::uint8_t gap2218[6];

  void setDefaults();
};

// Two-layer operations (pages 62 to 64, 67, 82) and kernels (pages 143 to 147).
// Offsets 2224 to 3055.
struct layerparams {
  float interpolateLayersCoefficient;           // "Coefficient" (page 62, row 1)
  std::uint8_t interpolateLayersNormalize;      // "Normalize" (page 62, row 2)
  std::uint8_t gap2229[3];
  std::int32_t interpolateLayersOutlierRadius;  // "Radius for Outlier Removal" (page 62, row 3)
  float matchCanvasRed;                         // "R" (page 63, row 1)
  float matchCanvasGreen;                       // "G" (page 63, row 2)
  float matchCanvasBlue;                        // "B" (page 63, row 3)
  std::int32_t field2248;
  float field2252;
  std::int32_t matchPolynomialDegree;           // "Polynomial Degree" (page 64, row 2)
  float matchChannel1AtMost;                    // "less than and including" (page 64, row 4)
  float matchChannel1AtLeast;                   // "greater than and including" (page 64, row 5)
  float matchChannel2AtMost;                    // "less than and including" (page 64, row 7)
  float matchChannel2AtLeast;                   // "greater than and including" (page 64, row 8)
  float matchChannel3AtMost;                    // "less than and including" (page 64, row 10)
  float matchChannel3AtLeast;                   // "greater than and including" (page 64, row 11)
  std::uint8_t matchExcludePixelsInChannel1;    // "Exclude Pixels in Channel 1" (page 64, row 3)
  std::uint8_t matchExcludePixelsInChannel2;    // "Exclude Pixels in Channel 2" (page 64, row 6)
  std::uint8_t matchExcludePixelsInChannel3;    // "Exclude Pixels in Channel 3" (page 64, row 9)
  std::uint8_t matchUseSortedValues;            // "Use Sorted Values" (page 64, row 12)
  // coefficients per channel fitted by the least-absolute-deviations match
  float polynomialCoefficients[3][8];
  std::int32_t field2384;
  float showCombinedWeightForBottomLayer;       // "Weight for Bottom Layer" (page 67, row 1)
  std::uint8_t field2392;
  std::uint8_t gap2393[3];
  std::int32_t matchNumberOfLevels;             // "Number of Levels" (page 64, row 18)
  std::uint8_t matchMode;                       // "Mode" (page 64, row 20)
  std::uint8_t gap2401[3];
  float matchPercentile;                        // "Percentile" (page 64, row 14)
  float matchIncrement;                         // "Increment" (page 64, row 15)
  std::int32_t blendedIterations;               // "Iterations" (page 82, row 1)
  std::int32_t blendedMode;                     // "Mode" (page 82, row 4)
  float blendedOutsideWeight;                   // "Outside Weight" (page 82, row 2)
  float blendedInsideWeight;                    // "Inside Weight" (page 82, row 3)
  std::uint8_t blendedUsePyramid;               // "Use Pyramid" (page 82, row 11)
  std::uint8_t gap2429[3];
  std::int32_t findKernelWidth;                 // "Width" (page 143, row 1)
  std::int32_t findKernelHeight;                // "Height" (page 143, row 2)
  std::int32_t findKernelConstraints;           // "Constraints" (page 143, row 3)
  std::uint8_t field2444;
  // "Format Specifier, a printf-style number format" (page 146, row 1)
  char saveKernelFormat[256];
  std::uint8_t viewKernelShowKernel;            // "View Kernel" (page 144, row 1)
  std::uint8_t viewKernelShowSvd;               // "View Singular Value Decomposition" (page 144, row 2)
  // "Format Specifier, a printf-style number format" (page 144, row 3)
  char viewKernelFormat[256];
  std::uint8_t convolutionUseSvd;               // "Use SVD" (page 145, row 1)
  std::uint8_t convolutionNormalizeToOne;       // "Normalize to One" (page 145, row 3)
  std::uint8_t gap2961[3];
  std::int32_t convolutionSvdRowPairs;          // "Number of SVD Row Pairs" (page 145, row 2)
  std::int32_t convolutionInnerIterations;      // "Inner Iterations" (page 145, row 13)
  std::int32_t convolutionOuterIterations;      // "Outer Iterations" (page 145, row 12)
  std::int32_t convolutionMode;                 // "Mode" (page 145, row 14)
  float convolutionEdgeSmoothingParameter;      // "Edge Smoothing Parameter" (page 145, row 11)
  float convolutionEdgeSharpeningParameter;     // "Edge Sharpening Parameter" (page 145, row 10)
  float convolutionTensorSigma;                 // "Tensor Sigma" (page 145, row 15)
  float field2992;
  float field2996;
  float field3000;
  float field3004;
  std::uint8_t convolutionReportPsnr;           // "Report PSNR" (page 145, row 4)
  // "Disregard Border Region for PSNR" (page 145, row 5)
  std::uint8_t convolutionDisregardBorderRegionForPsnr;
  std::uint8_t gap3010[2];
  std::int32_t makeKernelType;                  // "Kernel Type" (page 147, row 1)
  std::int32_t makeKernelUniformWidth;          // "Uniform Width" (page 147, row 3)
  std::int32_t makeKernelUniformHeight;         // "Uniform Height" (page 147, row 4)
  float makeKernelLensRadius;                   // "Lens Radius" (page 147, row 2)
  float makeKernelHorizontalGaussianStdDev;     // "Horizontal Gaussian Std.Dev.," (page 147, row 5)
  float makeKernelVerticalGaussianStdDev;       // "Vertical Gaussian Std.Dev.," (page 147, row 6)
  float makeKernelRotationAngle;                // "Rotation Angle" (page 147, row 7)
  float makeKernelGaussianDifferenceAmount;     // "Gaussian Difference Amount" (page 147, row 9)
  float makeKernelGaussianDifferenceStdDev1;    // "Gaussian Difference Std.Dev. 1" (page 147, row 10)
  float makeKernelGaussianDifferenceStdDev2;    // "Gaussian Difference Std.Dev. 2" (page 147, row 11)
  std::uint8_t gap3052[4];

  void setDefaults();
};

// Mask by colour and by edges (pages 71, 72), paint cursor (page 75), smooth mask (page 117),
// spot removal (page 151).
// Offsets 3056 to 3107.
struct maskparams {
  float colorMaskTolerance;                     // "Tolerance" (page 71, row 1)
  float colorMaskToleranceIncrement;            // "Increment for Tolerance" (page 71, row 2)
  std::int32_t colorMaskQueueColors;            // "Number of Queue Colors" (page 71, row 3)
  std::int32_t colorMaskNorm;                   // "Norm" (page 71, row 4)
  float edgeMaskTolerance;                      // "Tolerance" (page 72, row 1)
  float edgeMaskToleranceIncrement;             // "Increment for Tolerance" (page 72, row 2)
  std::int32_t edgeMaskType;                    // "Type of Edge Detection" (page 72, row 3)
  std::int32_t paintCursorRadius;               // "Cursor Radius" (page 75, row 2)
  std::int32_t paintCursorColor;                // "Cursor Color" (page 75, row 1)
  float edgeMaskLogStdDev;                      // "LoG Standard Deviation" (page 72, row 4)
  std::int32_t smoothMaskIterations;            // "Iterations" (page 117, row 1)
  std::uint8_t edgeMaskZeroNormalization;       // "Zero Normalization" (page 72, row 5)
  std::uint8_t gap3101[3];
  std::int32_t unspotSensitivity;               // "Sensitivity" (page 151, row 1)

  void setDefaults();
};

// Display resampling (page 92).
// Offsets 3108 to 3119.
struct viewparams {
  std::int32_t interpolationMethod;             // "Interpolation Method" (page 92, row 1)
  std::int32_t lanczosOrder;                    // "Lanczos Order" (page 92, row 2)
  float bicubicParameter;                       // "Bicubic Parameter" (page 92, row 3)

  void setDefaults();
};

// Bar pattern (page 116).
// Offsets 80736 to 80763.
struct barparams {
  std::int32_t horizontalBarWidth;              // "Horizontal Bar Width" (page 116, row 5)
  std::int32_t horizontalBarSpacing;            // "Horizontal Bar Spacing" (page 116, row 6)
  std::int32_t horizontalBarOffset;             // "Horizontal Bar Offset from Top/Bottom" (page 116, row 7)
  std::int32_t verticalBarWidth;                // "Vertical Bar Width" (page 116, row 1)
  std::int32_t verticalBarSpacing;              // "Vertical Bar Spacing" (page 116, row 2)
  std::int32_t verticalBarOffset;               // "Vertical Bar Offset from Left" (page 116, row 3)
  std::uint8_t offsetFromBottomInsteadOfTop;    // "Offset from Bottom Instead of Top" (page 116, row 8)
  std::uint8_t gap80761[3];

  void setDefaults();
};

// The coding parameters of one IFS channel group (Y, Ey, Cb or Cr).
struct ifscodingparams {
  std::int32_t rangeBlockSize;
  std::int32_t errorCorrections;
  std::int32_t domainToRangeRatio;
  float parameter1;
  float parameter2;
  float maxMultiplier;
};

// IFS models (pages 120 to 123).
// Offsets 80764 to 80911.
struct ifsparams {
  ifscodingparams channels[4];                  // Y, Ey, Cb and Cr coding parameters (pages 122 and 123)
  std::int32_t scaleFactor;                     // "Integer Scale Factor" (page 120, row 1)
  std::int32_t iterations;                      // "Number of Iterations" (page 120, row 2)
  // "Y Mode", "Ey Mode", "Cb Mode", "Cr Mode" (page 120, rows 3 to 6)
  std::int32_t modes[4];
  std::uint8_t useScratchDisk;                  // "Use Scratch Disk" (page 120, row 7)
  std::uint8_t gap80885[3];
  std::int32_t sharpeningFactor;                // "Y & E: Sharpening Factor" (page 122, row 15)
  std::uint8_t warningMessage;                  // "Warning Message" (page 121, row 1)
  std::uint8_t useCustomSettings;               // "Use Custom Settings" (page 121, row 2)
  std::uint8_t gap80894[2];
  std::int32_t inputSizeMp;                     // "Approx. Size of Input Image, MP" (page 121, row 3)
  std::int32_t inputQuality;                    // "Approx. Quality of Input Image" (page 121, row 4)
  std::int32_t tileWidth;                       // "Tile Width" (page 121, row 8)
  std::int32_t tileHeight;                      // "Tile Height" (page 121, row 9)

  // Y 0, Ey 1, Cb 2, Cr 3: the index of a group in `channels` and `modes`.
  enum { kY = 0, kEy = 1, kCb = 2, kCr = 3 };
  // The coding parameters of the four groups and the sharpening factor.
  void setErrorDefaults();
  void setDefaults();
};

// Printing (page 94).
// Offsets 80912 to 80935.
struct printparams {
  std::uint8_t horizontalCentering;             // "Horizontal Centering" (page 94, row 1)
  std::uint8_t verticalCentering;               // "Vertical Centering" (page 94, row 2)
  std::uint8_t gap80914[2];
  std::int32_t printInterpolationMode;          // "Interpolation Mode" (page 94, row 3)
  std::int32_t printLanczosOrder;               // "Lanczos Order" (page 94, row 4)
  std::uint8_t autoDetermineResolution;         // "Auto-Determine Printer's Resolution" (page 94, row 10)
  std::uint8_t gap80925[3];
  std::int32_t horizontalResolution;            // "Horizontal Resolution" (page 94, row 11)
  std::int32_t verticalResolution;              // "Vertical Resolution" (page 94, row 12)

  void setDefaults();
};

// Texture record and inpainting (pages 76, 77), smudge (page 95), colorize (page 96).
// Offsets 80936 to 81015.
struct paintparams {
  std::int32_t textureAutoregressiveWidth;      // "Autoregressive Width" (page 76, row 1)
  std::int32_t textureAutoregressiveHeight;     // "Autoregressive Height" (page 76, row 2)
  std::int32_t inpaintStepIterations;           // "Step Iterations" (page 77, row 8)
  std::int32_t inpaintDominantChannel;          // "Dominant Channel" (page 77, row 5)
  std::int32_t inpaintMode;                     // "Mode" (page 77, row 4)
  std::int32_t inpaintRecalculationInterval;    // "Recalculation Interval" (page 77, row 10)
  std::int32_t inpaintEnlargementScale;         // "Enlargement Scale" (page 77, row 15)
  std::int32_t inpaintOffsetForEvenScale;       // "Offset for Even Scale" (page 77, row 16)
  float inpaintStepSize;                        // "Step Size" (page 77, row 6)
  float inpaintStandardDeviation;               // "Standard Deviation" (page 77, row 9)
  float inpaintParameter;                       // "Parameter" (page 77, row 7)
  float inpaintInitializationExitTolerance;     // "Initialization Exit Tolerance" (page 77, row 2)
  std::uint8_t inpaintInitialize;               // "Initialize" (page 77, row 1)
  std::uint8_t gap80985[3];
  float smudgePressure;                         // "Pressure" (page 95, row 1)
  float smudgeBrushTaper;                       // "Brush Taper" (page 95, row 2)
  std::int32_t smudgeIterations;                // "Iterations" (page 95, row 3)
  std::int32_t colorizeIterations;              // "Iterations" (page 96, row 1)
  std::int32_t colorizeMode;                    // "Mode" (page 96, row 3)
  float colorizeExponent;                       // "Exponent" (page 96, row 2)
  float colorizeInitialDistance;                // "Initial Distance" (page 96, row 4)

  void setDefaults();
};

// Tschumperle regularization (page 135) and the shock filter (page 136).
// Offsets 81016 to 81063.
struct pdeparams {
  std::int32_t tschumperleIterations;           // "Iterations" (page 135, row 1)
  std::int32_t tschumperleMode;                 // "Mode" (page 135, row 3)
  std::int32_t tschumperleRecalculationInterval;  // "Recalculation Interval" (page 135, row 2)
  float tschumperleStandardDeviation;           // "Standard Deviation" (page 135, row 4)
  float tschumperleBlurStepSize;                // "Blur Step Size" (page 135, row 5)
  float tschumperleEdgeStepSize;                // "Edge Step Size" (page 135, row 7)
  float tschumperleBlurParameter;               // "Blur Parameter" (page 135, row 6)
  float tschumperleEdgeParameter;               // "Edge Parameter" (page 135, row 8)
  std::int32_t shockIterations;                 // "Iterations" (page 136, row 1)
  float shockStandardDeviation;                 // "Standard Deviation" (page 136, row 3)
  float shockStepSize;                          // "Step Size" (page 136, row 2)
  float shockEdgeFactor;                        // "Edge Factor" (page 136, row 4)

  void setDefaults();
};

// GammaX colour spaces and paint cursor offsets (page 93), difference statistics (page 148),
// FFT (page 150). The first 64 bytes are the parameter block of FFT and Difference Statistics.
// Offsets 81064 to 81135.
struct miscparams {
  float colorSpaceGamma;                        // "Color Space Gamma" (page 93, row 5)
  std::int32_t paintCursorXOffset;              // "Paint Cursor X Offset" (page 93, row 7)
  std::int32_t paintCursorYOffset;              // "Paint Cursor Y Offset" (page 93, row 8)
  std::int32_t statisticsLeftBorder;            // "Left Border to Disregard" (page 148, row 1)
  std::int32_t statisticsRightBorder;           // "Right Border to Disregard" (page 148, row 2)
  std::int32_t statisticsBottomBorder;          // "Bottom Border to Disregard" (page 148, row 3)
  std::int32_t statisticsTopBorder;             // "Top Border to Disregard" (page 148, row 4)
  std::uint8_t statisticsReportMssim;           // "Report MSSIM" (page 148, row 5)
  std::uint8_t gap81093[3];
  float statisticsStdDev;                       // "Std.Dev." (page 148, row 6)
  std::int32_t statisticsWindowRadius;          // "Window Radius in Std.Devs." (page 148, row 7)
  double statisticsSsimK1;                      // read by Difference Statistics
  double statisticsSsimK2;                      // read by Difference Statistics
  std::uint8_t fftCenterOrigin;                 // "Center Origin" (page 150, row 2)
  std::uint8_t fftConvertToMagnitudeAndPhase;   // "Convert to Magnitude and Phase" (page 150, row 1)
  std::uint8_t gap81122[2];
  std::int32_t fftMinimumBorder;                // "Minimum Border" (page 150, row 3)
  std::uint8_t gap81128[8];

  void setDefaults();
};

// A reserved block: nothing reads it, but its defaults are part of the file image.
// Offsets 81136 to 81535.
struct reservedparams {
  std::int32_t field81136;
  std::int32_t field81140;
  std::int32_t field81144;
  std::int32_t field81148;
  float field81152;
  float field81156;
  float field81160;
  float field81164;
  std::int32_t field81168[22];
  std::int32_t field81256;
  std::int32_t field81260;
  float field81264;
  float field81268;
  std::int32_t field81272;
  std::int32_t field81276;
  std::uint8_t field81280;
  std::uint8_t gap81281[3];
  std::int32_t field81284;
  std::int32_t field81288;
  std::int32_t field81292[6];
  std::uint8_t gap81316[12];
  float field81328[15];
  std::uint8_t gap81388[36];
  float field81424[15];
  std::uint8_t gap81484[24];
  std::int32_t field81508;
  std::int32_t field81512;
  std::uint8_t field81516;
  std::uint8_t gap81517[3];
  float field81520;
  float field81524;
  std::uint8_t gap81528[8];

  void setDefaults();
};

// Periodic smoothing (pages 140, 141).
// Offsets 81536 to 81683.
struct periodicparams {
  std::int32_t smoothingFunction;               // "Smoothing Function" (page 140, row 1)
  std::int32_t iterations;                      // "Iterations" (page 140, row 2)
  std::int32_t numberOfPoints;                  // "Number of Points" (page 140, row 3)
  std::int32_t patternType;                     // "Type of Pattern" (page 140, row 5)
  float radius;                                 // "Radius or Period of Repetition" (page 140, row 4)
  std::int32_t dx[16];                          // horizontal index offsets of points 1 to 16 (page 141)
  std::int32_t dy[16];                          // vertical index offsets of points 1 to 16 (page 141)

  void setDefaults();
};

// Stacking, alignment and the alignment template (pages 61, 65, 68, 69, 73, 80, 83, 118, 131).
// Offsets 81684 to 81911.
struct stackparams {
  std::int32_t field81684;                      // read by Stacking (Regular and Modified)
  std::int32_t field81688;
  std::int32_t stackMode;                       // "Mode" (page 65, row 1)
  std::int32_t field81696;
  std::int32_t field81700;
  float field81704[8];
  std::int32_t templateMinimumDimension;        // "Minimum Dimension in Pyramid" (page 118, row 1)
  std::uint8_t field81740;
  std::uint8_t stackAllowPreprocessing;         // "Allow Preprocessing" (page 65, row 2)
  std::uint8_t alignMorphologicalAccuracy;      // "Extra Morphological Accuracy" (page 68, row 7)
  std::uint8_t gap81743[1];
  std::int32_t contourletPyramidMode;           // "Pyramid Mode" (page 131, row 10)
  std::int32_t dofPyramidMode;                  // "Pyramid Mode" (page 80, row 15)
  std::int32_t fusionPyramidMode;               // "Pyramid Mode" (page 61, row 20)
  std::uint8_t contourletWarning;               // "Warning" (page 131, row 1)
  std::uint8_t gap81757[3];
  // "No. Directions, Level 1" to "Level 5" (page 131, rows 3 to 7)
  float contourletDirections[5];
  std::int32_t alignSelectType;                 // "Select Type" (page 68, row 1)
  std::int32_t alignErrorMode;                  // "Error Mode" (page 68, row 10)
  std::int32_t alignInterpolationAccuracy;      // "Extra Interpolation Accuracy" (page 68, row 8)
  std::int32_t translateInterpolationAccuracy;  // "Extra Interpolation Accuracy" (page 69, row 2)
  float alignMinimumScaleFactor;                // "Minimum Scale Factor" (page 68, row 2)
  float alignMaximumScaleFactor;                // "Maximum Scale Factor" (page 68, row 3)
  float alignMaximumShift;                      // "Maximum Shift" (page 68, row 4)
  std::int32_t blockAlignBlockSize;             // "Block Size for Block Align" (page 73, row 1)
  float translatePrecision;                     // "Precision in Pixels" (page 69, row 1)
  float blockAlignSearchRadius;                 // "Search Radius for Block Align" (page 73, row 2)
  float blockAlignCoordinateSmoothing;          // "Coordinate Smoothing" (page 73, row 3)
  std::int32_t blockAlignInterpolationAccuracy;  // "Extra Interpolation Accuracy" (page 73, row 4)
  float hdrParameter1;                          // "HDR Parmeter 1" (page 83, row 2)
  std::int32_t hdrColorSpace;                   // "HDR Color Space" (page 83, row 1)
  std::uint8_t hdrNoiseReduction;               // "HDR Noise Reduction" (page 83, row 3)
  std::uint8_t gap81837[3];
  std::int32_t fusionContrastMode;              // "Contrast Mode" (page 61, row 4)
  std::int32_t fusionPoissonIterations;         // "Poisson Iterations" (page 61, row 10)
  float fusionContrastExponent;                 // "Wc, Contrast Exponent" (page 61, row 1)
  float fusionSaturationExponent;               // "Ws, Color Saturation Exponent" (page 61, row 2)
  float fusionExposureExponent;                 // "We,Exposure Exponent" (page 61, row 3)
  float fusionExposureDeviation;                // "Exposure Stand. Dev." (page 61, row 5)
  float fusionPoissonSharpeningFactor;          // "Poisson Sharpening Factor" (page 61, row 11)
  float fusionComboCoefA;                       // "Combo Coef. A" (page 61, row 6)
  float fusionContrastCoefB;                    // "Contrast Coef. B" (page 61, row 7)
  float fusionSaturationCoefC;                  // "Saturation Coef. C" (page 61, row 8)
  float fusionExposureCoefD;                    // "Exposure Coef. D" (page 61, row 9)
  float dofChannel1Tolerance;                   // "Channel 1 Tolerance" (page 80, row 3)
  float dofChannel1ScaleAttenuation;            // "Channel 1 Scale Attenuation" (page 80, row 4)
  float dofChannel2Tolerance;                   // "Channel 2 Tolerance" (page 80, row 6)
  float dofChannel2ScaleAttenuation;            // "Channel 2 Scale Attenuation" (page 80, row 7)
  float dofChannel3Tolerance;                   // "Channel 3 Tolerance" (page 80, row 9)
  float dofChannel3ScaleAttenuation;            // "Channel 3 Scale Attenuation" (page 80, row 10)
  std::int32_t field81908;

  void setDefaults();
};

// Tone maps (pages 74, 78).
// Offsets 81912 to 81999.
struct tonemapparams {
  float toneMap1ContrastParameter;              // "Contrast Parameter" (page 78, row 1)
  float toneMap1ColorSaturation;                // "Color Saturation" (page 78, row 2)
  float toneMap1Sharpener;                      // "Sharpener" (page 78, row 4)
  std::uint8_t toneMap1UseSlidersForRedo;       // "Use Sliders for Redo" (page 78, row 5)
  std::uint8_t gap81925[3];
  std::int32_t toneMap1OutlierRadius;           // "Radius For Outlier Removal" (page 78, row 3)
  std::int32_t toneMap2Iterations;              // "Iterations" (page 74, row 5)
  std::int32_t toneMap2SecondaryIterations;     // "Secondary Iterations" (page 74, row 6)
  std::int32_t toneMap2PresetFunction;          // "Preset Function" (page 74, row 3)
  std::int32_t toneMap2OutlierRadius;           // "Radius for Outlier Removal" (page 74, row 9)
  std::uint8_t toneMap2Equalize;                // "Equalize" (page 74, row 2)
  std::uint8_t toneMap2UseDiagonalDifferences;  // "Use Diagonal Differences" (page 74, row 7)
  std::uint8_t toneMap2UseMagnitudes;           // "Use Magnitudes" (page 74, row 8)
  std::uint8_t gap81951[1];
  float toneMap2ColorSaturation;                // "Color Saturation" (page 74, row 1)
  float toneMap2PresetParameter;                // "Parameter,C, for Above" (page 74, row 4)
  std::int32_t toneMap1HysteresisIterations;    // "Hysteresis Iterations" (page 78, row 7)
  float toneMap1HysteresisTolerance;            // "Hysteresis Tolerance" (page 78, row 8)
  std::int32_t toneMap1IterationsForHaloReduction;  // "Iterations for Halo Reduction" (page 78, row 9)
  std::int32_t toneMap1FarbmanIterations1;      // "Farbman Iterations 1" (page 78, row 11)
  std::int32_t toneMap1FarbmanIterations2;      // "Farbman Iterations 2" (page 78, row 12)
  float toneMap1FarbmanLambda;                  // "Farbman Lambda" (page 78, row 13)
  float toneMap1FarbmanAlpha;                   // "Farbman Alpha" (page 78, row 14)
  float toneMap1FarbmanEpsilon;                 // "Farbman Epsilon" (page 78, row 15)
  std::uint8_t gap81992[8];

  void setDefaults();
};

// Noise profile and contourlet noise reduction (pages 125, 126, 129), added noise (page 128),
// PCA noise reduction (pages 153, 154). The noise commands record and replay it whole.
// Offsets 82000 to 84367.
struct noiseparams {
  std::uint8_t redoUseSliders;                  // "Use Sliders for Redo Image" (page 126, row 1)
  std::uint8_t reportPsnrWithBottom;            // "Report PSNR with Bottom Layer" (page 126, row 2)
  std::uint8_t gap82002[14];
  noiseprofile profile;                         // the noise profile in use (82016 to 84223)
  std::int32_t addNoiseDistribution;            // "Noise Distribution" (page 128, row 1)
  float addNoiseAmount;                         // "Noise Amount" (page 128, row 2)
  float addNoiseDiracCenterProbability;         // "Dirac Triplet Center Prob." (page 128, row 3)
  std::uint8_t pcaWindowSize[3];                // "Window Size" per channel (page 153, rows 2, 7, 12)
  std::uint8_t pcaLevels[3];                    // "No. of Levels" per channel (page 153, rows 3, 8, 13)
  std::uint8_t pcaMode[3];                      // "Mode" per channel (page 153, rows 4, 9, 14)
  std::uint8_t gap84245[11];
  float pcaReduction[3];                        // "Amount of Reduction" per channel (page 154, rows 2, 7, 12)
  std::uint8_t gap84268[4];
  float pcaValues[12];                          // read by Create PCA Matrices and PCA Based Noise Reduction
  float pcaTolerance[3];                        // "Tol" per channel (page 154, row 3)
  // "Use Soft Thresholding" per channel (page 154, rows 4, 9, 14)
  std::uint8_t pcaSoftThresholding[3];
  std::uint8_t pcaUseColorSpace;                // "Use PCA Color Space" (page 153, row 20)
  std::uint8_t pcaDenoiseNow;                   // "Denoise Now" (page 153, row 16)
  std::uint8_t pcaNormalizeHistogram;           // "Normalize Histogram" (page 154, row 17)
  std::uint8_t gap84338[2];
  std::int32_t pcaIterations;                   // "Iterations" (page 153, row 17)
  std::int32_t pcaColorSpace;                   // "Color Space Automatic Conversion" (page 153, row 18)
  float pcaGamma;                               // "Gamma for Gamma X Spaces" (page 153, row 19)
  std::int32_t pcaOutlierRadius;                // "Radius for Outlier Smoothing" (page 154, row 20)
  float pcaMinimumQuantile;                     // "Minimum Quantile -> 0" (page 154, row 18)
  float pcaMaximumQuantile;                     // "Maximum Quantile -> 255" (page 154, row 19)
  std::uint8_t gap84364[4];

  void setDefaults();
};

// TGA files (page 156).
// Offsets 84368 to 84375.
struct tgaparams {
  std::uint8_t showHeaderOnOpening;             // "Show Header" (page 156, row 2)
  std::uint8_t gap84369[3];
  std::int32_t saveBitDepth;                    // "Bit Depth per Channel" (page 156, row 1)

  void setDefaults();
};
