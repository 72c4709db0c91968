#pragma once
// CImageWnd: the window inside each child frame that holds one image. This file holds its
// core: construction and destruction, the busy scope, the refresh after an operation, the
// elapsed time, focus handling, the command line and the single worker thread. Painting and
// the view commands are in imagewnd_paint.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/hosts.h"
#include "image/imagefiles.h"
#include "image/layer.h"
#include "numeric/containers.h"
#include "numeric/counted.h"
#include "numeric/dmatrix.h"
#include "numeric/dmatrixarray.h"
#include "numeric/matrix2.h"
#include "platform/api/surface24.h"

class CImageWnd;
class bitmap24;
struct OperationSpec;

// Where a window's paint goes: the composed client area copied 1:1, and the platform's stretch
// of a display image (the halftone or colour-on-colour mode) into a rectangle of the window or
// of a client-area surface (x, y counted from its top left corner, as in the window).
class PaintTarget {
 public:
  virtual ~PaintTarget() = default;
  virtual void present(const platform::Surface24& back) = 0;
  virtual void stretch(const platform::Surface24& image, int x, int y, int w, int h, bool halftone) = 0;
  virtual void stretchInto(platform::Surface24& into, const platform::Surface24& image, int x, int y, int w, int h,
                           bool halftone) = 0;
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

// One entry of the window's message map: the handler of a command and its update handler. An
// operation command may instead name its operation, which the command frame runs
// (app/commandframe.h).
struct ViewCommand {
  int id;
  void (CImageWnd::*handler)();
  void (CImageWnd::*update)(CmdUI&);  // null: always enabled
  const OperationSpec* operation = nullptr;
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

// Names the window whose command runs on this thread while it lives (scopes nest): a wait for
// the program folder during that command shows in the window's status and is left out of its
// elapsed time.
class CommandThreadScope {
 public:
  explicit CommandThreadScope(CImageWnd* window);
  ~CommandThreadScope();
  CommandThreadScope(const CommandThreadScope&) = delete;
  CommandThreadScope& operator=(const CommandThreadScope&) = delete;

 private:
  CImageWnd* outer_;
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
  // Adds rows to the message map (the operation commands register theirs at start-up); a row
  // of an id already present replaces it.
  static void RegisterCommands(const ViewCommand* rows, int count);
  // Runs a message-map entry on this window. A command that ends by a throw (a failure, a
  // cancel, out of memory) is refreshed before the throw passes on (RefreshAfterFailure).
  void RunViewCommand(const ViewCommand& c);

  // --- painting ---
  // Composes the client area (cw x ch) and hands it to the target.
  void OnPaint(PaintTarget& target, int cw, int ch);
  // The last composed client area.
  const platform::Surface24& BackBuffer() const { return m_backBuffer; }
  // Paint while a command runs on the user-interface thread and the layers may be half
  // changed: the last composed client area while the window keeps its size, the background
  // once it has another.
  void OnPaintHeld(PaintTarget& target, int cw, int ch);

  // Window point to image pixel (clamped to the image), and image pixel to window point.
  void WindowToImage(int& x, int& y) const;
  void ImageToWindow(int& xw, int& yw, int x, int y) const;
  // The window row (counted from the top) of the picture's row 0 at actual size, as the last
  // paint placed it, scrolling included.
  int BottomRowInWindow() const;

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

  // --- mouse, keyboard and paint-mode input (imagewnd_input.cpp) ---
  // Keys by virtual-key code; mouse points in window pixels (y from the top).
  void OnKeyDown(int vk);
  void OnKeyUp(int vk);
  void OnMouseWheel(int delta, bool middleButtonHeld);
  void OnLButtonDown(int x, int y);
  void OnLButtonUp();
  void OnRButtonDown(int x, int y);
  void OnRButtonUp(int x, int y);
  void OnMButtonDown(int x, int y);
  void OnMButtonUp();
  void OnMouseMove(int x, int y);
  // The mouse left the window (the brush cursor is no longer drawn).
  void OnMouseLeave();
  enum class CursorShape { Arrow, Wait, Brush, SizeAll };
  // The cursor over the window: the brush in paint mode (drawn by the paint), else the arrow,
  // or the hourglass while busy; the four-way arrows while a curve control is dragged.
  CursorShape OnSetCursor() const;
  void OnSize();
  void OnKillFocus();

  void OnImageInfo();
  void OnHome();
  void OnEnter();
  void OnCrop();
  void OnPaintMode();
  void OnIncreaseCursorRadius();
  void OnDecreaseCursorRadius();
  template <int K>
  void OnQueuePoint() { OnQueuePoint(K); }
  void OnQueuePoint(int k);
  void OnUpdateQueuePoint(CmdUI& ui);

  void PushQueueEntry(int x, int y, float c0, float c1, float c2, float c3);
  void PushClickHistory(int x, int y);
  void PaintBrushPoint(int x, int y);
  // Opens top-level menu n - 1 of the menu bar again after a toggle (n counted as the
  // resource's positions with a restored child window).
  void PopDownMenu(int n);
  // The picked colour and the queue colours to RGB and back into the top layer's space.
  void QueueToRgb();
  void QueueFromRgb();
  // Crops the top layer, or both layers with "Set for Cropping Two Layers" while they have one
  // size (the bottom display image then follows); false when that image cannot be made.
  bool CropLayers(int x, int y, int w, int h);
  // Draws the paint stroke and the brush cursor over a composed client area.
  void DrawPaintOverlay(platform::Surface24& back);

  // Asks for a comma-separated list of numbers (values prefilled with format). True when
  // cancelled; false when values holds a valid list (of its old size with fixedCount).
  // parity 1 asks for an odd count of values, -1 for an even one.
  bool InputNumbers(matrix& values, int parity, const std::string& prompt, const char* format, bool fixedCount,
                    const std::string& title);

  // --- command states, menus, panes and option toggles (commandstates.cpp) ---
  // The state of an id under the window's rules; false when no rule covers the id.
  bool ApplyStateRule(CmdUI& ui) const;
  void OnUpdateByRule(CmdUI& ui);
  void OnFullScreen();
  void OnAutoQuery();
  void OnAutoMenu();
  void OnUseSimd();
  void OnUseMultithreading();
  void OnAwakenMonitor();
  void OnMonitorSleep();
  void OnAutomaticBackup();
  void OnSoundNotification();
  void OnSetOtherDefaults();
  void OnDeleteLastStep();
  void OnTakeFocus();

  // --- scratch slots, undo copies, clipboard and mask files (scratch.cpp) ---
  void OnUndo();
  template <int N>
  void OnStoreSlot() { StoreSlot(N); }
  template <int N>
  void OnRecallSlot() { RecallSlot(N); }
  template <int N>
  void OnAddSlot() { AddOrSubtractSlot(N, false); }
  template <int N>
  void OnSubtractSlot() { AddOrSubtractSlot(N, true); }
  void StoreSlot(int n);
  void RecallSlot(int n);
  void AddOrSubtractSlot(int n, bool subtract);
  void OnStoreMask();
  void OnRecallMask();
  void OnDeleteScratchFiles();
  void OnClipboard();
  void OnDestroyFloatBuffers();
  void OnDestroyFloatBuffersKey();
  void OnCreateFloatBuffer();
  void OnNoFloatBuffersOnRead();
  void OnMoveToRecycleBin();


  // --- colour spaces, channels and colour principal components (cspace.cpp) ---
  // Converts both layer objects to the space of a colour-space command id.
  template <int Id>
  void OnColorSpace() { ConvertColorSpace(Id); }
  void ConvertColorSpace(int id);
  // The channel-enable toggles X, Y, Z and W (ids 4044 to 4047), their captions, and their
  // keypad forms, which do not reopen the menu.
  void OnChannelX();
  void OnChannelY();
  void OnChannelZ();
  void OnChannelW();
  void ToggleChannel(int id);
  void OnChannelCaption(CmdUI& ui);
  template <int Id>
  void OnNumPadChannel() { NumPadChannel(Id); }
  void NumPadChannel(int id);
  void OnRotateChannels();
  template <int K>
  void OnMakePcaMatrix() { MakePcaMatrix(K); }
  template <int K>
  void OnPcaTransform() { PcaTransform(K); }
  template <int K>
  void OnViewPcaMatrix() { ViewPcaMatrix(K); }
  void MakePcaMatrix(int k);
  void PcaTransform(int k);
  void ViewPcaMatrix(int k);
  // The orthonormal colour bases of "Make Color PCA Xform Matrix 1" and "2" (empty until made).
  dmatrix m_colorPca1, m_colorPca2;

  // --- batch and sequence commands (batch.cpp) ---
  void OnBatchOperation();
  // Opens each chosen file, runs the F2 operation on it and saves the result (none for a file
  // whose operation Ctrl+Break cut short).
  void BatchOperation();
  // F9: the next file of the loaded list, a new list with Ctrl (Ctrl+F9), one file back with
  // Shift (Shift+F9).
  void OnSequentialLoad();
  void OnSequentialLoadNew();
  void OnSequentialLoadBack();
  void ForgetSequence();
  // Alt+F9: the loaded list as a slide show until Ctrl+Break.
  void OnAnimateSequence();
  // Paints the window at once.
  void RepaintNow();
  // The loaded sequence: the chosen files in the dialog's order, and the one shown last (-1
  // before the first).
  std::vector<std::string> m_seqNames;
  int m_seqIndex = -1;

  // --- printing (printing.cpp) ---
  // Print Image: the top display image on one page; with Ctrl a report of the printer's
  // resolution and the optimum picture size. Ctrl+P prints instead of assigning.
  void OnPrintImage();
  void OnPrintKey();

  // --- the histogram window (histogramwnd.cpp) ---
  // Histogram (F8): hides the window when it is visible, otherwise shows it for the top layer.
  void OnHistogram();
  // After a change of the top layer: the visible histogram window follows it.
  void UpdateHistogramIfVisible();

  // --- core ---
  // Makes the top layer whole and fits its mask to its planes (FitMaskToPlanes) first.
  bool RefreshAfterOperation(bool sound, bool menus, bool title);
  // A top layer whose planes differ in size from one another or from the layer (an operation
  // that failed part way) is read back from the undo copy the operation took: the image as it was
  // before it. Without that copy its float planes are dropped and the window keeps the picture it
  // shows. Call it on the UI thread.
  void KeepLayerWhole();
  // After every operation, with or without its refresh: the top layer is made whole
  // (KeepLayerWhole), then a selection mask that does not fit its planes (their size changed
  // under it) is resampled to their size with bitmask::resample, or dropped when the
  // layer has no planes or the resampling runs out of memory. Call it on the UI thread, which
  // draws the mask.
  void FitMaskToPlanes();
  // The refresh, without sound, from any thread, for a command that ended by a throw and so
  // skipped its own: the view, the status bar and the selection then follow what the layer holds,
  // which is what Store and Save As write. Called on the way out, it lets the failure being
  // thrown pass on unchanged.
  void RefreshAfterFailure();
  void ReportElapsedTime(bool sound);
  void DestroyDisplayImage();
  void InvalidateAndClearKeys();
  void UpdateMenuAndStatus();
  void OnSetFocus();
  void OnAfterFocus();
  void RunCommandLine();
  // The end of a command line with two names, once its F2 operation has finished: save the
  // output and close the program, or show the window after a failed save.
  void SaveCommandLineOutput();
  void RunInWorkerThread(void (CImageWnd::*body)());
  // The same with any work of this window (the command frames pass their operation).
  void RunInWorkerThread(std::function<void()> body);
  static unsigned WorkerThreadProc(CImageWnd* window);

  // Closing: true when the close may go ahead now. While this window's worker thread runs,
  // the close asks the operation to stop and is finished when the thread ends.
  bool QueryClose();
  bool Closing() const { return m_closing; }

  // A display bitmap of the top layer's size: created when missing or of another size.
  // Shows "Failed to create bitmap!..." and returns false when it cannot be made.
  bool EnsureTopDisplay(int width, int height);

  // Resamples the display image of a window without float planes to the settings' output size
  // with Lanczos-3 tables of these scales and shifts (through a scratch file with Use Scratch
  // Disk). When the new bitmap cannot be made the display image is left empty.
  void ResizeDisplayBitmap(double scaleX, double scaleY, double shiftX, double shiftY);
  // After running out of memory in a resizing command: the failure is reported, both layers
  // and both display images are emptied, and the user is advised to drop the float planes.
  void RecoverFromOutOfMemory(const std::bad_alloc& e);
  // Noise/Destroy PCA Matrices.
  void OnDestroyPcaMatrices();
  bool HasPcaMatrices() const { return m_pcaNoise1.count > 0 || m_pcaNoise2.count > 0; }
  void FreePcaMatrices() {
    m_pcaNoise1 = {};
    m_pcaNoise2 = {};
  }
  // The undo copy taken before an operation changes the image: of `picture`, the top layer when
  // none is given.
  void BackupForUndo(const layer* picture = nullptr);
  // After Ctrl+Break stopped an operation: the top layer goes black, as the sign of a cancelled
  // run, when the undo copy taken before it holds the image. Without one (no undo copies set, or
  // the copy could not be written) the planes keep what the operation left, so that the image is
  // never lost.
  void BlackenAfterCancel();

  // --- the kernel commands (commands/kernel.cpp) ---
  // The current convolution kernel: empty until made or loaded; owned for the window's life.
  matrix m_kernel;
  void OnDestroyKernel();
  // Shows "Width of kernel must be greater or equal\nto height of kernel for SVD" (caption
  // "SVD") and returns true when the kernel is taller than wide.
  bool CheckKernelForSvd();

  // --- the paint-stroke commands (commands/paint.cpp) ---
  // The recorded texture, one for the program: two matrices for each of planes 0 to 2, made by
  // Record Texture and read by Texture Inpainting.
  static matrix s_texture[layer::kTextureMatrices];

  // --- the noise-profile and contourlet commands (commands/contourlets.cpp) ---
  // The contourlet scratch files of the program folder hold a decomposition that Redo Same Image
  // can reduce again (one flag for the program).
  static bool s_contourletFiles;
  void OnSaveNoiseProfile();
  void OnLoadNoiseProfile();
  // Rebuilds the top layer from the scratch files with the current noise profile; the channel
  // forms rebuild one plane (the callbacks of the slider dialogs).
  void ContourletReduce();
  void ContourletRedoChannel1();
  void ContourletRedoChannel2();
  void ContourletRedoChannel3();

  // The file where this window parks its image (NewParkedImageName): while the curve editor is
  // open, and the image without marks while seam carving regions are drawn. No other window or
  // print uses it, and it goes with the window.
  const std::string m_parkedName;

  // --- the custom curve editor and Apply Curve (commands/curve.cpp) ---
  // While the editor is open the image waits in the window's parked-image file (m_parkedName) and
  // the window shows the curve in an a x a display image: edited through its control points (m_curveEdit) or, with "Directly Use
  // Preset Function", the preset curve alone (m_curvePreview).
  bool m_curveEdit = false, m_curvePreview = false;
  std::vector<int> m_curveX, m_curveY;  // the control points in display pixels
  int m_curveSpacing = 0;               // (a - 1) / (n - 1) pixels between control points
  float m_curveStep = 0;                // 1 / (a - 1): the value of one pixel
  float m_curveTolerance = 0;           // the smallest rise of a monotone increasing curve
  bool m_curveDragging = false;         // a control point follows the mouse
  void OnCustomCurve();
  // Draws the editor into the display image; with "Constrain Monotone Increasing" returns the
  // fitted curve's smallest rise, else 1.
  float DrawCustomCurve();
  // What the editor does when the mouse moves to (x, y) with the left button down: the control
  // point within reach follows it, as far as the curve stays monotone increasing where it must.
  // Installed by the editor (the shell's input reaches it through here).
  static void (*s_dragCurveControl)(CImageWnd& w, int x, int y);

  // --- command road (commandroad.cpp) ---
  // Runs the handler of an id on this window; nothing for ids without one.
  void DispatchCommand(int id);
  static const char* OperationName(int id);
  void SetCurrentOperation(int id, bool moveToFront);
  // The Properties query at a page and row (force 1 always, -1 never, else with Auto Query);
  // 1 when confirmed. Ctrl-assign survives only a confirmed query.
  int QueryParameters(int page, int row, int force);
  void RunF2Operation();
  void RunF3Operation();
  // The operation frame of every operation command (commandframe.cpp).
  void RunOperation(const OperationSpec& op);

  void OnF2();
  void OnF3();
  void OnCtrlF2();
  void OnShiftF2();
  void OnCtrlF3();
  void OnShiftF3();
  void OnReopenDialog();
  void OnCancelCtrl();
  void OnPriorOperation();
  void OnNextOperation();
  void OnRecordProgram();
  void OnRunProgram();
  void OnSaveProgram();
  void OnLoadProgram();
  void OnRecentOperation();
  void OnUpdateRecentOperation(CmdUI& ui);
  void OnDeleteCheckedOp();
  void OnDeleteAllOps();
  void OnSetPropertiesToDefault();

  // --- open and save (imagewnd_open.cpp) ---
  // True on failure (the message has been shown). sound goes to the refresh; force is the
  // query mode of the format's page.
  bool OpenImageFile(const std::string& path, int sound, int force);
  bool SaveImageFile(const std::string& path, int force);
  bool OpenImagePath(const std::string& path, int sound, int force) { return OpenImageFile(path, sound, force); }
  bool SaveImagePath(const std::string& path, int force) { return SaveImageFile(path, force); }
  void OnOpenImage();
  void OnSaveImageAs();
  void OnRefresh();

  // --- Stacking/Stacking (Regular and Modified) (commands/stacking.cpp) ---
  // Combines image files of one size, chosen in a file dialog, into the top layer by the mode of
  // the stacking parameters.
  void OnStacking();

  // --- the alignment template and the tone maps of the Stacking menu (commands/stackmenu.cpp) ---
  // The alignment template: the luminance pyramid of a reference image, empty (count 0) until
  // Create Alignment Template makes it. It lives until Destroy Template, the next Create
  // Alignment Template or the window's end, and is never saved.
  matrixarray m_template;
  void OnCreateAlignmentTemplate();
  void OnDestroyTemplate();
  void OnTranslationalAlign();
  void OnElasticAlign();
  void OnRotationalAlign();
  void OnRedoSameImage();
  // The run of Redo Same Image and the callback of its sliders: the last stage of Tone Map 1
  // again with the current parameters, with an undo copy; nothing before the first Tone Map 1.
  void ToneMapRedoRun();

  // --- Basic, Geom, Mask and Layer commands with steps of their own (commands/) ---
  // The other commands of these menus are operations run by the command frame.
  void OnEnterAverageColor();
  void OnEnterMedianColor();
  void OnEnterWmmrColor();
  void OnConditionalOperations();
  void OnAssignRotate90();
  void OnCreateBlankImage();
  void OnSetCropBothLayers();
  void OnRegisterTwoPoints();
  void OnRegisterFourPoints();
  // The rolls of Ctrl+arrows (one pixel), Ctrl+Alt+arrows (ten pixels) and of the bottom layer
  // (Shift+arrows, Shift+Alt+arrows), each by the id being run.
  void OnCtrlRoll();
  void OnRoll10();
  void OnRollBottom();
  void OnCreateMask();
  void OnSmoothMask();
  void OnClearSetMask();
  void OnMaskByColor();
  void OnMaskByEdges();
  void OnCreateSecondLayer();
  void OnExchangeLayers();
  void OnViewPolynomialCoefficients();
  void OnTileTopIntoBottom();
  void OnFft();
  // The image size before the FFT; 0 x 0 when no inverse FFT is pending.
  int m_preFftWidth = 0, m_preFftHeight = 0;

  // --- Resize commands and Pseudo LAD (commands/resize.cpp, seamcarving.cpp, pseudolad.cpp) ---
  // The target size of the settings (output width and height, scales) from the size mode and
  // the display image's size.
  void ComputeTargetSize();
  // The size page at the row of the value the size mode takes; true when cancelled.
  bool QueryTargetSize();
  void OnBoxNearestNeighbor();
  void OnBilinear();
  void OnBicubic();
  void OnLanczos();
  void OnTriangulation();
  void OnXinLi();
  void OnDataDependentLanczos();
  void OnPseudoInverse();
  void OnRoussosMaragos();
  void OnSeamCarving();
  // The "Set F2/F3" key pair of the regions seam carving avoids (F2) and removes (F3).
  void OnDrawSeamRegions();
  void OnPseudoLad();

  // --- IFS and neural net commands (commands/ifs.cpp, commands/nets.cpp) ---
  void OnIteratedFunctionSystems();
  void OnReopenIfs();
  void OnNeuralNetEnlarge();
  void OnCreateTrainRetrainNet();

  // --- pyramid and smoothing commands (commands/pyramid.cpp, commands/integratepyramid.cpp) ---
  void OnMakeHysteresisPyramid();
  void OnMakeFarbmanPyramid();
  void OnHysteresisSmoothing();
  void OnFarbmanTikhonovRegularization();
  void OnIntegratePyramid();
  // One integration of the pyramid's level files into the top layer (also the weight sliders'
  // callback).
  void IntegratePyramidRun();

  // --- state (Part order) ---
  std::int32_t m_originX = 0, m_originY = 0, m_scrollX = 0, m_scrollY = 0;
  std::int32_t m_channelView = 0;
  double m_fitScale = 1.0;
  // The fitted picture as the last paint drew it: its left column and top row in the window
  // (counted from the top) and its width and height in window pixels.
  std::int32_t m_fitLeft = 0, m_fitTop = 0, m_fitWidth = 0, m_fitHeight = 0;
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

  // Input state: the rubber band's image pixels, the left clicks, the picked point and colour,
  // the point and colour queue (entry 0 the newest), the brush cursor and where the mouse is.
  int m_rubberStart[2] = {0, 0}, m_rubberEnd[2] = {0, 0};
  int m_clickPoint[2] = {0, 0};
  int m_clickHistory[5][2] = {};
  int m_currentPoint[2] = {0, 0};
  float m_pickedColor[4] = {0, 0, 0, 0};
  int m_queuePoints[5][2] = {};
  float m_queueColors[5][4] = {};
  int m_selectedQueueEntry = 0;
  bitimage m_cursorAnd, m_cursorXor;
  int m_mouseX = 0, m_mouseY = 0;
  bool m_mouseInside = false;
  // The status texts of the colour space, the channel letters and the visible layer.
  std::string m_spaceName = "RGB";
  std::string m_channelNames[4] = {"R", "G", "B", ""};
  std::string m_layerText = "Layer 1 of 1";
  // The undo copy that the next Undo reads.
  int m_undoIndex = 1;
  // This window has written an undo copy: Undo can bring back a layer that was emptied since
  // (a cancelled resize empties it).
  bool m_hasUndoCopy = false;
  // The last BackupForUndo of the command under way wrote backup1.fdib: the image as it was
  // before the operation.
  bool m_undoCopyTaken = false;

  layer m_topLayer, m_bottomLayer;
  layer* m_top = &m_topLayer;
  layer* m_bottom = &m_bottomLayer;

  platform::Surface24 m_displayA, m_displayB;
  platform::Surface24* m_topDisplay = &m_displayA;
  platform::Surface24* m_bottomDisplay = &m_displayB;

  // Bases and coefficient levels of PCA noise reduction.
  dmatrixarray2 m_pcaNoise1;
  dmatrixarray3 m_pcaNoise2;

  // The description of the last file opened, and the filter chosen in the last Open.
  imagefileinfo m_fileInfo;
  int m_filterIndex = 1;
  // The id of the command being run through the message map (the recent-list items share one
  // handler).
  int m_currentCommand = 0;

  // The work that the worker thread runs.
  std::function<void()> m_workerBody;

  // The back buffer of this window, reused while the client size stays the same.
  platform::Surface24 m_backBuffer;

  // The processor flags and Use SIMD decide the SIMD switch.
  static void ApplySimdSetting();

 private:
  // The combined or difference view in fitted display: the bottom layer resampled to W x H,
  // placed like the fitted top picture, blended into or differenced with the back buffer.
  void DrawFittedBottom(bitmap24& back, bitmap24& fitted, int cw, int ch, int W, int H);

  // Steps 3 to 6 of the refresh: the display bitmap of the top layer's size, the rendering,
  // the histogram window and the bottom layer's colour space. False when the bitmap cannot be
  // made (the message has been shown).
  bool RebuildDisplay();

  WindowHost* m_host = nullptr;
  bool m_closing = false;
  int m_slot = -1;
};

// Makes the command line run again at the next first focus (tests start the program anew).
void ResetCommandLine();

// Decides at start whether anyone can answer the program's boxes and dialogs: a command line
// with one or two names run without a display has nobody, and the first box or dialog that would
// wait then ends the program with status 1, its text on standard error (platform::Unattended).
// Such a run with one name ends once the image has opened.
void DecideCommandLineAnswers(bool display);

// Without a display, a command line of more than two names (a name with spaces left unquoted)
// is refused at start: the line that says what the command line takes goes to standard error and
// true comes back (the program then ends with kCommandLineRefusedStatus). With a display the
// names are ignored, as always; false.
bool RefuseCommandLine(bool display);
inline constexpr int kCommandLineRefusedStatus = 1;

// The exit status of the program: 1 once a command line with an input and an output name failed
// to open its input or to save its output (the program then stays open; the status tells a
// calling script when it ends); 2 when, in a run without a display, a message came after the
// output was saved or the one image opened (it went to standard error unanswered, such as a
// settings file that cannot be written); else 0.
int CommandLineExitStatus();

// Progress report of net training: " %d of %d, (nu = %f)  %e" of i + 1, n, nu and the error
// into text, shown in status pane 4.
void TrainingProgressCallback(int i, int n, float nu, float error, std::string& text);

// The running worker thread, null when none (touched on the UI thread only).
extern std::thread* workerThread;

// "%.2f secs, %.2f mins., %.2f hrs., %.2f days" of a time in milliseconds.
std::string ElapsedTimeText(std::int64_t milliseconds);

// The message of a display bitmap that cannot be made.
inline constexpr const char* kFailedToCreateBitmap =
    "Failed to create bitmap!\n\nPossible cause is fragmented memory.\n\nPlease, read manual.";
