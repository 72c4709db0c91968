#pragma once
// The image data of a PNG file (its IDAT chunks), filtered and deflated on all threads.
//
// The rows are filtered as libpng filters them by default for 8- and 16-bit samples: each row
// takes, of the five filters, the one whose output has the smallest sum of absolute values
// (bytes read as signed), the earlier filter on a tie. The filtered rows are cut into pieces of
// a fixed number of rows (a few hundred KiB; the cut depends only on the row length, never on
// the number of threads, so the file holds the same bytes on any number of them). Each piece is
// deflated on its own with the 32 KiB of filtered data before it as its dictionary and ends on a
// byte boundary (a sync flush; the last one ends the stream), so that the pieces joined make one
// zlib stream, whose check value is the Adler-32 of the pieces combined in order. Each piece
// becomes one IDAT chunk, written on the calling thread in order while the next pieces are
// compressed; at most a few pieces a thread wait to be written.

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
