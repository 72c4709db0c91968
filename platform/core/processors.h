#pragma once

namespace platform {

// The processors this process may run on (its affinity mask), at least 1.
int processorCount();

}  // namespace platform
