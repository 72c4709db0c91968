#pragma once
// The image data of a PNG file (its IDAT chunks), filtered and deflated on all threads.
//
// The rows are filtered as libpng filters them by default for 8- and 16-bit samples: each row
// takes, of the five filters, the one whose output has the smallest sum of absolute values
// (bytes read as signed), the earlier filter on a tie. The filtered rows are cut into pieces of
// a fixed number of rows (a few hundred KiB; the cut depends only on the row length, never on
// the number of threads). Each piece is deflated on its own with the 32 KiB of filtered data
// before it as its dictionary. Pieces that deflate very well (flat pictures, screenshots) are
// then deflated again together, in groups decided from the pieces' sizes alone, so that the end
// of a block and the start of the next cost little beside the output; pieces whose rows are
// nearly all zeros once filtered skip the first deflate, and keep only their other bytes until
// their group takes them. A group's deflate takes its pieces in order as they come, so that its
// rows are not all held at once. The groups' data, each but the last ending on a byte boundary
// after a flush marker, join into one zlib stream whose last group ends with the last block,
// followed by the Adler-32 of the pieces combined in order, and cut into IDAT chunks of 1 MiB. So
// the file holds the same bytes on any number of threads, and its size stays within a few bytes
// per group of one stream of the same rows. Whichever thread finds the next group ready writes
// it while the others go on; threads run at most a few pieces each ahead of the first piece
// whose size is not yet known, and of the first not yet written unless what waits is small.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

// pack(r, out): file row r (the top row is 0) in the file's byte order, rowBytes bytes.
using PngPackRow = std::function<void(int, std::uint8_t*)>;

// Writes the IDAT chunks of an image of width x rows pixels of bytesPerPixel bytes (8-bit or
// 16-bit samples, no interlace), compressed at `level` (1 to 9). False when a write failed
// (errno tells why). std::bad_alloc passes on.
bool WritePngImageData(std::FILE* f, int width, int rows, int bytesPerPixel, int level, const PngPackRow& pack);

// Tests: the filtered bytes of one piece (whole rows, at least one; 0: the built-in size).
void SetPngPieceBytes(std::size_t bytes);
