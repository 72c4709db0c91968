#pragma once
// The page tables, grouped by the branch of the tree they belong to. Each group's file defines
// its tables; pages.cpp gathers them for FindPageTable.

#include <span>

#include "properties/pagetable.h"

// The root node's page and the pages of image saving and batch operations.
std::span<const PageTable> RootPages();
// The basic operations and the custom curve.
std::span<const PageTable> BasicPages();
// The resizing methods.
std::span<const PageTable> ResizePages();
// The neural nets.
std::span<const PageTable> NetPages();
// The geometric operations and the blur filters.
std::span<const PageTable> GeometryAndBlurPages();
// Stacking, alignment, tone maps and layers.
std::span<const PageTable> StackAndLayerPages();
// The masks and the painting tools.
std::span<const PageTable> MaskAndPaintPages();
// The pages of the program's own options (Miscellaneous ...).
std::span<const PageTable> OptionPages();
// Opening and saving image files.
std::span<const PageTable> FilePages();
// Contrast enhancement and sharpening.
std::span<const PageTable> ContrastPages();
// Periodic smoothing.
std::span<const PageTable> PeriodicPages();
// The convolution kernels.
std::span<const PageTable> KernelPages();
// Noise removal, added noise and the other noise filters.
std::span<const PageTable> NoisePages();
// Noise reduction by principal components.
std::span<const PageTable> PcaPages();
// Extended depth of field and dynamic range, and the alignment template.
std::span<const PageTable> StackingPages();
// Single operations of the curve, resizing, layer, mask and paint branches.
std::span<const PageTable> OperationPages();
