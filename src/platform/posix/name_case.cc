#include "platform/name_case.h"

namespace vz::platform {

bool fileNamesIgnoreCase() { return false; }

}  // namespace vz::platform
