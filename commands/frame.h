#pragma once
// The frame that every operation handler of an image window runs in. A handler is a table
// entry: its command id, its shape, the page (tree node and row) it asks its parameters on,
// its parameter block in the settings record, and the call of its operation. RunFramed does the
// steps that all handlers share, in their fixed order:
//
//   - the precondition (by default: the top layer holds pixels);
//   - as the F2 or F3 operation: the parameter block copied into the slot of the step being
//     recorded, or out of the slot of the running step;
//   - from a menu or key: the page query, the Ctrl assignment as F2 operation, the restart on
//     the worker thread;
//   - the run: busy scope, undo copy, the operation with the paint stroke as selection and the
//     Conditional Operations byte, refresh; a cancel (Ctrl+Break) zeroes the top layer unless
//     the handler keeps its planes; running out of memory is reported by the command route, or
//     recovered from by the commands that build layers of a new size.
//
// The seven shapes:
//   RunAfterPage  run after the page (Gaussian Blur);
//   Threaded      the same, restarted on the worker thread with Use Multithreading on;
//   KeyPair       "Set F2/F3" items with an inverse: from the menu only the page and the F2
//                 assignment; F2 runs the forward value, F3 the inverse one;
//   Immediate     commands without parameters;
//   KeyOnly       "Set F2" items that run only as the programmed operation;
//   MaskEdit      commands that change only a selection mask: no busy scope, undo or refresh;
//   ViewRoll      rolls of the view: wait cursor, roll, display rendered again.

#include <cstdint>

class CImageWnd;
class bitmask;
class layer;

enum class Shape : std::uint8_t { RunAfterPage = 1, Threaded, KeyPair, Immediate, KeyOnly, MaskEdit, ViewRoll };

// What an operation gets.
struct RunContext {
  CImageWnd& wnd;
  layer& top;
  bitmask* sel;        // the paint stroke while a paint click runs the operation, else null
  bool cond;           // the Conditional Operations byte
  bool inverse;        // run as the F3 operation
  float value;         // KeyPair: the forward or inverse value
};

// What a cancel (the progress functions' throw on Ctrl+Break) leaves of the top layer.
enum class CancelRule : std::uint8_t {
  ZeroTop,     // every plane set to 0; the undo copy holds the image as it was
  KeepPlanes,  // operations that do not change the planes in place
};

// What running out of memory does.
enum class MemoryRule : std::uint8_t {
  PassOn,   // the command route reports it; the refresh does not run
  Recover,  // CImageWnd::RecoverFromOutOfMemory (commands that build layers of a new size)
};

// When a key-pair command does nothing (the table of F3 inverses).
enum class KeySkip : std::uint8_t {
  None,
  ZeroValue,               // c = 0: nothing, from the menu too
  NonPositiveValue,        // c <= 0: nothing, from the menu too
  InverseOfZeroAfterUndo,  // F3 with c = 0: the undo copy, nothing else
  InverseOfOne,            // F3 with a forward value of 1: nothing at all, no undo copy
};

// The value of a key-pair command: the f32 at `field` within the block, its forward (F2) and
// inverse (F3) forms.
struct KeyPair {
  std::uint32_t field = 0;
  bool recordFieldOnly = false;  // records only its value (at its place) instead of the block
  float (*forward)(float c) = nullptr;
  float (*inverse)(float c) = nullptr;
  KeySkip skip = KeySkip::None;
};

inline constexpr int kNoPage = -1000;

struct Handler {
  int id = 0;
  Shape shape = Shape::Immediate;
  int node = kNoPage;  // the tree node of its page; kNoPage: no page
  int row = 1;
  std::uint32_t blockOffset = 0;  // the parameter block in the settings record
  std::uint32_t blockSize = 0;    // 0: no block
  void (*operation)(RunContext& ctx) = nullptr;
  bool (*ready)(CImageWnd& w) = nullptr;  // the precondition; null: the top layer has pixels
  const KeyPair* keys = nullptr;
  CancelRule cancel = CancelRule::ZeroTop;
  MemoryRule memory = MemoryRule::PassOn;
  bool undo = true;       // false for operations that change no pixels
  bool runsAsF3 = false;  // KeyOnly: also runs as the F3 operation (its inverse)

  constexpr Handler page(int n, int r = 1) const { Handler h = *this; h.node = n; h.row = r; return h; }
  constexpr Handler params(std::uint32_t offset, std::uint32_t size) const {
    Handler h = *this; h.blockOffset = offset; h.blockSize = size; return h;
  }
  constexpr Handler runs(void (*op)(RunContext&)) const { Handler h = *this; h.operation = op; return h; }
  constexpr Handler readyWhen(bool (*f)(CImageWnd&)) const { Handler h = *this; h.ready = f; return h; }
  constexpr Handler keyPair(const KeyPair* k) const { Handler h = *this; h.keys = k; return h; }
  constexpr Handler keepsPlanesOnCancel() const { Handler h = *this; h.cancel = CancelRule::KeepPlanes; return h; }
  constexpr Handler recoversFromOutOfMemory() const { Handler h = *this; h.memory = MemoryRule::Recover; return h; }
  constexpr Handler withoutUndo() const { Handler h = *this; h.undo = false; return h; }
  constexpr Handler alsoAsF3() const { Handler h = *this; h.runsAsF3 = true; return h; }
};

constexpr Handler Framed(int id, Shape shape) {
  Handler h;
  h.id = id;
  h.shape = shape;
  return h;
}

// Runs a handler on a window by its shape and the road's flags.
void RunFramed(CImageWnd& w, const Handler& h);

// The default precondition.
bool TopHasPixels(CImageWnd& w);
