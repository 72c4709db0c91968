#include "commands/entries.h"

#include <vector>

#include "image/colorspace.h"
#include "platform/api/ui.h"

Command::operator OperationSpec() const {
  OperationSpec op = op_;
  if (pixels_) {
    op.run = run_;
  } else {
    op.run = [run = run_](CImageWnd& w, const OperationContext& ctx) {
      ctx.refresh = false;  // also when the run is cancelled
      if (run) run(w, ctx);
    };
  }
  return op;
}

bool RegisterOperations(std::span<const OperationSpec> operations) {
  std::vector<ViewCommand> rows;
  rows.reserve(operations.size());
  for (const OperationSpec& op : operations) rows.push_back({op.id, nullptr, nullptr, &op});
  CImageWnd::RegisterCommands(rows.data(), static_cast<int>(rows.size()));
  return true;
}

bool RegisterHandlers(std::span<const ViewCommand> rows) {
  CImageWnd::RegisterCommands(rows.data(), static_cast<int>(rows.size()));
  return true;
}

bool HasLumaChromaSpace(const CImageWnd& w) {
  switch (SpaceOf(w.m_top->flags)) {
    case kSpaceYcbcr:
    case kSpaceYcbcrx:
    case kSpaceYcbcr2:
    case kSpaceYuv:
    case kSpaceLogYcbcr:
    case kSpaceLogYcbcr2:
      return true;
    default:
      return false;
  }
}

bool LayersOfOneSize(const CImageWnd& w) {
  return w.m_top->width == w.m_bottom->width && w.m_top->height == w.m_bottom->height;
}

void ShowCommandMessage(const char* text, const char* caption) {
  platform::ui().message(text, caption, platform::Icon::None);
}
