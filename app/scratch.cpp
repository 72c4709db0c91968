// Working copies of the top layer in files of the program folder: the nine scratch slots, the
// rotating undo copies and the scratch mask; the clipboard paste; dropping and rebuilding the
// float planes; moving the window's file to the trash.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/histogramwnd.h"
#include "app/imagewnd.h"
#include "app/programfolder.h"
#include "app/settings/settings.h"
#include "app/shellstate.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "platform/api/services.h"
#include "platform/api/ui.h"

namespace {

bool hasPlanes(const layer& l) { return l.count > 0; }

std::string backupName(int k) { return FormatText("backup%d.fdib", k); }

// The command ids of the slots, slot 1 first.
constexpr int kStoreIds[9] = {4112, 4150, 4257, 4259, 4261, 4263, 4265, 4267, 4269};
constexpr int kRecallIds[9] = {4113, 4151, 4258, 4260, 4262, 4264, 4266, 4268, 4270};

// The highest k of the undo copies "backup<k>.fdib" in the program folder (0 when none).
int highestBackup() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = programFolder.empty() ? fs::path(".") : fs::path(programFolder);
  int highest = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    int k = 0, used = 0;
    std::string name = it->path().filename().string();
    if (std::sscanf(name.c_str(), "backup%d.fdib%n", &k, &used) == 1 && used == static_cast<int>(name.size()))
      highest = std::max(highest, k);
  }
  return highest;
}

}  // namespace

// ---- undo ----

void CImageWnd::BackupForUndo(const layer* picture) {
  if (!picture) picture = m_top;
  m_undoIndex = 1;
  m_undoCopyTaken = false;
  const int n = theSettings.undoBackups;
  if (n <= 0 || !hasPlanes(*picture)) return;
  RemoveProgramFile(backupName(n));
  // Copies that do not exist need no renaming; so a large count costs no more than the copies
  // that are there.
  for (int k = std::min(n, highestBackup() + 1); k >= 2; --k) RenameProgramFile(backupName(k - 1), backupName(k));
  // A copy that cannot be written is not reported; the layer itself is untouched. The copies go
  // when the program ends and nobody reads them after a crash: no sync to disk, which on a large
  // picture would hold the window for seconds.
  if (!picture->writeFdib(backupName(1), true, platform::Durability::scratch)) m_hasUndoCopy = m_undoCopyTaken = true;
}

void CImageWnd::KeepLayerWhole() {
  if (m_top->planesFit()) return;
  QueueToRgb();
  bool restored = false;
  if (m_undoCopyTaken) {
    try {
      restored = !m_top->readFdib(backupName(1), true) && m_top->planesFit();
    } catch (const std::bad_alloc&) {
    }
  }
  if (!restored) m_top->clear(false);
  QueueFromRgb();
}

void CImageWnd::BlackenAfterCancel() {
  if (m_undoCopyTaken) m_top->zero();
}

void CImageWnd::OnUndo() {
  const int n = theSettings.undoBackups;
  if (n <= 0) return;
  busyscope scope(&m_startClock, nullptr);
  QueueToRgb();
  m_top->readFdib(backupName(m_undoIndex), true);
  m_undoIndex = m_undoIndex % n + 1;
  m_bottom->toColorSpace(m_top->flags);
  m_bottom->setColorSpace(m_top->flags);
  QueueFromRgb();
  RefreshAfterOperation(true, true, true);
}

// ---- scratch slots ----

void CImageWnd::StoreSlot(int n) {
  if (n < 1 || n > 9 || !hasPlanes(*m_top)) return;
  if (ctrlAssign) {
    SetCurrentOperation(kStoreIds[n - 1], true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  const std::string name = ScratchSlotName(n);
  if (m_top->writeFdib(name, true)) platform::ui().message(name, "Problem writing!", platform::Icon::None);
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::RecallSlot(int n) {
  if (n < 1 || n > 9) return;
  if (ctrlAssign) {
    SetCurrentOperation(kRecallIds[n - 1], true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  const std::string name = ScratchSlotName(n);
  QueueToRgb();
  if (m_top->readFdib(name, true)) {
    QueueFromRgb();
    platform::ui().message(name, "Problem reading!", platform::Icon::None);
    return;
  }
  m_bottom->toColorSpace(m_top->flags);
  m_bottom->setColorSpace(m_top->flags);
  QueueFromRgb();
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::AddOrSubtractSlot(int n, bool subtract) {
  if ((n != 1 && n != 2) || !hasPlanes(*m_top)) return;
  if (ctrlAssign) {
    static constexpr int kAdd[2] = {4187, 4188}, kSubtract[2] = {4185, 4186};
    SetCurrentOperation(subtract ? kSubtract[n - 1] : kAdd[n - 1], true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  const std::string name = ScratchSlotName(n);
  if (subtract ? m_top->subtractFdibFile(name, true) : m_top->addFdibFile(name, true)) {
    // Slot 1 is shown as "VIQ.FDIB" in the menu and in the text of a failed addition.
    platform::messageBox(subtract ? FormatText("Problem subtracting VIQ%d.FDIB!", n)
                                  : (n == 1 ? std::string("Problem adding VIQ.FDIB!") : "Problem adding VIQ2.FDIB!"));
  }
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnStoreMask() {
  if (ctrlAssign) {
    SetCurrentOperation(4337, true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  if (m_top->writeMask("VIQ.mask", true)) platform::messageBox("Problem writing VIQ.mask!");
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnRecallMask() {
  if (ctrlAssign) {
    SetCurrentOperation(4338, true);
    return;
  }
  busyscope scope(&m_startClock, nullptr);
  if (m_top->readMask("VIQ.mask", true)) {
    platform::messageBox("Problem reading VIQ.mask!");
    return;
  }
  if (m_top->hasMask()) m_showUnmasked = true;
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnDeleteScratchFiles() {
  // The slots' names are also those of a pyramid's level files, which another program may be
  // making or reading while it holds the folder.
  ProgramFolderHold folder;
  if (!folder.held()) return;
  DeleteProgramFiles("VIQ*.FDIB");
  DeleteProgramFiles("VIQ.mask");
}

// ---- clipboard ----

void CImageWnd::OnClipboard() {
  std::optional<platform::ClipboardImage> image = platform::clipboard().image();
  if (!image || image->width <= 0 || image->height <= 0) return;
  const int w = image->width, h = image->height;
  busyscope scope(&m_startClock, nullptr);
  BackupForUndo();
  m_top->reformat(w, h, kSpaceRgb | 7);
  // Layer row i is picture row h - 1 - i: the layer's row 0 is the bottom of the picture.
  for (int i = 0; i < h; ++i) {
    const std::uint32_t* line = image->pixels.data() + static_cast<std::size_t>(h - 1 - i) * w;
    float* r = m_top->planes[0].z[i];
    float* g = m_top->planes[1].z[i];
    float* b = m_top->planes[2].z[i];
    for (int j = 0; j < w; ++j) {
      r[j] = static_cast<float>((line[j] >> 16) & 0xff);
      g[j] = static_cast<float>((line[j] >> 8) & 0xff);
      b[j] = static_cast<float>(line[j] & 0xff);
    }
  }
  RefreshAfterOperation(true, true, true);
}

// ---- float planes ----

namespace {

// Both layer objects lose their planes (keeping their colour spaces); the display images stay,
// so the window still shows the picture. Never while the worker thread may be using the planes.
bool dropFloatPlanes(CImageWnd& w) {
  if (workerBusy || (!hasPlanes(w.m_topLayer) && !hasPlanes(w.m_bottomLayer))) return false;
  if (theHistogramDlg.IsVisible()) theHistogramDlg.Hide();
  w.m_topLayer.clear(true);
  w.m_bottomLayer.clear(true);
  w.m_statusText.clear();
  w.UpdateMenuAndStatus();
  return true;
}

}  // namespace

void CImageWnd::OnDestroyFloatBuffers() {
  if (dropFloatPlanes(*this)) PopDownMenu(6);
}

void CImageWnd::OnDestroyFloatBuffersKey() {
  if (ctrlAssign && !workerBusy && (hasPlanes(m_topLayer) || hasPlanes(m_bottomLayer))) {
    SetCurrentOperation(4165, true);
    return;
  }
  dropFloatPlanes(*this);
}

void CImageWnd::OnCreateFloatBuffer() {
  platform::Surface24& d = *m_topDisplay;
  if (d.isNull() || hasPlanes(*m_top)) return;
  busyscope scope(&m_startClock, nullptr);
  try {
    m_top->reformat(d.width(), d.height(), m_top->flags);
    m_top->fromBgr24(d.topRow());
  } catch (const std::bad_alloc& e) {
    m_top->clear(false);
    RecoverFromOutOfMemory(e);
  }
  RefreshAfterOperation(true, true, true);
}

void CImageWnd::OnNoFloatBuffersOnRead() {
  std::uint8_t& b = theSettings.fileParams.noFloatingPointBuffers;
  b = b ? 0 : 1;
  PopDownMenu(1);
}

// ---- the window's file ----

void CImageWnd::OnMoveToRecycleBin() {
  if (!m_hasFile) return;
  const std::string name = std::filesystem::path(m_path).filename().string();
  if (platform::ui().message(FormatText("Are you sure you want to move '%s' to the Recycle Bin?", name.c_str()),
                             "Delete File", platform::Icon::Warning, platform::Buttons::YesNo) != platform::Answer::Yes)
    return;
  if (!platform::shell().moveToTrash(m_path)) return;
  m_hasFile = false;
  m_path.clear();
}
