#include <iterator>
#include <span>
#include <vector>

#include "app/commandframe.h"
#include "app/imagewnd.h"

// The message-map rows kept beside their handlers.
std::span<const ViewCommand> RoadCommands();      // commandroad.cpp
std::span<const ViewCommand> OpenSaveCommands();  // imagewnd_open.cpp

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

// Rows added at start-up by the operation commands (and by tests).
std::vector<ViewCommand>& registeredCommands() {
  static std::vector<ViewCommand> rows;
  return rows;
}

}  // namespace

const ViewCommand* CImageWnd::FindCommand(int id) {
  for (const auto& c : registeredCommands()) {
    if (c.id == id) return &c;
  }
  for (std::span<const ViewCommand> table : {std::span<const ViewCommand>(kViewCommands), RoadCommands(),
                                             OpenSaveCommands()}) {
    for (const auto& c : table) {
      if (c.id == id) return &c;
    }
  }
  return nullptr;
}

void CImageWnd::RegisterCommands(const ViewCommand* rows, int count) {
  auto& r = registeredCommands();
  for (int i = 0; i < count; ++i) {
    bool replaced = false;
    for (auto& c : r) {
      if (c.id == rows[i].id) {
        c = rows[i];
        replaced = true;
      }
    }
    if (!replaced) r.push_back(rows[i]);
  }
}

void CImageWnd::RunViewCommand(const ViewCommand& c) {
  int previous = m_currentCommand;
  m_currentCommand = c.id;
  if (c.operation) {
    RunOperation(*c.operation);
  } else if (c.handler) {
    (this->*c.handler)();
  }
  m_currentCommand = previous;
}
