// A stand-in for the system's authentication package, for what no real
// package does on request: every context step answers "complete the token
// first" (SSPI's SEC_I_COMPLETE_NEEDED) with the three-byte token "abc".
#ifndef VEZURU_TESTS_AUTH_PACKAGE_H
#define VEZURU_TESTS_AUTH_PACKAGE_H

namespace vz::test {

// Fills entries (in the provider's entry order) with the stand-in's entry
// points; the completion entry point only when withCompletion. False where
// the system's provider has no completion step (GSSAPI): nothing is filled.
bool completingPackage(void **entries, bool withCompletion);
// How often the stand-in's completion entry point ran since the last
// completingPackage.
int completionsRun();

}  // namespace vz::test

#endif
