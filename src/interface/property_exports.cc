// The property exports, the published properties cache and time stamps.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "interface/export_guard.h"
#include "io/io_handle.h"
#include "platform/files.h"
#include "protocol/update_context.h"
#include "store/properties.h"
#include "util/text.h"

namespace vz {

// Reads and changes the context's own properties, and reads the published ones from a cache filled
// from properties.txt on first use. Setting and removing work in memory and raise propertiesDirty;
// nothing here writes a file. The time stamp is the current time in milliseconds as text.
std::string timeStampText() {
  std::int64_t now = nowMillis();
  char text[32];
  // The remainder is padded to three digits to keep its place: 1234005 gives "1234" and "005", not
  // "12345".
  std::snprintf(text, sizeof text, "%" PRId64 "%03d", now / 1000,
                static_cast<int>(now % 1000));
  return text;
}

namespace {

// Reads the channel's published "properties.txt" into the cache; false
// (cache left empty) when the file cannot be read.
bool loadPublishedProperties(UpdateContext *ctx) {
  bool multiChannel = (ctx->flags & MULTI_CHANNEL) != 0;
  const std::string &root = multiChannel ? ctx->multiRootDir : ctx->channelDir;
  if (root.empty()) return false;
  std::string path = root + platform::pathSeparator() + "properties.txt";
  // The table is filled locally and moved into the context only after a full read, so a failed
  // read leaves no partial cache and the next query tries again.
  UniqueHashTable table(hashCreateText());
  if (table == nullptr || readPropertiesFile(table.get(), path.c_str()) != 0) return false;
  ctx->publishedProperties = std::move(table);
  return true;
}

}  // namespace

}  // namespace vz

using namespace vz;

extern "C" void vlmSetProperty(UpdateContext *ctx, const char *key,
                               const char *value) {
  vz::guarded([&] {
    if (ctx == nullptr || key == nullptr) return;
    if (value == nullptr) {
      // A null value means removal. The removed text comes back as a copy that the caller owns, so
      // it is freed here; free accepts the null of a missing key.
      std::free(vlmRemoveProperty(ctx, key));
      return;
    }
    propSet(ctx->properties.get(), key, value);
    ctx->propertiesDirty = 1;
  });
}

extern "C" const char *vlmGetProperty(UpdateContext *ctx, const char *key,
                                      const char *fallback) {
  return vz::guarded(fallback, [&]() -> const char * {
    if (ctx == nullptr || key == nullptr) return fallback;
    return propGet(ctx->properties.get(), key, fallback);
  });
}

extern "C" char *vlmRemoveProperty(UpdateContext *ctx, const char *key) {
  return vz::guarded(nullptr, [&]() -> char * {
    if (ctx == nullptr || key == nullptr) return nullptr;
    std::optional<std::string> removed = propRemove(ctx->properties.get(), key);
    if (!removed) return nullptr;
    // Marked before the copy is made: the property is already gone, even if the copy fails.
    ctx->propertiesDirty = 1;
    return vz::textCopy(*removed);  // the application frees it
  });
}

extern "C" const char *vlmGetPublishedProperty(UpdateContext *ctx,
                                               const char *key,
                                               const char *fallback) {
  return vz::guarded(fallback, [&]() -> const char * {
    if (ctx == nullptr || key == nullptr) return fallback;
    // Once loaded, the table answers until a successful run resets it, so a change to the file in
    // between is not seen.
    if (ctx->publishedProperties == nullptr && !loadPublishedProperties(ctx)) {
      return fallback;
    }
    return propGet(ctx->publishedProperties.get(), key, fallback);
  });
}
