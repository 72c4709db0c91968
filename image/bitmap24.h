#pragma once
// `bitmap24`: a 24-bit B, G, R bitmap in the layout of a bottom-up device-independent bitmap.
//
// Row 0 is the bottom row of the picture and lies at the lowest address; rows follow upwards
// at a fixed stride of 3*width bytes padded to a multiple of 4. The bitmap owns its pixel block,
// or is attached to a block that belongs to someone else (a display surface), addressed by the
// pointer to that block's top row (the highest address). An attached bitmap must not outlive
// its block; destroying it frees only its row table.
//
// The `.bit` file is the block as it stands in memory: int32 width, int32 height, then
// stride*height bytes, bottom row first. Viqworker reads and writes the same layout.

#include <cstddef>
#include <cstdint>
#include <string>

#include "numeric/containers.h"

class layer;
class matrix;
struct superrez;
struct ifscoding;

inline constexpr const char* kProblemOpeningFileForWriting = "PROBLEM OPENING FILE FOR WRITING!";

// Pad bytes at the end of a row of w pixels, and the bytes per row.
inline int Bgr24RowPad(int w) { return (4 - (3 * static_cast<long long>(w)) % 4) % 4; }
inline std::size_t Bgr24Stride(int w) { return 3 * static_cast<std::size_t>(w) + Bgr24RowPad(w); }
// Bytes of a block of w x h pixels.
inline std::size_t Bgr24ImageSize(int w, int h) { return Bgr24Stride(w) * static_cast<std::size_t>(h); }

class bitmap24 {
 public:
  int width = 0;
  int height = 0;
  int count = 0;                    // width * height
  std::uint8_t** rows = nullptr;    // rows[i]: first byte of row i (row 0 at the bottom), owned
  // The pixel block when the bitmap owns it; size 0 and no block when attached.
  bytevector pixels;

  bitmap24() = default;
  // Attaches to a caller's bottom-up block whose top row starts at `topRow`.
  bitmap24(std::uint8_t* topRow, int w, int h);
  // Owns a new block of Bgr24ImageSize(w, h) bytes (contents undefined).
  bitmap24(int w, int h);
  // An owned copy of the pixels (the width, the height and every row), also of an attached bitmap.
  bitmap24(const bitmap24& o);
  bitmap24& operator=(const bitmap24& o);
  bitmap24(bitmap24&& o) noexcept;
  bitmap24& operator=(bitmap24&& o) noexcept;
  ~bitmap24();

  bitmap24& attach(std::uint8_t* topRow, int w, int h);
  bitmap24& create(int w, int h);
  // Back to empty: no rows, no block, sizes 0.
  bitmap24& clear();
  // Copies stride*height bytes from the block of the same size whose top row is `topRow`.
  bitmap24& copyFromDib(const std::uint8_t* topRow);

  int stride() const { return static_cast<int>(Bgr24Stride(width)); }
  std::size_t imageSize() const { return Bgr24ImageSize(width, height); }
  bool owning() const { return pixels.data != nullptr; }
  // The top row (highest address), or null for an empty bitmap.
  std::uint8_t* topRow() const { return height > 0 && rows ? rows[height - 1] : nullptr; }

  // `.bit` files; names are joined to the program folder when inFolder is set. The file is
  // written under a temporary name and renamed into place; failure throws
  // kProblemOpeningFileForWriting. They are scratch files (the exchange with Viqworker, a picture
  // parked on disk while another is made), which the program removes when it ends: not synced
  // to disk.
  void writeBit(const std::string& name, bool inFolder) const;
  // Reads into a new owned block. A file that cannot be opened, or whose header does not
  // match its length, throws kProblemOpeningFile and leaves the bitmap as it was.
  bitmap24& readBit(const std::string& name, bool inFolder);
  // Reads into the caller's block of blockWidth x blockHeight pixels (top row `topRow`) and
  // attaches to it. True (nothing changed) when the file cannot be opened, is not a whole
  // `.bit` file, or holds another size than the block.
  bool readBitInto(std::uint8_t* topRow, int blockWidth, int blockHeight, const std::string& name,
                   bool inFolder);

  // ---- Pixel operations (the other bitmap has the same size) ----
  // Every pixel = colour (bits 0-7 B, 8-15 G, 16-23 R).
  bitmap24& fill(std::uint32_t colour);
  // Every byte = trunc((1 - w)*this + w*other).
  bitmap24& blend(const bitmap24& other, float w);
  // Every byte = |this - other|.
  bitmap24& absDifference(const bitmap24& other);
  // A straight line of one colour; both points inside the bitmap.
  bitmap24& drawLine(int x0, int y0, int x1, int y1, std::uint32_t colour);

  // ---- Resizing ----
  // This bitmap (already sized to the output) = the source resampled by the two weight tables
  // (a row per output sample, ip = first input index). True when cancelled by Ctrl+Break.
  bool resampleSeparable(const bitmap24& source, const matrix& columnWeights, const matrix& rowWeights,
                         bool countProgress, bool startProgress);
  // This bitmap (already sized) = the three .mat files of the program folder (Y, Cb, Cr)
  // converted to RGB. Throws kProblemOpeningFile when a file is missing or too short.
  bitmap24& fromYCbCrMats(const std::string& yName, const std::string& cbName, const std::string& crName);
  // This bitmap (already sized to the output) = the source resized by triangulation, each cell
  // split along its flatter diagonal; offsets in output pixels. With `quiet` the progress count
  // is suspended meanwhile. True when cancelled by Ctrl+Break (the rows done stay written).
  bool resizeTriangulation(const bitmap24& source, double offsetX, double offsetY, bool quiet);

  // ---- Strips (resize/strips.cpp) ----
  // Writes the source layer, less `left` and `right` columns and `bottom` and `top` rows, into
  // this bitmap with its lower-left pixel at (x0, y0): planes 0 to 2 through the layer's
  // conversion to RGB, packed with PackBgr8. Pixels falling outside the bitmap are skipped.
  bitmap24& writeLayerWindow(int x0, int y0, const layer& source, int left, int right, int bottom, int top);

  // ---- Model-based enlargers in strips (resize/ddl.cpp, resize/pseudoinverse.cpp,
  //      resize/roussos_maragos.cpp, resize/xinli.cpp) ----
  // This bitmap, already the enlarged size of the source, = the source enlarged strip by strip
  // (strips of stripHeight rows, at most the source's height, with margins of context above and
  // below) by the layer method of the same name on layers of the colour space `code`.
  // DDL: margin 2 x order, factor 2^k; starts one progress run for all strips.
  bitmap24& enlargeDdlInStrips(const bitmap24& source, int k, int order, float sigma1, float sigma2, bool center,
                               bool halo, int mode, int stripHeight, unsigned code);
  // Roussos-Maragos: margin 3, factor a.
  bitmap24& enlargeRoussosMaragosInStrips(const bitmap24& source, int a, int b, int c, int iters1, int iters2,
                                          float sigma1, float sigma2, float step, float e1, float e2, float k1,
                                          float k2, int interval, float sharpen, int shortcut, int stripHeight,
                                          unsigned code);
  // Pseudo Inverse: margin 20, factor a.
  bitmap24& pseudoInverseInStrips(const bitmap24& source, int a, int b, int c, int shortcut, float radius,
                                  float amount, const superrez& sr, int stripHeight, unsigned code);
  // Xin Li: margin max(window size, 4), factor 2^doublings (note: the colour space comes before
  // the tile height here).
  bitmap24& enlargeXinLiInStrips(const bitmap24& source, float bias, int windowSize, float taper,
                                 float normalization, int dominant, int doublings, bool centre, float antialias,
                                 bool zhao, bool halo, unsigned code, int tileHeight);

  // ---- Pseudo-LAD enlargement in strips (resize/plad_enlarge.cpp) ----
  // This bitmap, already f times the source's size, = the source enlarged by
  // layer::enlargePseudoLad strip by strip: strips of stripHeight rows (at most the source's
  // height) read with 20 rows of context above and below into layers of colour space spaceCode.
  // A factor outside 2 to 10 or a code without a reduction pair writes nothing.
  bitmap24& enlargePseudoLadInStrips(const bitmap24& source, int f, int reduction, float lambdaS, float lambdaE,
                                     float Tmin, float Tmax, float unused1, float unused2, float unused3, float unused4,
                                     float pMin, float pMax, int N, int K, float sigma, float c, int shortcut, int mode,
                                     bool showEdgeMask, float edgeThreshold, int stripHeight, unsigned spaceCode);

  // ---- IFS enlargement in tiles (resize/ifs_enlarge.cpp) ----
  // This bitmap (already K x the source's size) = the source enlarged tile by tile: every R x S
  // tile is read with a margin of one Y range block (mirrored beyond the source), enlarged by
  // layer::enlargeIfs, and written without its margin. Tile sizes are cut to the source, and
  // sizes below 1 take the whole source. Starts its own progress run; Ctrl+Break throws the
  // cancel value, the tiles already written staying.
  bitmap24& enlargeIfsInTiles(const bitmap24& source, const ifscoding* coding, int sharpening, int K, int iterations,
                              const int* modes, bool scratch, int R, int S);

 private:
  void release();
  void setRows(std::uint8_t* bottom, int w, int h);
};

// Sets every byte (pad bytes included) of the w x h block ending at `topRow`'s row.
void FillBgr24(std::uint8_t* topRow, int w, int h, std::uint8_t byte);

// Clipped copy of a source block into a destination block; (x, y) places the source's
// bottom-left pixel, y counted from the destination's bottom row. Mode 1 spreads R, 2 G,
// 3 and 4 B over all three bytes; any other mode copies the bytes. Returns true.
bool BlitBgr24(int x, int y, const std::uint8_t* sourceTop, int sw, int sh, std::uint8_t* destTop, int dw,
               int dh, int mode);
