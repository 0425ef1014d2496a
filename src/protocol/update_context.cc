/*
 * Unloads the security library when a context is destroyed.
 */
#include "protocol/update_context.h"

#include "net/transport.h"
#include "security_binding/security_library.h"

UpdateContext::~UpdateContext() {
  // Runs before any member, transport included, is destroyed.
  vz::securityUnload(security);
}
