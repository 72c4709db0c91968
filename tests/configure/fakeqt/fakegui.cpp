// The call of the stand-in QtGui that exports it.
#include <QtGui/qtguiglobal.h>
class Q_GUI_EXPORT QWindowSystemInterface {
 public:
  static int windowSystemEventsQueued();
};
int QWindowSystemInterface::windowSystemEventsQueued() { return 0; }
