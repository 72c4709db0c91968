#pragma once
// Helpers shared by the alignment operations (align_template.cpp, align_similarity.cpp,
// elastic.cpp).

class bitmask;
class layer;
class matrix;
class matrixarray;

// out = 0.299 R + 0.587 G + 0.114 B of every pixel, each pixel taken to RGB by the layer's own
// conversion; the layer is not changed.
matrix& LuminanceThroughRgb(const layer& source, matrix& out);
// The luminance of the reference image of a template: plane 0 of the luma-first spaces (YCbCr,
// YCbCr2, YCbCr GammaX, YUV, LogYCbCr, LogYCbCr2), plane 2 of HSV, HSI and HSLogV, else through RGB.
matrix& TemplateLuminance(const layer& source, matrix& out);
// The luminance of a moving image: plane 0 of YCbCr, every other space through RGB.
matrix& MovingLuminance(const layer& source, matrix& out);
// True when template level 0 has the image's size; otherwise shows kImproperDimensions.
bool TemplateFits(const layer& image, const matrixarray& alignmentTemplate);
// The layer's selection mask when it holds the layer's pixels, else null: the mask the warps mark.
bitmask* SelectionToMark(layer& image);
