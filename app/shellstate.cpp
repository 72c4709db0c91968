#include "app/shellstate.h"

std::atomic<bool> workerBusy{false};
std::atomic<bool> displayBusy{false};
std::atomic<bool> runInWorker{true};
std::atomic<bool> batchMode{false};
std::atomic<bool> ifsModelWritten{false};
std::atomic<bool> ctrlAssign{false};
std::atomic<bool> shiftHeld{false};
std::atomic<bool> f2Running{false};
std::atomic<bool> f3Running{false};

bool processorHasSse = false;
bool processorHasSse2 = false;

CImageWnd* windowTable[kMaxWindows] = {};
CChildFrame* frameTable[kMaxWindows] = {};
int frameCount = 0;

int commandLineCount = 0;
const char* const* commandLineArgs = nullptr;

bitmask strokeMask;
