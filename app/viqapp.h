#pragma once
// CViqApp: the application object's commands.

#include "app/hosts.h"

class CViqApp {
 public:
  // Opens one more image window, at most 10; the only window is shown maximised.
  void OnFileNew();
};

extern CViqApp theApp;
