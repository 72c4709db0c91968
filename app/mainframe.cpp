#include "app/mainframe.h"

#include <cmath>
#include <cstring>

#include "app/imagewnd.h"
#include "app/programfolder.h"
#include "app/properties.h"
#include "app/settingsaccess.h"
#include "app/shellstate.h"
#include "numeric/programfiles.h"
#include "numeric/progress.h"
#include "numeric/simd.h"
#include "platform/api/services.h"
#include "platform/api/surface24.h"
#include "platform/api/ui.h"
#include "platform/api/uithread.h"
#include "platform/core/files.h"
#include "platform/core/memory.h"

CMainFrame* theMainFrame = nullptr;

namespace {

bool versionAccepted() {
  // Exactly 5.7 in single precision; a NaN compares unequal.
  return SettingsGet<float>(so::kVersion) == 5.7f;
}

}  // namespace

CMainFrame::CMainFrame(FrameHost* host, const std::string& folder) : host_(host) {
  programFolder = folder;
  JoinProgramFolder();
  ShowSaveWaits();
  // A run that ends at a message nobody can answer, or at a signal, leaves the folder as the end
  // of the program does.
  platform::setBeforeUnattendedEnd(LeaveProgramFolder);
  // Temporary files of saves that a killed program never finished.
  platform::removeStaleTemporaryFiles(programFolder);
  TellOldBytesKept();
  processorHasSse = platform::cpu().hasSse();
  processorHasSse2 = platform::cpu().hasSse2() && VIQ_HAVE_SSE2;
  ReadSettingsFile();
  CImageWnd::ApplySimdSetting();
  if (!versionAccepted()) {
    ResetSettingsKeepingReservedWord();
    (void)WriteSettingsFile();
  }
  theMainFrame = this;
}

void CMainFrame::TellOldBytesKept() {
  std::vector<platform::OldBytesKept> kept;
  platform::removeStaleWorkFolders(&kept);
  const std::string notice = platform::oldBytesKeptNotice(kept);
  if (notice.empty()) return;
  // Without a display on standard error, where nothing waits for an answer; in the window as a
  // box once the window shows.
  const platform::Unattended mode = platform::unattended();
  if (mode == platform::Unattended::EndRun || mode == platform::Unattended::NoWait)
    platform::writeNoticeToStandardError(notice);
  else
    platform::postUi([notice] { platform::messageBox(notice, platform::Icon::Warning); });
}

CMainFrame::~CMainFrame() {
  if (WriteSettingsFile()) {
    platform::ui().message("Problem writing file viq.ini", platform::kProgramName, platform::Icon::None);
  }
  // Another Viqworks of the folder may still use the working files. A run ended meanwhile by a
  // signal waits until the folder is left.
  {
    platform::RunEndHold hold;
    platform::setBeforeUnattendedEnd(nullptr);
    LeaveProgramFolder();
  }
  if (theMainFrame == this) theMainFrame = nullptr;
}

void CMainFrame::SetStatusPaneTitles() {
  if (!host_) return;
  for (int i = 0; i < 6; ++i) host_->setPaneText(i, kPaneTitles[i]);
}

void CMainFrame::OnProperties() {
  if (workerBusy) return;
  CPropertiesDlg dlg;
  dlg.DoModalAtPage(-1, 1, 1);
  if (host_) host_->invalidate();
}

void CMainFrame::OnSetPropertiesToDefault() {
  ResetSettingsKeepingReservedWord();
  if (host_) host_->invalidate();
}

void CMainFrame::OnScrollLock() {
  SettingsSet<std::uint8_t>(so::kScrollLock, ScrollLockChecked() ? 0 : 1);
}

bool CMainFrame::ScrollLockChecked() const { return SettingsFlag(so::kScrollLock); }

void CMainFrame::OnLegalDisclaimer() {
  platform::ui().message(
      "Viqworks is provided as it is, without any warranty, express or implied. The maker is not liable "
      "for any damage or loss of data that comes from its use.\n\nViqworks may be copied and given away "
      "free of charge together with its manual, unchanged.",
      "Legal Notice", platform::Icon::None);
}

void CMainFrame::OnHomePage() { platform::shell().openUrl(kHomePageUrl); }

void CMainFrame::OnOnlineManual() { platform::shell().openUrl(kOnlineManualUrl); }

void CMainFrame::OnMemoryStatus() { ShowMemoryStatus(""); }

int TryCreateDib(int width, int height) {
  // With memory overcommitted, a size counts as possible only while it fits in the memory
  // that is still available.
  platform::MemoryStatus ms = platform::readMemoryStatus();
  double bytes = static_cast<double>(platform::Surface24::strideFor(width)) * height;
  if (ms.availablePhysical + ms.availablePaging > 0 && bytes > ms.availablePhysical + ms.availablePaging) return 1;
  platform::Surface24 s;
  if (!s.create(width, height)) return 1;
  return 0;
}

void CMainFrame::OnMaxDibSize() {
  if (host_) host_->beginWaitCursor();
  unsigned n = 256;
  while (TryCreateDib(static_cast<int>(n), static_cast<int>(n)) == 0) {
    ++n;
    if (n > 99999) {
      if (host_) host_->endWaitCursor();
      return;
    }
  }
  --n;
  // The products in double precision: 3n^2 passes 32 bits from n = 37838 on.
  double nn = static_cast<double>(n) * n;
  platform::ui().message(FormatText("%u X %u Pixels\n\n%f Megapixels\n\n%f Gigabytes", n, n, nn * 1e-6, 3.0 * nn * 1e-9),
                         "Approximate Maximum Possible DIB Size", platform::Icon::Info);
  if (host_) host_->endWaitCursor();
}
