#pragma once

namespace platform {

// The processors this process may run on (its affinity mask), at least 1.
int processorCount();

// Whether the machine has more runnable threads than processors to run them (one more is
// allowed: the caller's own, or a short-lived task), counting every program; false where the
// system does not tell. Threads that wait or sleep are not runnable; threads that spin are.
bool processorsOversubscribed();

}  // namespace platform
