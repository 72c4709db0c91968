#include "app/childframe.h"

#include <algorithm>

#include "app/shellstate.h"

CChildFrame::CChildFrame() {
  if (frameCount < kMaxWindows) frameTable[frameCount++] = this;
}

CChildFrame::~CChildFrame() {
  // The frame takes its own entry out and the newer ones move down, so the table lists exactly
  // the open frames in the order they were made.
  auto end = frameTable + frameCount;
  auto it = std::find(frameTable, end, this);
  if (it != end) {
    std::copy(it + 1, end, it);
    frameTable[--frameCount] = nullptr;
  }
}

void CChildFrame::OnSetFocus() {
  if (WindowHost* h = m_wndView.Host()) {
    // The window's own title (its file and the file's size): the window's step after the focus
    // writes the same, but not while a command keeps it busy, and a box that closes then (one
    // kept until the program folder is let go comes after the command's last refresh) would
    // otherwise leave the bare path.
    h->setCaption(m_wndView.m_titleText);
    h->invalidate();
  }
  m_wndView.OnSetFocus();
}
