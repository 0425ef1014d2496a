// One request and one reply exchanged with a plug-in that the transmitter
// runs for the channel.
#ifndef VEZURU_PLUGIN_PLUGIN_CONNECTION_H
#define VEZURU_PLUGIN_PLUGIN_CONNECTION_H

#include "vezuru.h"

namespace vz {

// The plug-in exports of vezuru.h without their guard, with the same
// contracts: pluginConnect is vlmInitPluginConnection, pluginAddField
// vlmAddPCField, pluginOpen vlmOpenPC, pluginWrite vlmWriteToPC, pluginReply
// vlmGetPCReply, pluginField vlmGetPCField, pluginRead vlmReadFromPC and
// pluginClose vlmTermPluginConnection.
PluginConnection *pluginConnect(UpdateContext *ctx);
void pluginAddField(PluginConnection *pc, const char *name, const char *value);
int pluginOpen(PluginConnection *pc, int contentLength);
void pluginWrite(PluginConnection *pc, const void *data, int length);
int pluginReply(PluginConnection *pc, int *status);
const char *pluginField(PluginConnection *pc, const char *name);
int pluginRead(PluginConnection *pc, void *buffer, int length);
void pluginClose(PluginConnection *pc);

}  // namespace vz

#endif
