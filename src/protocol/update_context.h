// The update context: the library's working object for one channel, which
// the exchanges of a run read and write; the application holds a pointer.
// The store sees only its ChannelStore part.
#ifndef VEZURU_PROTOCOL_UPDATE_CONTEXT_H
#define VEZURU_PROTOCOL_UPDATE_CONTEXT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/transport.h"
#include "platform/file_lock.h"
#include "platform/sync.h"
#include "security_binding/security_library.h"
#include "protocol/log_records.h"
#include "store/channel.h"
#include "util/hash_table.h"
#include "util/text.h"
#include "vezuru.h"

// Global, as the public header declares it. It owns what it points to unless
// said otherwise: deleting it releases everything, and vlmTermUpdate saves
// what is unsaved first. The channel's files, tables, trees and events are
// its ChannelStore part.
struct UpdateContext : vz::ChannelStore {
  vz::UniqueTransport transport;  // made anew for each run
  // Plug-in connections open on the context, and the transports that runs
  // replaced while one was: a connection ends on the transport it began on.
  int pluginConnectionsOpen = 0;
  std::vector<vz::UniqueTransport> retiredTransports;
  std::optional<std::string> transmitter;  // host, or host:port; none until known
  // Set by resolveTransmitter before each run's first exchange.
  std::string transmitterHost;
  int transmitterPort = 0;
  std::string channelName;
  std::string channelUrlPath;
  std::string connectHost;
  int connectPort = 0;
  std::vector<std::string> repeaters;   // entries as listed, empty ones included
  std::vector<std::string> triedHosts;  // "host:port" of each failed repeater
  int usingRepeater = 0;
  std::optional<std::string> userAgent;  // none when the application gave none
  vz::LogQueue logQueue;
  // The records at the head of logQueue that the last update request
  // carried: those a successful run drops.
  int logRecordsSent = 0;
  const void *appData = nullptr;  // not owned
  int appDataLength = 0;
  std::int64_t clientId = 0;
  vz::UniqueHashTable parameters;
  int prepareMode = 0;
  int timeoutMs = 0;
  int running = 0;
  // Written by a canceller on another thread, read by the run between its
  // steps and by the socket layer while it waits.
  std::atomic<int> cancelRequested{0};
  int checkOnly = 0;
  int updateSize = 0;
  // 64 bits: a run may bring more than 2 GiB; reports clamp them.
  std::int64_t bytesTotal = 0;
  std::int64_t bytesFetched = 0;
  std::uint32_t progressTotal = 0;  // bytes of the current progress span
  std::uint32_t progressDone = 0;
  VlmAuthCallback authCallback = nullptr;
  VlmProxyAuthCallback proxyAuthCallback = nullptr;
  vz::UniqueSecurityState security;  // null: no security library
  int maxReceiveRate = 0;
  int maxTransmitRate = 0;
  vz::UniqueHashTable publishedProperties;  // read when first asked for
  // Added to by the run's reader, read by vlmGetBytesReceived on any thread.
  std::atomic<std::int32_t> bytesReceived{0};
  std::vector<std::string> repeatersFailed;  // "host:port" texts, this run's
  std::mutex lock;  // guards running, cancelRequested, runsEnded and the blocking hook
  // Runs that have ended: a canceller's run is over once this moved on.
  unsigned runsEnded = 0;
  // vlmCancelUpdate calls still inside; vlmTermUpdate waits for none.
  std::atomic<int> cancellersInside{0};
  vz::platform::UniqueNamedEvent doneEvent;
  // The channel's metadata lock while an operation holds it, and how many
  // nested operations of this context do (channel_lock.h).
  vz::platform::UniqueFileLock channelLock;
  int channelLockDepth = 0;
};

#endif
