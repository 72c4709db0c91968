// Open and save commands: the file's extension chooses the format; PNG, TIF, TGA, FIT, FDIB and
// IFS go through the program's own readers and writers, JPG through the JPEG routines, and BMP
// and every file the own readers refuse through the platform's image codec on the display image.

#include "app/imagewnd_open.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <span>

#include "app/histogramwnd.h"
#include "app/imagewnd.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "image/bitmap24.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/codec.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/files.h"
#include "platform/core/folder.h"
#include "resize/ifs.h"

namespace {

// Each number here is also the one its handler passes to SetCurrentOperation when ctrlAssign is
// set, so the table and the handler must change together.
const ViewCommand kOpenSaveCommands[] = {
    {4000, &CImageWnd::OnOpenImage, nullptr},
    {4001, &CImageWnd::OnSaveImageAs, nullptr},
    {4025, &CImageWnd::OnRefresh, nullptr},
};

// The open and save dialogs live as long as the program: each starts with the last path chosen
// in it, at first with the path of the window that used it first.
std::optional<std::string> openDialogPath;
std::optional<std::string> saveDialogPath;

fileparams& files() { return theSettings.fileParams; }
// Read from the settings at each call, so a change takes effect with the next open. The open side
// branches on this setting, the save side on the planes the top layer really holds.
bool noFloatBuffers() { return files().noFloatingPointBuffers != 0; }

// The note on an FDIB file whose mask has another size than its image.
constexpr const char* kMaskLeftOut =
    "The selection mask stored in this file does not fit the size of its image.\n"
    "The image is opened without a selection.";

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold in a path with non-ASCII letters.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void error(const std::string& text, const std::string& caption = platform::kProgramName) {
  platform::ui().message(text, caption, platform::Icon::None);
}

// The extension that a name without one gets with each entry of a dialog filter, in lower case:
// the first entry (every format) gives "png", every other entry its own extension.
std::vector<std::string> filterExtensions(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The test is <= so that the part after the last bar is kept even when it is empty: "a|b|" gives
  // "a", "b" and "". When no further bar is found, start becomes size + 1 and the loop ends.
  while (start <= filter.size()) {
    std::size_t bar = filter.find('|', start);
    if (bar == std::string::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::string> exts;
  // Captions stand at even places and patterns at odd ones. The empty part after the closing bar
  // of kImageFilterWithoutFloat gets the even index 12, so it is passed over and adds no
  // extension.
  for (std::size_t pattern = 1; pattern < parts.size(); pattern += 2) {
    if (exts.empty()) {
      exts.push_back("png");
      continue;
    }
    const std::string& p = parts[pattern];
    std::size_t dot = p.find('.');
    // "*.JPG" has its dot at 1, so "JPG" is kept and becomes "jpg" below. A pattern without a dot
    // is taken whole.
    std::string ext = dot == std::string::npos ? p : p.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    exts.push_back(ext);
  }
  return exts;
}

}  // namespace

// The span points at a static array, so it stays valid as long as the program runs.
std::span<const ViewCommand> OpenSaveCommands() { return kOpenSaveCommands; }

bool FileExists(const std::string& name, bool fullPath) {
  // A file that exists but may not be read counts as absent too, because the test is a real
  // attempt to open it.
  std::FILE* f = std::fopen(ProgramPath(name, fullPath).c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// ---- commands ----

void CImageWnd::OnOpenImage() {
  // With ctrlAssign set the command hands over its number and shows no dialog.
  if (ctrlAssign) {
    SetCurrentOperation(4000, true);
    return;
  }
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::Open;
  // This filter leaves out TGA, FIT and FDIB, which OpenImageFile refuses when there are no float
  // buffers.
  if (noFloatBuffers()) {
    spec.filter = kImageFilterWithoutFloat;
    m_statusText.clear();
  } else {
    spec.filter = kImageFilterAll;
  }
  if (!openDialogPath) openDialogPath = m_path;
  spec.initialPath = *openDialogPath;
  spec.filterIndex = m_filterIndex;
  spec.mustExist = true;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  // A cancelled dialog returns before m_filterIndex and m_path change, so the window still names
  // its former file.
  if (!r || r->paths.empty()) return;
  m_filterIndex = r->filterIndex;
  openDialogPath = r->paths[0];
  m_path = r->paths[0];
  // False means the file was opened. Only then is m_hasFile set, which is what lets OnRefresh run;
  // a failed open leaves the flag as it was.
  if (!OpenImagePath(m_path, 0, 1)) m_hasFile = true;
}

void CImageWnd::OnRefresh() {
  if (!m_hasFile) return;
  if (ctrlAssign) {
    SetCurrentOperation(4025, true);
    return;
  }
  // The file is read again from m_path, so edits not saved to it are replaced by what is on disk.
  OpenImagePath(m_path, -1, 1);
}

void CImageWnd::OnSaveImageAs() {
  // This test comes before the one for ctrlAssign, so without a picture the command cannot be
  // assigned either.
  if (m_topDisplay->isNull()) return;
  if (ctrlAssign) {
    SetCurrentOperation(4001, true);
    return;
  }
  platform::FileDialogSpec spec;
  spec.mode = platform::FileDialogSpec::Save;
  // The choice follows the planes the top layer holds now, not the setting, because SaveImageFile
  // decides by the same count.
  spec.filter = m_top->count > 0 ? kImageFilterAll : kImageFilterWithoutFloat;
  spec.filterExts = filterExtensions(spec.filter);
  spec.overwritePrompt = true;
  if (!saveDialogPath) saveDialogPath = m_path;
  spec.initialPath = *saveDialogPath;
  spec.filterIndex = m_filterIndex;
  std::optional<platform::FileDialogResult> r = platform::ui().fileDialog(spec);
  if (!r || r->paths.empty()) return;
  std::string path = r->paths[0];
  // The path is remembered as the dialog returned it, before an extension is added below.
  saveDialogPath = path;
  if (platform::extensionOf(path).empty()) {
    // filterIndex counts from 1 and filterExts from 0. With entry 3 of the full filter, "photo"
    // takes filterExts[2] and becomes "photo.jpg"; an index below 1 falls back to the first entry,
    // "png".
    const std::size_t entry = r->filterIndex >= 1 ? static_cast<std::size_t>(r->filterIndex - 1) : 0;
    path += "." + (entry < spec.filterExts.size() ? spec.filterExts[entry] : std::string("png"));
  }
  SaveImagePath(path, 0);
}

// ---- open ----

namespace {

// What the open paths share while one file is read. Its methods are the closing steps of those
// paths and follow the convention of the whole open side: false means the image is open, true
// means it failed or was refused, so a path can return their result directly.
struct OpenState {
  CImageWnd& w;
  // The top layer's size when OpenImageFile builds this object. It must be taken before a reader
  // runs, as the reader replaces the layer's size and resetScroll compares the two.
  int oldWidth, oldHeight;
  // Only zero or not zero matters: any other value, negative ones included, is passed on as true.
  int sound;

  // Scrolling starts anew when the picture has another size.
  void resetScroll() {
    // The new size comes from the planes if there are any, otherwise from the display image, which
    // alone holds the picture when float buffers are off.
    int nw = w.m_top->count > 0 ? w.m_top->width : w.m_topDisplay->width();
    int nh = w.m_top->count > 0 ? w.m_top->height : w.m_topDisplay->height();
    if (nw != oldWidth || nh != oldHeight) w.m_scrollX = w.m_scrollY = 0;
  }
  // The end of the paths whose reader filled the top layer itself. In takeDisplay the data goes
  // the other way, from the display image into the layer.
  bool refresh() {
    resetScroll();
    w.RefreshAfterOperation(sound != 0, true, true);
    return false;
  }
  // The end of the paths that fill the display image directly: with float buffers the top layer
  // takes the display image's size and pixels in its present colour space.
  bool takeDisplay() {
    try {
      if (!noFloatBuffers()) {
        platform::Surface24& d = *w.m_topDisplay;
        // The layer must have the display's size before fromBgr24 copies the pixels. Passing its
        // own flags back keeps the colour space.
        w.m_top->reformat(d.width(), d.height(), w.m_top->flags);
        w.m_top->fromBgr24(d.topRow());
      }
    } catch (const std::bad_alloc& e) {
      // The layer may be half built at this point, so it is emptied before the recovery runs.
      w.m_top->clear(false);
      w.RecoverFromOutOfMemory(e);
      return true;
    }
    return finishDisplay();
  }
  // Closes a path whose picture already stands in the display image. It therefore repaints without
  // RefreshAfterOperation, and openIfs calls it directly when there are no planes to fill.
  bool finishDisplay() {
    w.ReportElapsedTime(sound != 0);
    resetScroll();
    w.InvalidateAndClearKeys();
    w.UpdateMenuAndStatus();
    return false;
  }
};


// The fallback of the PNG, JPG and TIF readers as well as the normal road for BMP. The old display
// is dropped first and a failure also clears the top layer, so a file that cannot be loaded leaves
// an empty window, not the former picture.
bool openWithCodec(OpenState& st, const std::string& path) {
  CImageWnd& w = st.w;
  // When this runs as a fallback, the caller's own busyscope is still alive, so the two are
  // nested.
  busyscope scope(&w.m_startClock, nullptr);
  w.DestroyDisplayImage();
  // The codec loads into a local surface, which is moved into the window only after both checks
  // below have passed.
  platform::Surface24 image;
  int bits = 0;
  platform::CodecStatus status = platform::codec().load(path, image, bits);
  if (!status.ok) {
    w.DestroyDisplayImage();
    w.m_top->clear(false);
    platform::messageBox(FormatText("Load image failed:\n%x - %s", status.code, status.text.c_str()));
    return true;
  }
  // A status of ok does not prove that there are pixels: a load that succeeds with a null image is
  // reported as an unsupported subformat.
  if (image.isNull()) {
    w.DestroyDisplayImage();
    w.m_top->clear(false);
    platform::messageBox(FormatText("This %s subformat is not supported!", platform::extensionOf(path).c_str()));
    return true;
  }
  *w.m_topDisplay = std::move(image);
  // The file information is filled here again because the codec yields only pixels. The result of
  // ReadJpegInfo is ignored, as the picture has already been loaded.
  if (upper(platform::extensionOf(path)) == ".JPG") {
    w.m_fileInfo.clear();
    ReadJpegInfo(path, &w.m_fileInfo);
  }
  return st.takeDisplay();
}

// Works in two passes: the header gives the size and colour type, then the pixels are decoded
// straight into a display image of that size. A failure of either read hands the file to the
// codec, which starts from the beginning.
bool openJpeg(OpenState& st, const std::string& path) {
  CImageWnd& w = st.w;
  busyscope scope(&w.m_startClock, nullptr);
  w.DestroyDisplayImage();
  w.m_fileInfo.clear();
  if (ReadJpegInfo(path, &w.m_fileInfo)) return openWithCodec(st, path);
  // Types 1, 2 and 3 go on to the decoder. Any other value, such as 0 or 4, ends with a message
  // and is not tried with the codec.
  if (w.m_fileInfo.colorType < 1 || w.m_fileInfo.colorType > 3) {
    error(w.m_fileInfo.text, "This particular subformat of JPEG is not supported!");
    return true;
  }
  if (!w.EnsureTopDisplay(w.m_fileInfo.width, w.m_fileInfo.height)) return true;
  platform::Surface24& d = *w.m_topDisplay;
  // A decoder that stops midway may leave part of a picture in the display; openWithCodec destroys
  // that display before it loads.
  if (ReadJpegBitmap(path, d.topRow(), d.width(), d.height())) return openWithCodec(st, path);
  return st.takeDisplay();
}

bool openIfs(OpenState& st, const std::string& path) {
  CImageWnd& w = st.w;
  busyscope scope(&w.m_startClock, &w);
  const ifsparams& ifs = theSettings.ifsParams;
  try {
    if (noFloatBuffers()) {
      w.m_top->clear(false);
      w.DestroyDisplayImage();
      // Declared before the decoding, so its destructor removes the intermediate bitmap on every
      // way out: success, a failed EnsureTopDisplay or an exception.
      struct removeBitmap {
        ~removeBitmap() { RemoveProgramFile(DecodedIfsBitmapName()); }
      } cleanup;
      int width = 0, height = 0;
      // Without planes the picture takes a detour through a bitmap file. The decoder writes the
      // file and reports its size, the display is created to match, and the file is then read into
      // the display's memory.
      DecodeIfsToBitmap(path, DecodedIfsBitmapName(), &width, &height, ifs.scaleFactor, ifs.iterations, ifs.modes[0],
                        ifs.modes[1], ifs.modes[2], ifs.modes[3]);
      if (!w.EnsureTopDisplay(width, height)) return true;
      platform::Surface24& d = *w.m_topDisplay;
      bitmap24 view;
      // The throw leads to the handler below, so a failed read gets the same cleanup as a failed
      // decoding.
      if (view.readBitInto(d.topRow(), d.width(), d.height(), DecodedIfsBitmapName(), true)) throw kProblemOpeningFile;
      return st.finishDisplay();
    }
    w.m_top->openIfs(path, ifs.scaleFactor, ifs.iterations, ifs.modes[0], ifs.modes[1], ifs.modes[2], ifs.modes[3],
                     ifs.useScratchDisk != 0);
    return st.refresh();
  } catch (...) {
    // A model that cannot be decoded leaves an empty window; its text says why (Ctrl+Break
    // says nothing).
    w.m_top->clear(false);
    // The shared cleanup comes first, then the bare throw below raises the same exception again so
    // that its type can choose the message. The innermost catch-all swallows the rest, so nothing
    // leaves this function.
    w.DestroyDisplayImage();
    try {
      throw;
    } catch (const char* text) {
      platform::messageBox(text);
    } catch (const std::bad_alloc&) {
      platform::messageBox("Out of Memory");
    } catch (...) {
    }
    return true;
  }
}

bool openTiff(OpenState& st, const std::string& path) {
  CImageWnd& w = st.w;
  busyscope scope(&w.m_startClock, nullptr);
  if (noFloatBuffers()) {
    w.m_top->clear(false);
    // The reader calls back once it knows the size. The callback replaces the display image and
    // returns the memory to fill, or null when that image cannot be created. Until then the old
    // display image is left alone.
    bool failed = ReadTiffBitmap(
        [&w](int width, int height) -> std::uint8_t* {
          w.DestroyDisplayImage();
          if (!w.m_topDisplay->create(width, height)) return nullptr;
          return w.m_topDisplay->topRow();
        },
        path);
    if (failed) return openWithCodec(st, path);
    st.resetScroll();
    w.InvalidateAndClearKeys();
    w.UpdateMenuAndStatus();
    return false;
  }
  // When the own reader refuses the file, the codec fills the display image and takeDisplay copies
  // that into the layer.
  if (ReadTiffImage(*w.m_top, path)) return openWithCodec(st, path);
  return st.refresh();
}

}  // namespace

// Returns true on failure or cancellation. The title and path are set first, then the extension
// picks the reader. sound goes to the closing steps, while force matters only for the IFS
// parameter page.
bool CImageWnd::OpenImageFile(const std::string& path, int sound, int force) {
  // The display images are touched on the user-interface thread only.
  return platform::onUi([&]() -> bool {
    platform::MessagesAboutFile about(path);
    // Both layers are emptied before the file is even tested, so in this mode a missing file still
    // costs the planes. The histogram is hidden because RebuildDisplay, which updates it, returns
    // early for a layer without planes.
    if (noFloatBuffers()) {
      m_topLayer.clear(false);
      m_bottomLayer.clear(false);
      if (theHistogramDlg.IsVisible()) theHistogramDlg.Hide();
    }
    OpenState st{*this, m_top->width, m_top->height, sound};
    std::string ext = upper(platform::extensionOf(path));
    // Set before the file is tested, so after a failed open m_path names the file that failed.
    m_path = path;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      platform::messageBox("File Doesn't Exist");
      return true;
    }
    std::optional<std::uint64_t> left = platform::bytesLeft(f);
    std::fclose(f);
    // An unknown length counts as 0 and shows as "0.000 KB". The units are decimal: 999999 bytes
    // give "999.999 KB" and 1500000 bytes give "1.500 MB".
    double length = left ? static_cast<double>(*left) : 0.0;
    m_titleText = length >= 1000000 ? FormatText("%s  ( %.3f MB )", path.c_str(), length * 1e-6)
                                    : FormatText("%s  ( %.3f KB )", path.c_str(), length * 0.001);
    if (Host()) Host()->setCaption(m_titleText);

    if (ext == ".PNG") {
      // The own PNG reader fills float planes, so without them the codec takes the file.
      if (noFloatBuffers()) return openWithCodec(st, path);
      busyscope scope(&m_startClock, nullptr);
      m_fileInfo.clear();
      ReadPngImage(*m_top, path, &m_fileInfo);
      // The reader reports trouble through this field, which is why m_fileInfo must be cleared
      // before the call: an old message would send a good file to the codec.
      if (m_fileInfo.message) return openWithCodec(st, path);
      return st.refresh();
    }
    if (ext == ".TGA") {
      if (noFloatBuffers()) {
        platform::messageBox("Can't read TGA without floating point buffers.");
        return true;
      }
      busyscope scope(&m_startClock, nullptr);
      ReadTgaImage(*m_top, path, theSettings.tgaParams.showHeaderOnOpening != 0);
      return st.refresh();
    }
    if (ext == ".FIT") {
      if (noFloatBuffers()) {
        platform::messageBox("Can't read FIT without floating point buffers.");
        return true;
      }
      busyscope scope(&m_startClock, nullptr);
      m_fileInfo.clear();
      // A null pointer means success; otherwise the text is shown as it is. FIT has no fallback to
      // the codec.
      if (const char* problem = ReadFitsImage(*m_top, path, &m_fileInfo)) {
        error(problem, "ERROR");
        return true;
      }
      return st.refresh();
    }
    if (ext == ".FDIB") {
      if (noFloatBuffers()) {
        platform::messageBox("Can't read FDIB without floating point buffers.");
        return true;
      }
      busyscope scope(&m_startClock, nullptr);
      // The queued colours are kept in RGB while the file brings its own colour space.
      QueueToRgb();
      bool maskLeftOut = false;
      if (m_top->readFdib(path, false, &maskLeftOut)) {
        // Both ways out must call this, or the queued colours would stay in RGB after a failed
        // read.
        QueueFromRgb();
        error("Problem reading FDIB file", "ERROR");
        return true;
      }
      st.resetScroll();
      // The bottom layer follows the file's colour space so that both layers share one, as
      // RebuildDisplay also ensures. The queued colours are converted back after that.
      if (m_bottom->count > 0) m_bottom->toColorSpace(m_top->flags);
      QueueFromRgb();
      // A file saved with the selection of another size (by a build whose size-changing
      // operations kept it) opens with its image alone. Without a display the note goes to
      // standard error and the run goes on, as nothing needs an answer.
      if (maskLeftOut) {
        if (platform::unattended() == platform::Unattended::Off) {
          platform::ui().message(kMaskLeftOut, platform::kProgramName, platform::Icon::Info);
        } else {
          platform::writeToStandardError(platform::kProgramName, kMaskLeftOut);
        }
      }
      return st.refresh();  // the refresh also sets the Mask caption by the new layer's mask
    }
    if (ext == ".TIF") return openTiff(st, path);
    if (ext == ".IFS") {
      // Asked before openIfs clears anything, so an answer other than 1 leaves the display image
      // standing.
      if (QueryParameters(119, 1, force) != 1) return true;
      return openIfs(st, path);
    }
    if (ext == ".JPG") return openJpeg(st, path);
    if (ext == ".BMP") return openWithCodec(st, path);
    // Unknown extensions are refused here, whereas SaveImageFile passes them to the codec.
    platform::messageBox("File extension not recognized.");
    return true;
  });
}

// ---- save ----

void IfsCodingOfSettings(ifscoding coding[4]) {
  // Fills exactly four elements, so the caller's array must have room for them; the parameter type
  // does not enforce it.
  for (int k = 0; k < 4; k++) {
    const ifscodingparams& c = theSettings.ifsParams.channels[k];
    // The values are matched by position, so their order here must follow the order of the fields
    // in ifscoding.
    coding[k] = {c.rangeBlockSize, c.errorCorrections, c.domainToRangeRatio, c.parameter1, c.parameter2,
                 c.maxMultiplier};
  }
}

namespace {

constexpr const char* kIfsWarning =
    "Depending on image size and settings, IFS can take hours and even days to process!  Remember, you can use "
    "Break Key to abort processing.  Please, read the online instructions.";

// Writes the 24-bit display image, so any finer precision in the float planes does not reach the
// file.
bool saveWithCodec(CImageWnd& w, const std::string& path) {
  busyscope scope(&w.m_startClock, nullptr);
  platform::CodecStatus status = platform::codec().save(path, *w.m_topDisplay);
  if (!status.ok) {
    platform::messageBox(FormatText("Save image failed:\n%x - %s", status.code, status.text.c_str()));
    return true;
  }
  w.ReportElapsedTime(true);
  return false;
}

}  // namespace

// Returns true when the save failed or was cancelled, false when the file was written. Formats
// written from the planes need a top layer with planes; without them PNG and TIF fall back to the
// codec, and FIT, FDIB, IFS and TGA are refused.
bool CImageWnd::SaveImageFile(const std::string& path, int force) {
  return platform::onUi([&]() -> bool {
    platform::MessagesAboutFile about(path);
    const bool planes = m_top->count > 0;
    const std::string ext = upper(platform::extensionOf(path));
    fileparams& fp = files();
    // Called in the return statements, so it runs while the busyscope of its branch is still
    // alive.
    auto saved = [this] {
      ReportElapsedTime(true);
      return false;
    };

    if (ext == ".PNG") {
      if (!planes) return saveWithCodec(*this, path);
      if (QueryParameters(2, 1, force) != 1) return true;
      // Opened after the parameter page, here and in the other branches, so that waiting for an
      // answer lies outside the scope.
      busyscope scope(&m_startClock, nullptr);
      if (const char* problem = WritePngImage(*m_top, path, fp.pngBitDepth, fp.pngCompressionLevel)) {
        error(problem, path);
        return true;
      }
      return saved();
    }
    if (ext == ".JPG") {
      if (QueryParameters(3, 1, force) != 1) return true;
      busyscope scope(&m_startClock, nullptr);
      platform::Surface24& d = *m_topDisplay;
      std::string reason;
      // JPG is written from the display image even when there are planes. The null test comes
      // first, so the writer is never given the pixels of a missing image.
      if (d.isNull() ||
          WriteJpegImage(path, d.topRow(), d.width(), d.height(), fp.jpegQuality, fp.jpegColorSpace, &reason)) {
        platform::messageBox(platform::withReason("Problem Writing JPG File", reason));
        return true;
      }
      return saved();
    }
    if (ext == ".FIT") {
      if (!planes) {
        platform::messageBox("FIT not supported without floating point buffer.");
        return true;
      }
      if (QueryParameters(4, 1, force) != 1) return true;
      busyscope scope(&m_startClock, nullptr);
      // The writer replaces an existing file only once the new one is complete.
      if (const char* problem = WriteFitsImage(*m_top, path, fp.fitsBitDepth, fp.fitsCompression)) {
        error(problem, "ERROR");
        return true;
      }
      return saved();
    }
    if (ext == ".FDIB") {
      if (!planes) {
        platform::messageBox("FDIB not supported without floating point buffer.");
        return true;
      }
      busyscope scope(&m_startClock, nullptr);
      std::string reason;
      if (m_top->writeFdib(path, false, platform::Durability::lasting, &reason)) {
        error(platform::withReason("Problem writing FDIB file.", reason), "ERROR");
        return true;
      }
      return saved();
    }
    if (ext == ".TIF") {
      if (!planes) return saveWithCodec(*this, path);
      if (QueryParameters(6, 1, force) != 1) return true;
      // The own writer is given a bit depth but no compression choice. So 8 bits with compression
      // goes to the codec, while 16 bits goes to the own writer whether compression is set or not.
      if (fp.tiffBitDepth == 8 && fp.tiffCompress) return saveWithCodec(*this, path);
      busyscope scope(&m_startClock, nullptr);
      std::string reason;
      if (WriteTiffImage(*m_top, path, fp.tiffBitDepth, &reason)) {
        platform::messageBox(platform::withReason("Problem Saving File", reason));
        return true;
      }
      return saved();
    }
    if (ext == ".IFS") {
      if (!planes) {
        platform::messageBox("IFS not supported without floating point buffer.");
        return true;
      }
      // A reference, not a copy: the tests below see whatever the parameter pages change in these
      // settings.
      const ifsparams& ifs = theSettings.ifsParams;
      if (ifs.warningMessage)
        platform::ui().message(kIfsWarning, "WARNING", platform::Icon::Warning);
      if (QueryParameters(120, 1, force) != 1) return true;
      // Page 122 is asked only after page 121 was answered with 1; any other answer to either ends
      // the save before a file is touched.
      if (ifs.useCustomSettings && (QueryParameters(121, 1, force) != 1 || QueryParameters(122, 1, force) != 1))
        return true;
      busyscope scope(&m_startClock, this);
      ifscoding coding[4];
      // Copied only after the pages have closed, otherwise the encoder would get the values from
      // before the user's changes.
      IfsCodingOfSettings(coding);
      // A failed or cancelled save keeps the image: the encoder leaves the layer as it was.
      try {
        m_top->saveIfs(path, coding, ifs.sharpeningFactor);
      } catch (bool) {
        return true;
      } catch (const char* text) {
        platform::messageBox(text);
        return true;
      } catch (const std::bad_alloc&) {
        platform::messageBox("Out of Memory");
        return true;
      }
      return saved();
    }
    if (ext == ".TGA") {
      if (!planes) {
        platform::messageBox("TGA not supported without floating point buffer.");
        return true;
      }
      if (QueryParameters(157, 1, force) != 1) return true;
      busyscope scope(&m_startClock, nullptr);
      // The writer shows its own message.
      if (WriteTgaImage(*m_top, path, theSettings.tgaParams.saveBitDepth)) return true;
      return saved();
    }
    // BMP ends here, as does every extension not tested above.
    return saveWithCodec(*this, path);
  });
}
