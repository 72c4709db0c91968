// The message that names the files a run over many files left out after Ctrl+Break.

#include "app/cancelledfiles.h"

#include "numeric/progress.h"
#include "platform/api/ui.h"

void NameCancelledFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string text = FormatText("These %d files were skipped because Ctrl+Break cancelled their operation:\n",
                                static_cast<int>(paths.size()));
  for (const std::string& path : paths) text += "\n" + path;
  platform::messageBox(text);
}
