#pragma once
// Readers and writers of the interchange image files: PNG and JPEG, TIFF, TGA and FITS.
//
// PNG, TGA, FITS and TIFF work on the float `layer`; JPEG, and TIFF while a window keeps no
// float planes, work on a 24-bit bottom-up block (the display image, see bitmap24.h). Each
// family reports failure its own way: JPEG and TIFF return true, PNG and FITS a message text,
// TGA shows a message box (ShowMessage). Writers write through platform::writeFileAtomically,
// so a failed save never destroys an old file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/files.h"

class layer;

// What the last reader found in its file; the window's file-information command shows `text`.
struct imagefileinfo {
  int width = 0;
  int height = 0;
  int channels = 0;        // channels stored in the file
  int bitsPerChannel = 0;
  int colorType = 0;       // the format's own colour code (PNG colour type, JPEG colour space)
  const char* message = nullptr;  // null, or the problem the reader met
  std::string text;               // the description; it begins with a line break

  void clear() { *this = imagefileinfo(); }
};

// ---- PNG ----
// Null on success, else a constant message text. Bit depth 8 or 16, compression 0 to 9. A file
// that cannot be created (or put in the place of the old one, or saved in place for want of a
// place for the copy of its old bytes) gives "Problem Opening File!"; a write that fails (a full
// disk, an I/O error) gives "Unspecified Problem!" followed by the system's reason.
const char* WritePngImage(const layer& image, const std::string& path, int bitDepth, int compression);
// Problems are left in info->message; the layer may then be re-formatted and partly filled.
void ReadPngImage(layer& image, const std::string& path, imagefileinfo* info);

// ---- JPEG ----
// True when the file cannot be read as a JPEG.
bool ReadJpegInfo(const std::string& path, imagefileinfo* info);
// Decodes into the caller's bottom-up 24-bit block of blockWidth x blockHeight pixels whose top
// row starts at `topRow`; the picture's top scanline goes to the top row. True when the file
// cannot be read or its size differs from the block's.
bool ReadJpegBitmap(const std::string& path, std::uint8_t* topRow, int blockWidth, int blockHeight);
// Encodes a bottom-up block at the quality (0-100) and JPEG colour space (1 grey, 3 YCbCr ...).
// True when the file cannot be created or encoded; the reason of the failure (the system's text,
// or the save's own, see platform::SaveResult::reason) then goes to `reason` when given.
bool WriteJpegImage(const std::string& path, const std::uint8_t* topRow, int width, int height, int quality,
                    int colorSpace, std::string* reason = nullptr);

// ---- BMP, PPM and ICO ----
// Write a bottom-up 24-bit block (B, G, R bytes; the bottom row at `bottomRow`, each row
// `stride` bytes after the one below it) of width x height pixels row by row into the save
// helper's stream: a 24-bit uncompressed BMP (rows bottom-up, padded to 4 bytes with zeros,
// 96 dpi) or a binary PPM ("P6", maximum 255, rows top first in R, G, B order). False when the
// file could not be written (the result and errno tell why; the old file is then kept).
platform::SaveResult WriteBmpImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride);
platform::SaveResult WritePpmImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride);
// Writes the same block as an icon of one image (at most 256 x 256 pixels): a 32-bit B, G, R,
// 255 pixel array and an all-opaque AND mask, both bottom-up, each mask row padded to 4 bytes,
// every bit past the picture's width zero. The file is the same bytes on every run.
platform::SaveResult WriteIcoImage(const std::string& path, const std::uint8_t* bottomRow, int width, int height, std::size_t stride);

// ---- TIFF ----
// Makes the window's display image anew: destroys the old one, creates a bottom-up 24-bit
// block of width x height and returns its top row, or null when the platform refuses.
using DisplayImageCreator = std::function<std::uint8_t*(int width, int height)>;
// Both readers show the picture as the file's Orientation tag says (turned or mirrored from the
// stored rows), as the platform codec does for the files it reads.
//
// Reads an uncompressed RGB TIFF of 8, 16 or 32 bits per sample straight into a new display
// image. True when the file cannot be used (the open command then tries the platform codec).
bool ReadTiffBitmap(const DisplayImageCreator& createDisplayImage, const std::string& path);
// Reads an RGB TIFF of 16 or 32 (float) bits per sample into the layer, in its own colour
// space. True when the file cannot be used (other layouts, 8 bits, sizes the file cannot hold).
bool ReadTiffImage(layer& image, const std::string& path);
// Writes the layer's RGB conversion uncompressed at 32 (float), 16 or (any other value) 8 bits
// per sample. True when the file could not be written (the old file is then kept; the reason of
// the failure goes to `reason` when given, see platform::SaveResult::reason).
bool WriteTiffImage(const layer& image, const std::string& path, int bitsPerSample, std::string* reason = nullptr);

// ---- TGA ----
// The first 18 bytes of a TGA file, field by field.
struct tgaheader {
  unsigned IdLength = 0, HasColorMap = 0, ImageType = 0, FirstColorMapIndex = 0, ColorMapLength = 0,
           ColorMapBitsPerPixel = 0, X0 = 0, Y0 = 0, W = 0, H = 0, BitsPerPixel = 0, Alpha = 0;
};
// Fills the header from the file; true when the file cannot be opened or is shorter than 18 bytes.
bool readTgaHeader(tgaheader& header, const std::string& path);
// The header text ("TGA Header:\nIdLength = ..."); shown in a message box when `show` is set.
void describeTgaHeader(const tgaheader& header, std::string& text, bool show);
// Reads an uncompressed true-colour TGA (24 or 48 bits, or 32 or 64 with alpha) into the layer.
// Problems are shown in message boxes; the layer is left as it was when the file is refused.
void ReadTgaImage(layer& image, const std::string& path, bool showHeader);
// Writes the layer at 8 or 16 bits per sample (RGBA layers with alpha). A failure is shown in a
// message box and returns true.
bool WriteTgaImage(const layer& image, const std::string& path, int bitsPerSample);

// ---- FITS ----
// Null on success, else a message text (valid until the next FITS call), also left in
// info->message. The layer may be re-formatted and partly filled after a read error.
const char* ReadFitsImage(layer& image, const std::string& path, imagefileinfo* info);
// Sample type: CFITSIO's image type (8, 16, 20, 32, 40, 64, -32, -64); compression choice 1
// CFITSIO's default (Rice), 2 GZIP, 3 Rice, 4 PLIO, other none. Null on success, else a message
// text. File names are taken literally by both (no CFITSIO extended syntax).
const char* WriteFitsImage(const layer& image, const std::string& path, int sampleType, int compression);
