#include "platform/name_case.h"

namespace vz::platform {

bool fileNamesIgnoreCase() { return true; }

}  // namespace vz::platform
