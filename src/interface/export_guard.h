// The one guard of every exported function: no exception (std::bad_alloc
// above all) crosses into a C caller, who gets the function's documented
// failure instead.
#ifndef VEZURU_INTERFACE_EXPORT_GUARD_H
#define VEZURU_INTERFACE_EXPORT_GUARD_H

#include <type_traits>
#include <utility>

namespace vz {

// body(), or failure when it throws.
template <typename Body>
std::invoke_result_t<Body &> guarded(std::invoke_result_t<Body &> failure,
                                     Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// For an export without a result: a throw ends the call with nothing done
// beyond what was done before it.
template <typename Body>
void guarded(Body &&body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace vz

#endif
