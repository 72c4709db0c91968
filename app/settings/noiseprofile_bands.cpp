// The noise profile's packed band noise, unpacked to one matrix per channel and packed back.

#include <algorithm>

#include "app/settings/noiseprofile.h"
#include "numeric/matrix2.h"

namespace {

// The number of packed values of level `level` of a channel, clipped so that the levels before
// it and this one stay within the channel's table.
int bandsOf(const noiseprofile::channellayout& l, int level, int before) {
  return std::clamp(l.bands[level], 0, noiseprofile::kMaxBands - before);
}

int levelsOf(const noiseprofile::channellayout& l) { return std::clamp(l.levels, 0, noiseprofile::kMaxLevels); }

void channelToMatrix(const noiseprofile& p, int c, matrix& out) {
  const noiseprofile::channellayout& l = p.layout[c];
  const int levels = levelsOf(l);
  int widest = 0, packed = 0;
  for (int i = 0; i < levels; i++) {
    int b = bandsOf(l, i, packed);
    widest = std::max(widest, b);
    packed += b;
  }
  out.dim(widest, levels);
  out.zero();
  packed = 0;
  for (int i = 0; i < levels; i++) {
    int b = bandsOf(l, i, packed);
    for (int j = 0; j < b; j++) out.z[i][j] = p.noise[c][packed + j];
    packed += b;
  }
}

void matrixToChannel(noiseprofile& p, int c, const matrix& in) {
  const noiseprofile::channellayout& l = p.layout[c];
  const int levels = levelsOf(l);
  int packed = 0;
  for (int i = 0; i < levels; i++) {
    int b = bandsOf(l, i, packed);
    for (int j = 0; j < b; j++) p.noise[c][packed + j] = i < in.n && j < in.m ? in.z[i][j] : 0.0f;
    packed += b;
  }
}

}  // namespace

void noiseprofile::channel0ToMatrix(matrix& out) const { channelToMatrix(*this, 0, out); }
void noiseprofile::channel1ToMatrix(matrix& out) const { channelToMatrix(*this, 1, out); }
void noiseprofile::channel2ToMatrix(matrix& out) const { channelToMatrix(*this, 2, out); }

void noiseprofile::toMatrices(matrix& c0, matrix& c1, matrix& c2) const {
  channel0ToMatrix(c0);
  channel1ToMatrix(c1);
  channel2ToMatrix(c2);
}

void noiseprofile::setFromMatrices(const matrix& c0, const matrix& c1, const matrix& c2) {
  for (auto& table : noise) std::fill(std::begin(table), std::end(table), 0.0f);
  matrixToChannel(*this, 0, c0);
  matrixToChannel(*this, 1, c1);
  matrixToChannel(*this, 2, c2);
}
