// GSSAPI has no completion step: no stand-in.
#include "auth_package.h"

namespace vz::test {

bool completingPackage(void **, bool) { return false; }
int completionsRun() { return 0; }

}  // namespace vz::test
