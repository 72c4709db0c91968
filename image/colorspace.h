#pragma once
// The colour spaces of a `layer`: their codes, names and channel letters, the per-pixel
// conversions to and from RGB, the value range of each channel and the guide channel.
//
// A colour-space code is one bit among bits 4 to 26 of a layer's flag word; bits 0 to 3 are the
// channel-enable bits. RGB values are on the scale 0..255; no conversion clamps its output
// unless its formula says so.

#include "numeric/color.h"

constexpr unsigned kSpaceRgb = 16;
constexpr unsigned kSpaceL1 = 32;
constexpr unsigned kSpaceL2 = 64;
constexpr unsigned kSpaceLinf = 128;
constexpr unsigned kSpaceHsv = 512;
constexpr unsigned kSpaceHsl = 1024;
constexpr unsigned kSpaceHsi = 2048;
constexpr unsigned kSpaceCmy = 4096;
constexpr unsigned kSpaceRgba = 8192;
constexpr unsigned kSpaceLogCmy = 0x4000;
constexpr unsigned kSpaceLab = 0x8000;
constexpr unsigned kSpaceHcl = 0x10000;
constexpr unsigned kSpaceYcbcr = 0x20000;
constexpr unsigned kSpaceLogRgb = 0x40000;
constexpr unsigned kSpaceRgbx = 0x100000;
constexpr unsigned kSpaceYcbcrx = 0x200000;
constexpr unsigned kSpaceYcbcr2 = 0x400000;
constexpr unsigned kSpaceYuv = 0x800000;
constexpr unsigned kSpaceHsLogV = 0x1000000;
constexpr unsigned kSpaceLogYcbcr = 0x2000000;
constexpr unsigned kSpaceLogYcbcr2 = 0x4000000;

// The channel-enable bits of a flag word, and its colour-space bits.
constexpr unsigned kChannelBits = 15;
constexpr unsigned SpaceOf(unsigned flags) { return flags & ~kChannelBits; }

// Per-pixel conversions: output first, then input.
using FromRgb3 = void (*)(color3& out, const color3& rgb);
using ToRgb3 = void (*)(color3& rgb, const color3& in);
using FromRgb4 = void (*)(color4& out, const color3& rgb);
using ToRgb4 = void (*)(color3& rgb, const color4& in);

struct ColorSpaceInfo {
  unsigned code;
  const char* name;        // as the status bar shows it
  const char* letters[4];  // per channel (null past the channel count)
  int channels;            // 3 or 4
  FromRgb3 fromRgb3;       // 3-channel spaces
  ToRgb3 toRgb3;
  FromRgb4 fromRgb4;       // 4-channel spaces
  ToRgb4 toRgb4;
};

// The space named by the colour-space bits of a flag word; null for an unrecognised code.
const ColorSpaceInfo* FindColorSpace(unsigned flags);
// All 21 spaces, in code order.
const ColorSpaceInfo* ColorSpaces(int& count);

// The range of each channel of a space (0..0 for channels it lacks or unknown codes).
void ChannelRanges(unsigned flags, float minima[4], float maxima[4]);
// The channel (counted from 1) that guides an enlarger: c itself when not 0.
int GuideChannel(unsigned flags, int c);

// The Color Space Gamma setting read by the GammaX spaces at every conversion. It points at a
// built-in default (2.2) until the program points it at its settings record.
extern const float* colorSpaceGamma;
extern const float kDefaultColorSpaceGamma;

// The conversion pairs, usable on their own.
namespace colorconv {
void rgbFromRgb(color3& o, const color3& i);
void cmyFromRgb(color3& o, const color3& i);  // its own inverse
void hsvFromRgb(color3& o, const color3& i);
void hsvToRgb(color3& o, const color3& i);
void hslFromRgb(color3& o, const color3& i);
void hslToRgb(color3& o, const color3& i);
void hsLogVFromRgb(color3& o, const color3& i);
void hsLogVToRgb(color3& o, const color3& i);
void hsiFromRgb(color3& o, const color3& i);
void hsiToRgb(color3& o, const color3& i);
void ycbcrFromRgb(color3& o, const color3& i);
void ycbcrToRgb(color3& o, const color3& i);
void ycbcr2FromRgb(color3& o, const color3& i);
void ycbcr2ToRgb(color3& o, const color3& i);
void yuvFromRgb(color3& o, const color3& i);
void yuvToRgb(color3& o, const color3& i);
void logYcbcrFromRgb(color3& o, const color3& i);
void logYcbcrToRgb(color3& o, const color3& i);
void logYcbcr2FromRgb(color3& o, const color3& i);
void logYcbcr2ToRgb(color3& o, const color3& i);
void logRgbFromRgb(color3& o, const color3& i);
void logRgbToRgb(color3& o, const color3& i);
void logCmyFromRgb(color3& o, const color3& i);
void logCmyToRgb(color3& o, const color3& i);
void rgbxFromRgb(color3& o, const color3& i);
void rgbxToRgb(color3& o, const color3& i);
void ycbcrxFromRgb(color3& o, const color3& i);
void ycbcrxToRgb(color3& o, const color3& i);
void labFromRgb(color3& o, const color3& i);
void labToRgb(color3& o, const color3& i);
void hclFromRgb(color3& o, const color3& i);
void hclToRgb(color3& o, const color3& i);
void rgbaFromRgb(color4& o, const color3& i);
void rgbaToRgb(color3& o, const color4& i);
void l1FromRgb(color4& o, const color3& i);
void l1ToRgb(color3& o, const color4& i);
void l2FromRgb(color4& o, const color3& i);
void l2ToRgb(color3& o, const color4& i);
void linfFromRgb(color4& o, const color3& i);
void linfToRgb(color3& o, const color4& i);
}  // namespace colorconv
