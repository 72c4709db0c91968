#pragma once
// Choices and offered texts that rows of several pages share.

#include "properties/pagetable.h"

// The preset functions of the custom curve, also the curves of the tone map and of the pyramid
// integration, in the order they are offered.
inline constexpr Choice kPresetFunctions[] = {
    {"None", 0},      {"Linear", 1},        {"X^C", 2},        {"X^(1/C)", 3}, {"1-(1-X)^(1/C)", 4},
    {"1-(1-X)^C", 5}, {"(C+1)/(1+C/X)", 6}, {"CX/(C+1-X)", 7}, {"Sigmoid", 8}, {"Inverse Sigmoid", 9},
};
inline constexpr const char* kPresetFunctionTexts =
    "None|Linear|X^C|X^(1/C)|1-(1-X)^(1/C)|1-(1-X)^C|(C+1)/(1+C/X)|CX/(C+1-X)|Sigmoid|Inverse Sigmoid";

// The kernel names offered on most kernel rows (23 names).
inline constexpr const char* kKernelListA =
    "Bicubic(0)|Bicubic(-1)|Bicubic(-0.5)|Bicubic(-1.5)|Bicubic(-2)|Box|Bilinear|Lanczos2|Lanczos3|Lanczos4|"
    "Lanczos5|"
    "Gaussian(0.1)|Gaussian(0.2)|Gaussian(0.25)|Gaussian(0.3)|Gaussian(0.35)|Gaussian(0.4)|Gaussian(0.5)|"
    "Gaussian(0.6)|Gaussian(0.7)|Gaussian(0.8)|Gaussian(0.9)|Gaussian(1.0)";
// The longer list (29 names): list A with "Lanczos15", which names no kernel and reads back as
// "Lanczos3", and the wider Gaussians.
inline constexpr const char* kKernelListB =
    "Bicubic(0)|Bicubic(-1)|Bicubic(-0.5)|Bicubic(-1.5)|Bicubic(-2)|Box|Bilinear|Lanczos2|Lanczos3|Lanczos4|"
    "Lanczos5|"
    "Lanczos15|Gaussian(0.1)|Gaussian(0.2)|Gaussian(0.25)|Gaussian(0.3)|Gaussian(0.35)|Gaussian(0.4)|"
    "Gaussian(0.5)|"
    "Gaussian(0.6)|Gaussian(0.7)|Gaussian(0.8)|Gaussian(0.9)|Gaussian(1.0)|Gaussian(1.1)|Gaussian(1.2)|"
    "Gaussian(1.3)|Gaussian(1.4)|Gaussian(1.5)";
