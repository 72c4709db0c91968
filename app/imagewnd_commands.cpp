#include <iterator>

#include "app/imagewnd.h"

namespace {

// The window's message map: one row per command id it answers.
const ViewCommand kViewCommands[] = {
    {4068, &CImageWnd::OnAfterFocus, nullptr},
    {4180, &CImageWnd::RunCommandLine, nullptr},
};

}  // namespace

const ViewCommand* CImageWnd::FindCommand(int id) {
  for (const auto& c : kViewCommands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
