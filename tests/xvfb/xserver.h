#pragma once
// Shared by the tests under Xvfb: why they skip (empty when the server runs).

#include <string>

namespace xtest {
extern std::string skipReason;
}  // namespace xtest
