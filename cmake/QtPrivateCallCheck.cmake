# The key filter asks QtGui whether it holds window-system events it has not handed on yet, through
# a call of Qt's private platform interface that the installed headers do not declare
# (keyfilter.cpp declares it). viq_require_window_system_events_queued(<QtGui target> <which QtGui,
# for the message>) refuses a QtGui that does not export it at configure time, with the compiler's
# and linker's own words, rather than at the link or when the program starts. Only a success is
# kept in the cache: after a failure, the next configure (once Qt6_DIR names another Qt) checks
# again.
function(viq_require_window_system_events_queued gui_target found)
  if(VIQ_QT_WINDOW_SYSTEM_EVENTS_QUEUED_IN STREQUAL "${found}")
    return()
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/window_system_events_queued.cpp")
  file(WRITE "${source}" [=[
#include <QtGui/qtguiglobal.h>
class Q_GUI_EXPORT QWindowSystemInterface {
 public:
  static int windowSystemEventsQueued();
};
int main() { return QWindowSystemInterface::windowSystemEventsQueued(); }
]=])
  try_compile(exported "${CMAKE_CURRENT_BINARY_DIR}/window_system_events_queued"
    SOURCES "${source}"
    LINK_LIBRARIES ${gui_target}
    CXX_STANDARD 17
    NO_CACHE
    OUTPUT_VARIABLE output)
  if(NOT exported)
    unset(VIQ_QT_WINDOW_SYSTEM_EVENTS_QUEUED_IN CACHE)
    # The build's own words, as they came, before the refusal.
    message(NOTICE "${output}")
    message(FATAL_ERROR
      "The QtGui ${found} does not export "
      "QWindowSystemInterface::windowSystemEventsQueued(), a call of Qt's private platform interface "
      "(symbol version Qt_6_PRIVATE_API) that the key filter needs to keep typed keys in order. Build "
      "against a Qt 6 that exports it (Qt 6.4 does), or set Qt6_DIR to one; the next configure checks "
      "again. The check's build (above) said why.")
  endif()
  # Kept for the QtGui that passed, so that the check runs again once another Qt is chosen.
  set(VIQ_QT_WINDOW_SYSTEM_EVENTS_QUEUED_IN "${found}" CACHE INTERNAL
      "The QtGui found to export QWindowSystemInterface::windowSystemEventsQueued()")
endfunction()
