#include <iterator>

#include "app/imagewnd.h"

namespace {

// The window's message map: one row per command id it answers.
const ViewCommand kViewCommands[] = {
    {4068, &CImageWnd::OnAfterFocus, nullptr},
    {4180, &CImageWnd::RunCommandLine, nullptr},
    {4048, &CImageWnd::OnViewingNormal, &CImageWnd::OnUpdateViewingNormal},
    {4028, &CImageWnd::OnSizedToFit, &CImageWnd::OnUpdateSizedToFit},
    {4083, &CImageWnd::OnShowCombined, nullptr},
    {4084, &CImageWnd::OnShowDifference, nullptr},
    {4057, &CImageWnd::OnToggleNormalView, nullptr},
    {4098, &CImageWnd::OnShowBottomThroughMask, nullptr},
    {4036, &CImageWnd::OnShowMasked, nullptr},
    {4049, &CImageWnd::OnShowUnmasked, nullptr},
    {4356, &CImageWnd::OnShowAlpha, nullptr},
};

}  // namespace

const ViewCommand* CImageWnd::FindCommand(int id) {
  for (const auto& c : kViewCommands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
