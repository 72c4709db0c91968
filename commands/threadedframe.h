#pragma once
// The steps before the run of a long command with a run of its own: as F2 or F3 its parameter
// block is recorded into the program step being recorded or taken from the step being run; the
// second call on the worker thread runs; from the menu its pages are shown, Ctrl makes it the F2
// operation, and with Use Multithreading it starts itself again on the worker thread.

#include <cstddef>
#include <functional>

class CImageWnd;

// query shows the command's pages and returns false when one was not confirmed. True when the
// run is to happen now, on this thread.
bool ThreadedStepsBeforeRun(CImageWnd& w, int id, std::size_t blockOffset, std::size_t blockSize,
                            const std::function<bool()>& query, void (CImageWnd::*handler)());
