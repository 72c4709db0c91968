#pragma once
// The noise profile: for each of three channels, how a plane is cut into directional bands
// (levels of a Laplacian pyramid, each with some directional bands), the noise measured in each
// band, a noise multiplier and a sharpening gain per level. One profile lives inside the settings
// record; .PRFL files hold the raw 2,208 bytes of one. Channel c belongs to plane c of a layer.

#include <cstddef>
#include <cstdint>
#include <string>

class matrix;

struct noiseprofile {
  static constexpr int kChannels = 3;
  static constexpr int kMaxLevels = 5;
  static constexpr int kMaxBands = 160;  // noise values per channel

  // How one channel is cut up: `levels` directional levels (at most 5), bands[l] bands at level l.
  struct channellayout {
    std::int32_t levels;
    std::int32_t bands[kMaxLevels];
  };

  std::uint32_t colorSpace;           // the layer's flag word when the profile was measured
  std::int32_t pyramidKind;           // pyramid kind 0 to 4 used to measure and to collapse
  channellayout layout[kChannels];
  std::uint8_t flags[3];              // not read by the noise operations
  std::uint8_t reserved83[13];
  // Band noise values packed level by level: level 0's bands first, then level 1's, and so on.
  float noise[kChannels][kMaxBands];
  float multipliers[kChannels][8];    // per-level factor on the noise power; 5 used, 3 reserved
  float gains[kChannels][8];          // per-level sharpening gain; 5 used, 3 reserved

  // YCbCr with channel 0 enabled, pyramid kind 0, three levels of one band in every channel,
  // noise 1.0 in those bands and 0 in the other slots, multipliers 1.0, gains 0. The reserved
  // bytes and floats are left as they are.
  void setDefaults();

  // Write the 2,208 bytes to a file (full path) / read them over this record. Both throw
  // kProblemOpeningFile when the file cannot be opened or written; `read` also refuses a file
  // shorter than the record. The record is unchanged after a failure.
  void write(const std::string& path) const;
  void read(const std::string& path);

  // ---- Band noise as matrices (noiseprofile_bands.cpp) ----
  //
  // A channel's band noise as a matrix: one row per level, one column per band of the widest
  // level, 0 beyond a level's band count. Level counts are taken up to 5 and band counts as far
  // as the 160 packed values reach, so a profile read from any file stays inside its tables.
  void channel0ToMatrix(matrix& out) const;
  void channel1ToMatrix(matrix& out) const;
  void channel2ToMatrix(matrix& out) const;
  void toMatrices(matrix& c0, matrix& c1, matrix& c2) const;
  // Zeroes the three noise tables, then packs the first bands[i] values of row i of each matrix
  // for every level i of the channel (values the matrix does not hold count as 0).
  void setFromMatrices(const matrix& c0, const matrix& c1, const matrix& c2);
};

static_assert(sizeof(noiseprofile) == 2208);
static_assert(offsetof(noiseprofile, pyramidKind) == 4);
static_assert(offsetof(noiseprofile, layout[1].levels) == 32);
static_assert(offsetof(noiseprofile, layout[2].bands) == 60);
static_assert(offsetof(noiseprofile, flags) == 80);
static_assert(offsetof(noiseprofile, noise) == 96);
static_assert(offsetof(noiseprofile, noise[1]) == 736);
static_assert(offsetof(noiseprofile, noise[2]) == 1376);
static_assert(offsetof(noiseprofile, multipliers) == 2016);
static_assert(offsetof(noiseprofile, multipliers[2]) == 2080);
static_assert(offsetof(noiseprofile, gains) == 2112);
static_assert(offsetof(noiseprofile, gains[2]) == 2176);
