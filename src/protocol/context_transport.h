// The transport of a context, made from its settings.
#ifndef VEZURU_PROTOCOL_CONTEXT_TRANSPORT_H
#define VEZURU_PROTOCOL_CONTEXT_TRANSPORT_H

struct UpdateContext;

namespace vz {

struct Transport;

// A new transport from the context's user agent, the properties
// "http.proxy" and "socks.proxy", the proxy credentials callback, timeoutMs
// and userData; null when Windows Sockets or the authentication support
// cannot be had. The caller owns it.
Transport *createContextTransport(UpdateContext *ctx);

}  // namespace vz

#endif
