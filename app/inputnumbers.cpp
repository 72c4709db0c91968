// The value entry of the image window: a comma-separated list of numbers asked for in a text
// box, parsed and checked, and asked again until it is valid or cancelled.

#include "app/imagewnd.h"
#include "numeric/progress.h"
#include "platform/api/ui.h"

bool CImageWnd::InputNumbers(matrix& values, int parity, const std::string& prompt, const char* format,
                             bool fixedCount, const std::string& title) {
  if (values.mn == 0 && fixedCount) return true;
  std::string initial;
  for (int i = 0; i < values.mn; ++i) {
    if (i > 0) initial += ",";
    initial += FormatText(format, static_cast<double>(values.x[i]));
  }
  for (;;) {
    std::optional<std::string> answer = platform::ui().askText(title, prompt, initial);
    if (!answer) return true;
    try {
      if (fixedCount) {
        values.parseList(*answer);
      } else {
        values.parseListDim(*answer, 1);
      }
    } catch (const char* text) {
      platform::ui().message(text, title, platform::Icon::None);
      continue;
    }
    if (parity == 1 && values.mn % 2 == 0) {
      platform::ui().message("Try again!", "Need ODD dimension!", platform::Icon::None);
      continue;
    }
    if (parity == -1 && values.mn % 2 != 0) {
      platform::ui().message("Try again!", "Need EVEN dimension!", platform::Icon::None);
      continue;
    }
    return false;
  }
}
