// The plug-in connection exports: plugin/plugin_connection.h behind the
// guard.
#include "interface/export_guard.h"
#include "plugin/plugin_connection.h"

// Passes each plug-in connection call to its vz function, so that an exception becomes null, -1
// or, for the void exports, a silent return. The connection returned here is the handle for all
// the others, and vlmTermPluginConnection ends its use. Pointers and lengths are not checked at
// this level.
extern "C" PluginConnection *vlmInitPluginConnection(UpdateContext *ctx) {
  return vz::guarded(nullptr, [&]() -> PluginConnection * { return vz::pluginConnect(ctx); });
}

extern "C" void vlmAddPCField(PluginConnection *pc, const char *name, const char *value) {
  vz::guarded([&] { vz::pluginAddField(pc, name, value); });
}

extern "C" int vlmOpenPC(PluginConnection *pc, int contentLength) {
  return vz::guarded(-1, [&]() -> int { return vz::pluginOpen(pc, contentLength); });
}

// There is no result to carry a failure: after a throw the caller is not told that the write
// stopped.
extern "C" void vlmWriteToPC(PluginConnection *pc, const void *data, int length) {
  vz::guarded([&] { vz::pluginWrite(pc, data, length); });
}

extern "C" int vlmGetPCReply(PluginConnection *pc, int *status) {
  return vz::guarded(-1, [&]() -> int { return vz::pluginReply(pc, status); });
}

extern "C" const char *vlmGetPCField(PluginConnection *pc, const char *name) {
  return vz::guarded(nullptr, [&]() -> const char * { return vz::pluginField(pc, name); });
}

extern "C" int vlmReadFromPC(PluginConnection *pc, void *buffer, int length) {
  return vz::guarded(-1, [&]() -> int { return vz::pluginRead(pc, buffer, length); });
}

extern "C" void vlmTermPluginConnection(PluginConnection *pc) {
  vz::guarded([&] { vz::pluginClose(pc); });
}
