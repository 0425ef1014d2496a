// One place for the casts between function and object pointers that dynamic
// loading needs, so compilers' cast warnings stay quiet everywhere else.
#ifndef VEZURU_PLATFORM_FUNCTION_CAST_H
#define VEZURU_PLATFORM_FUNCTION_CAST_H

#include <cstring>

namespace vz::platform {

template <typename Function>
void *functionToPointer(Function function) {
  static_assert(sizeof(Function) == sizeof(void *), "function pointer size");
  void *pointer;
  std::memcpy(&pointer, &function, sizeof pointer);
  return pointer;
}

template <typename Function>
Function pointerToFunction(void *pointer) {
  static_assert(sizeof(Function) == sizeof(void *), "function pointer size");
  Function function;
  std::memcpy(&function, &pointer, sizeof function);
  return function;
}

}  // namespace vz::platform

#endif
