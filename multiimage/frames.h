#pragma once
// Stacking frame files and the per-pixel estimators over colour triples.
//
// A frame file ("temp%d.frgb" in the program folder, frame numbers from 0) holds planes 0 to 2
// of one frame, little-endian: int32 width, int32 height, then per pixel, row after row, three
// float32 values (plane 0, 1, 2). It carries no colour space; the reader is told it.

#include <cstdio>

#include "numeric/color.h"
#include "numeric/containers.h"
#include "numeric/counted.h"

// The open frame files of a stack, one stdio handle per frame in frame order (null once closed).
// The list owns its handles and closes them when it goes.
class framefilelist : public countedvector<std::FILE*> {
 public:
  framefilelist() = default;
  framefilelist(const framefilelist&) = delete;
  framefilelist& operator=(const framefilelist&) = delete;
  ~framefilelist() { closeAll(); }

  // Opens temp0.frgb .. temp<n-1>.frgb of the program folder for reading. Every file must be
  // there, whole, and of the first one's width and height; otherwise all are closed and
  // kProblemOpeningFile is thrown, so that nothing is read from a missing or broken frame.
  framefilelist& openAll(int n);
  // The width and height every frame holds (0 before openAll).
  int width() const { return width_; }
  int height() const { return height_; }
  void close(int k);
  void closeAll();

 private:
  int width_ = 0;
  int height_ = 0;
};

// Component by component, the median (the mean of the two middle values for an even count) and
// the shortest-half mode of the triples' values.
color3 TripleMedian(const vec3array& list);
color3 TripleShortestHalfMode(const vec3array& list);
