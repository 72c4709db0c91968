#include <cstring>

#include "app/imagewnd.h"
#include "app/settingsaccess.h"

bool CImageWnd::RebuildDisplay() { return true; }

void CImageWnd::OnPaint(PaintTarget& target, int cw, int ch) {
  if (cw <= 0 || ch <= 0) return;
  if (m_backBuffer.width() != cw || m_backBuffer.height() != ch) {
    m_backBuffer.destroy();
    if (!m_backBuffer.create(cw, ch)) return;
  }
  std::memset(m_backBuffer.bits(), SettingsGet<std::int32_t>(so::kGreyLevel) & 0xff, m_backBuffer.byteCount());
  target.present(m_backBuffer);
}
