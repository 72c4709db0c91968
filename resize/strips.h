#pragma once
// Strip processing of 24-bit bitmaps: an operation that needs float planes runs over a bitmap in
// horizontal strips, each read with a margin of rows above and below into a small layer
// (layer::readBitmapWindow), processed there, and written back without its margins
// (bitmap24::writeLayerWindow). The margins give the operation its context at the seams, so the
// strips join as if the whole image had been processed at once.

#include <functional>

class bitmap24;
class layer;

// The operation on one strip layer; it may resize the layer (an enlargement by the driver's
// factor) and may throw (memory, the cancel value), which passes out of the driver.
using StripOperation = std::function<void(layer& strip)>;

// Runs `operation` over `input` in strips of `stripHeight` rows (at most the input's height, at
// least 1) from the bottom row up: strip y is read as the input's rows y - margin to
// y + stripHeight + margin - 1 (mirrored beyond the image) into a layer of colour space `code`,
// processed, and its inner factor x stripHeight rows written to `output` from row factor x y,
// rows beyond the output dropped. `output` is sized by the caller (factor x the input's size).
// Nothing happens for an input without pixels.
void ProcessInStrips(bitmap24& output, const bitmap24& input, int stripHeight, int margin, int factor,
                     unsigned code, const StripOperation& operation);
