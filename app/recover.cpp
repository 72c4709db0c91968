// Recovery of an image window after an operation ran out of memory.

#include "app/imagewnd.h"
#include "platform/api/ui.h"

void CImageWnd::RecoverFromOutOfMemory() {
  platform::messageBox("Out of memory.", platform::Icon::Error);
  m_topLayer.clear(false);
  m_bottomLayer.clear(false);
  m_displayA.destroy();
  m_displayB.destroy();
  platform::messageBox("Try using \"Destroy Floating Point Buffer\" option!");
}
