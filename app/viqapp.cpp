/*
 * Opens image windows through the main frame's host, refusing with a message once frameCount
 * reaches the window tables' size.
 */
#include "app/viqapp.h"

#include "app/mainframe.h"
#include "app/shellstate.h"
#include "platform/api/ui.h"

CViqApp theApp;

void CViqApp::OnFileNew() {
  if (frameCount >= kMaxWindows) {
    platform::messageBox("Maximum Number of Windows is 10.");
    return;
  }
  if (theMainFrame && theMainFrame->host()) theMainFrame->host()->createChildWindow(frameCount == 0);
}
