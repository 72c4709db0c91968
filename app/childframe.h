#pragma once
// CChildFrame: the frame of one image window. It carries the window for its whole life and is
// listed in the frame table while it lives.

#include "app/imagewnd.h"

class CChildFrame {
 public:
  CChildFrame();
  ~CChildFrame();
  CChildFrame(const CChildFrame&) = delete;
  CChildFrame& operator=(const CChildFrame&) = delete;

  // Focus: the caption becomes the window's title and the focus goes to the view.
  void OnSetFocus();

  CImageWnd m_wndView;
};
