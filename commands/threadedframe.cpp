/*
 * Decides whether a long command's handler goes on to its run now or returns at once.
 */
#include "commands/threadedframe.h"

#include "app/shellstate.h"
#include "commands/commandhelpers.h"

bool ThreadedStepsBeforeRun(CImageWnd& w, int id, std::size_t blockOffset, std::size_t blockSize,
                            const std::function<bool()>& query, void (CImageWnd::*handler)()) {
  if (f2Running || f3Running) {
    RecordOrReplayBlock(blockOffset, blockSize);
    return true;
  }
  // Tested before query, so the handler's call on the worker neither asks again nor starts another
  // worker.
  if (workerBusy) return true;
  if (!query()) return false;
  if (ctrlAssign) {
    w.SetCurrentOperation(id, true);
    return false;
  }
  if (runInWorker) {
    w.RunInWorkerThread(handler);
    return false;
  }
  return true;
}
