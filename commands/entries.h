#pragma once
// Writing operation commands as table entries: a Command names an id and, link by link, its
// page, its parameter block, its threading, its F3 form and its operation; it converts to the
// OperationSpec that the command frame runs (app/commandframe.h). RegisterRows
// (commands/commandhelpers.h) adds the message-map rows of a table of them.

#include <cstddef>
#include <functional>
#include <span>
#include <utility>

#include "app/commandframe.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "commands/commandhelpers.h"

// A parameter block of the settings record: where it starts and how many bytes it has.
struct Block {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The blocks that program steps record and replay.
// (The resizing block's last 8 bytes lie outside the block that steps record.)
inline constexpr Block kResizeBlock{offsetof(settings, resizeParams), 720};
inline constexpr Block kFilterBlock{offsetof(settings, filterParams), sizeof(filterparams)};
inline constexpr Block kLayerBlock{offsetof(settings, layerParams), sizeof(layerparams)};
inline constexpr Block kPaintBlock{offsetof(settings, paintParams), sizeof(paintparams)};
inline constexpr Block kPdeBlock{offsetof(settings, pdeParams), sizeof(pdeparams)};
inline constexpr Block kPeriodicBlock{offsetof(settings, periodicParams), sizeof(periodicparams)};
// FFT and Difference Statistics: the first 64 bytes of the miscellaneous block.
inline constexpr Block kStatisticsBlock{offsetof(settings, miscParams), 64};
inline constexpr Block kNoiseBlock{offsetof(settings, noiseParams), sizeof(noiseparams)};
inline constexpr Block kPointBlock{offsetof(settings, pointParams), sizeof(pointparams)};

class Command {
 public:
  using Kind = OperationSpec::Kind;
  using F3Form = OperationSpec::F3Form;
  using Run = std::function<void(CImageWnd&, const OperationContext&)>;
  using Test = std::function<bool(CImageWnd&)>;

  // Runs from the menu after its page and as F2; F3 runs it as F2 does.
  explicit Command(int id, Kind kind = Kind::Run) {
    op_.id = id;
    op_.kind = kind;
    op_.f3 = F3Form::SameAsF2;
  }
  // The Properties page (node number) and row that the menu path shows.
  Command& page(int node, int row = 1) { op_.page = node; op_.row = row; return *this; }
  Command& block(Block b) { op_.blockOffset = b.offset; op_.blockSize = b.size; return *this; }
  // Restarts itself on the worker thread with Use Multithreading.
  Command& threaded() { op_.isLong = true; return *this; }
  Command& f3(F3Form f) { op_.f3 = f; return *this; }
  // Makes its undo copy itself, or none.
  Command& noUndo() { op_.undo = false; return *this; }
  // Changes no pixels: no undo copy, and the operation ends without the refresh.
  Command& noPixels() { op_.undo = false; pixels_ = false; return *this; }
  // Runs without float planes in the top layer.
  Command& withoutPlanes() { op_.needsPlanes = false; return *this; }
  // A cancel leaves the planes as the operation left them.
  Command& keepPlanesOnCancel() { op_.keepPlanesOnCancel = true; return *this; }
  Command& ready(Test t) { op_.ready = std::move(t); return *this; }
  Command& moreQuery(Test t) { op_.moreQuery = std::move(t); return *this; }
  Command& beforeRun(Test t) { op_.beforeRun = std::move(t); return *this; }
  Command& run(Run r) { run_ = std::move(r); return *this; }

  operator OperationSpec() const;

 private:
  OperationSpec op_;
  Run run_;
  bool pixels_ = true;
};

// A message box captioned with a command's name.
void ShowCommandMessage(const char* text, const char* caption);

// Runs a command's steps; a text they throw (a file that cannot be written or read) is shown in a
// box captioned with the command's name.
template <class F>
void ReportingFiles(const char* caption, F&& steps) {
  try {
    steps();
  } catch (const char* text) {
    ShowCommandMessage(text, caption);
  }
}
