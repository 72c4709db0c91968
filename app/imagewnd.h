#pragma once
// CImageWnd: the window inside each child frame that holds one image. This file holds its
// core: construction and destruction, the busy scope, the refresh after an operation, the
// elapsed time, focus handling, the command line and the single worker thread. Painting and
// the view commands are in imagewnd_paint.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/hosts.h"
#include "image/layer.h"
#include "platform/api/surface24.h"

class CImageWnd;

// Where a window's paint goes: the composed client area copied 1:1, and the platform's stretch
// of a display image into a rectangle of the window (the halftone or colour-on-colour mode).
class PaintTarget {
 public:
  virtual ~PaintTarget() = default;
  virtual void present(const platform::Surface24& back) = 0;
  virtual void stretch(const platform::Surface24& image, int x, int y, int w, int h, bool halftone) = 0;
};

// The command-state object an update handler fills (enable, check mark, caption).
struct CmdUI {
  int id = 0;
  bool enabled = true;
  int check = -1;          // -1: no check mark handling; 0 or 1: the check state
  std::string text;        // new caption when hasText
  bool hasText = false;
  void Enable(bool on) { enabled = on; }
  void SetCheck(bool on) { check = on ? 1 : 0; }
  void SetText(std::string t) { text = std::move(t); hasText = true; }
};

// One entry of the window's message map: the handler of a command and its update handler.
struct ViewCommand {
  int id;
  void (CImageWnd::*handler)();
  void (CImageWnd::*update)(CmdUI&);  // null: always enabled
};

// The stack guard of one operation: wait cursor (not in batch mode), optional monitor sleep
// and the start clock.
class busyscope {
 public:
  busyscope(std::int64_t* startClock, CImageWnd* window);
  ~busyscope();
  busyscope(const busyscope&) = delete;
  busyscope& operator=(const busyscope&) = delete;

 private:
  bool waitCursor_ = false;
};

class CImageWnd {
 public:
  CImageWnd();
  ~CImageWnd();
  CImageWnd(const CImageWnd&) = delete;
  CImageWnd& operator=(const CImageWnd&) = delete;

  // The widget that shows this window (null until it exists, and in tests without widgets).
  void SetHost(WindowHost* host) { m_host = host; }
  WindowHost* Host() const { return m_host; }

  // The message map: the entry of an id, or null when this window does not handle it.
  static const ViewCommand* FindCommand(int id);

  // --- painting ---
  // Composes the client area (cw x ch) and hands it to the target.
  void OnPaint(PaintTarget& target, int cw, int ch);
  // The last composed client area.
  const platform::Surface24& BackBuffer() const { return m_backBuffer; }

  // Window point to image pixel (clamped to the image), and image pixel to window point.
  void WindowToImage(int& x, int& y) const;
  void ImageToWindow(int& xw, int& yw, int x, int y) const;

  // View commands and the caption handler of "Viewing Normal".
  void OnViewingNormal();
  void OnSizedToFit();
  void OnShowCombined();
  void OnShowDifference();
  void OnToggleNormalView();
  void OnShowBottomThroughMask();
  void OnShowMasked();
  void OnShowUnmasked();
  void OnShowAlpha();
  void OnUpdateViewingNormal(CmdUI& ui);
  void OnUpdateSizedToFit(CmdUI& ui);

  // Renders a layer into a display surface of its size (false: the surface cannot be made).
  static bool RenderInto(const layer& l, platform::Surface24& s);

  // --- core ---
  bool RefreshAfterOperation(bool sound, bool menus, bool title);
  void ReportElapsedTime(bool sound);
  void DestroyDisplayImage();
  void InvalidateAndClearKeys();
  void UpdateMenuAndStatus();
  void OnSetFocus();
  void OnAfterFocus();
  void RunCommandLine();
  void RunInWorkerThread(void (CImageWnd::*body)());
  // The same with any work of this window (the command frames pass their operation).
  void RunInWorkerThread(std::function<void()> body);
  static unsigned WorkerThreadProc(CImageWnd* window);

  // Closing: true when the close may go ahead now. While this window's worker thread runs,
  // the close asks the operation to stop and is finished when the thread ends.
  bool QueryClose();
  bool Closing() const { return m_closing; }

  // --- the command road (commandroad.cpp) ---
  // The Properties dialog at a node and row (force 1 always shows it, -1 never, 0 with Auto
  // Query on); 1 when confirmed or not shown. Any other answer clears the Ctrl-assign flag.
  int QueryParameters(int node, int row, int force);
  // Makes the command the F2 and F3 operation (with moveToFront also the current entry of the
  // recent-operation list); clears the Ctrl-assign and Shift flags.
  void SetCurrentOperation(int id, bool moveToFront);
  // The undo copy of the top layer: backup1.fdib, the older copies renumbered up to N.
  void BackupForUndo();
  // After a memory failure of a command that builds layers of a new size: reports it, frees
  // the planes of both layers and both display images, and advises the Destroy option.
  void RecoverFromOutOfMemory();
  int m_undoIndex = 0;  // the undo copy that the next Undo reads

  // A display bitmap of the top layer's size: created when missing or of another size.
  // Shows "Failed to create bitmap!..." and returns false when it cannot be made.
  bool EnsureTopDisplay(int width, int height);

  // --- state (Part order) ---
  std::int32_t m_originX = 0, m_originY = 0, m_scrollX = 0, m_scrollY = 0;
  std::int32_t m_channelView = 0;
  double m_fitScale = 1.0;
  std::string m_path;
  std::string m_programPath, m_profilePath, m_kernelPath, m_netPath;
  std::string m_sizeText, m_timeText, m_statusText;
  std::string m_channelLetters = "XYZ";
  std::string m_titleText;
  std::string m_f2Caption;
  std::int64_t m_startClock = 0, m_endClock = 0;  // steady-clock milliseconds
  int m_f2Operation = 0, m_f3Operation = 0;

  bool m_showMasked = false;
  bool m_showUnmasked = true;
  bool m_showBottomThroughMask = false;
  bool m_showCombined = false;
  bool m_showDifference = false;
  bool m_cropBothLayers = false;
  bool m_showAlpha = true;
  bool m_specialView = true;
  bool m_savedView[5] = {};
  bool m_paintMode = false;
  bool m_savedPaintMode = false;
  bool m_fitToScreen = false;
  bool m_hasFile = false;

  // Rubber band (window coordinates), set by the mouse handlers.
  bool m_rubberDragging = false;
  int m_rubberAnchor[2] = {0, 0}, m_rubberCurrent[2] = {0, 0}, m_rubberPrevious[2] = {0, 0};

  layer m_topLayer, m_bottomLayer;
  layer* m_top = &m_topLayer;
  layer* m_bottom = &m_bottomLayer;

  platform::Surface24 m_displayA, m_displayB;
  platform::Surface24* m_topDisplay = &m_displayA;
  platform::Surface24* m_bottomDisplay = &m_displayB;

  // The work that the worker thread runs.
  std::function<void()> m_workerBody;

  // The back buffer of this window, reused while the client size stays the same.
  platform::Surface24 m_backBuffer;

  // The processor flags and Use SIMD decide the SIMD switch.
  static void ApplySimdSetting();

 private:
  // Steps 3 to 6 of the refresh: the display bitmap of the top layer's size, the rendering,
  // the histogram window and the bottom layer's colour space. False when the bitmap cannot be
  // made (the message has been shown).
  bool RebuildDisplay();

  WindowHost* m_host = nullptr;
  bool m_closing = false;
  int m_slot = -1;
};

// The running worker thread, null when none (touched on the UI thread only).
extern std::thread* workerThread;

// "%.2f secs, %.2f mins., %.2f hrs., %.2f days" of a time in milliseconds.
std::string ElapsedTimeText(std::int64_t milliseconds);

// The message of a display bitmap that cannot be made.
inline constexpr const char* kFailedToCreateBitmap =
    "Failed to create bitmap!\n\nPossible cause is fragmented memory.\n\nPlease, read manual.";
