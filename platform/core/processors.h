#pragma once

namespace platform {

// The processors this process may run on (its affinity mask), at least 1.
int processorCount();

// How often the calling thread has lost its processor to another runnable thread (involuntary
// context switches) since it started; -1 where the system does not tell.
long threadPreemptions();

}  // namespace platform
