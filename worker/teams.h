#pragma once
// Failures inside an OpenMP parallel region: an exception must not leave a thread of the team, so
// each iteration's body runs through a TeamFailure, which keeps the first failure, and the caller
// throws it again once the region has ended.

#include <exception>
#include <mutex>

class TeamFailure {
 public:
  template <class Body>
  void run(Body&& body) noexcept {
    try {
      body();
    } catch (...) {
      std::call_once(once_, [this] { failure_ = std::current_exception(); });
    }
  }
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::exception_ptr failure_;
  std::once_flag once_;
};
