/*
 * Turns a Command into the OperationSpec that the command frame runs, switching the refresh off
 * for operations marked noPixels, and shows captioned message boxes.
 */
#include "commands/entries.h"

#include "platform/api/ui.h"

Command::operator OperationSpec() const {
  OperationSpec op = op_;
  if (pixels_) {
    op.run = run_;
  } else {
    // The lambda owns a copy of run_, because the Command is often a temporary that is gone once
    // the table is built.
    op.run = [run = run_](CImageWnd& w, const OperationContext& ctx) {
      ctx.refresh = false;  // also when the run is cancelled
      if (run) run(w, ctx);
    };
  }
  return op;
}

void ShowCommandMessage(const char* text, const char* caption) {
  platform::ui().message(text, caption, platform::Icon::None);
}
