// What the application may ask about a signed channel's certificate.
#include <cstring>
#include <ctime>
#include <string>

#include "interface/export_guard.h"
#include "protocol/update_context.h"
#include "security/signed_channel.h"
#include "security_binding/certificates.h"
#include "security_binding/security_library.h"
#include "store/file_utils.h"
#include "store/index_file.h"

namespace {

using namespace vz;

// Size of the stack buffer for raw bytes; it is both the limit given to the library and the bound
// on what is formatted.
constexpr int kRawValueSize = 128;

// The table returned still belongs to the security state. Any other kind gives null, which callers
// must check.
HashTable *fieldsOf(SecurityState *security, int kind) {
  if (kind == CERT_SUBJECT) return security->subjectFields;
  if (kind == CERT_ISSUER) return security->issuerFields;
  return nullptr;
}

// Fingerprint and serial number: the library's raw bytes as hex pairs.
using RawValue = int (*)(CertRecord *, void *, int *, int);
// On entry *length is the size of the caller's text buffer. The query overwrites it with the
// number of raw bytes, so the size is saved first, and on success the caller finds the raw count
// there, not the length of the text.
int rawValueText(UpdateContext *ctx, RawValue query, char *buffer, int *length) {
  if (ctx == nullptr || ctx->security == nullptr || buffer == nullptr || length == nullptr) {
    return -1;
  }
  int size = *length;
  unsigned char raw[kRawValueSize];
  if (query(&ctx->security->signer, raw, length, kRawValueSize) != 0) return -1;
  // Keeps the formatting inside raw whatever count comes back: -1 becomes 0 and 200 becomes 128.
  int count = *length < 0 ? 0 : (*length > kRawValueSize ? kRawValueSize : *length);
  formatHexPairs(raw, count, buffer, size);
  return 0;
}

}  // namespace

// Loads the index on first need and leaves it in the context, so later calls use the same tree.
// Without a context, security library or index the answer is 0, the same as for an unsigned
// channel.
extern "C" int vlmIsChannelSigned(UpdateContext *ctx) {
  return vz::guarded(0, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr) return 0;
    if (ctx->index == nullptr && pathExists(ctx->indexPath.c_str())) {
      ctx->index.reset(indexLoad(ctx, ctx->indexPath));
    }
    return ctx->index != nullptr ? channelIsSigned(ctx->index.get()) : 0;
  });
}

// *length is the buffer size including the terminator on entry, and the number of characters
// copied without it on return. A longer scope is cut and still gives 0: with 10 characters and a
// size of 8, 7 are copied and *length becomes 7.
extern "C" int vlmGetSigningScope(UpdateContext *ctx, char *buffer, int *length) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr || buffer == nullptr || length == nullptr ||
        *length < 1) {
      return -1;
    }
    const std::string &scope = ctx->security->scope;
    int size = *length;
    int textLength = static_cast<int>(scope.size());
    int copied = textLength > size - 1 ? size - 1 : textLength;
    std::memcpy(buffer, scope.data(), static_cast<std::size_t>(copied));
    buffer[copied] = '\0';
    *length = copied;
    return 0;
  });
}

// Asks the library about the signer record itself, while vlmGetCertField reads the tables filled
// when the certificate was decoded. An unknown kind and a library error both give -1, so 0 means a
// name without fields.
extern "C" int vlmGetCertFieldCount(UpdateContext *ctx, int kind) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr) return -1;
    const SecurityEntryPoints &entry = ctx->security->entry;
    int count = 0;
    int result;
    if (kind == CERT_SUBJECT) {
      result = entry.getSubjectNameAVACount(&ctx->security->signer, &count);
    } else if (kind == CERT_ISSUER) {
      result = entry.getIssuerNameAVACount(&ctx->security->signer, &count);
    } else {
      return -1;
    }
    return result == 0 ? count : -1;
  });
}

// Hands out the pointer from the table lookup without copying the text here, so the caller must
// not free it.
extern "C" const char *vlmGetCertField(UpdateContext *ctx, int kind, const char *name) {
  return vz::guarded(nullptr, [&]() -> const char * {
    if (ctx == nullptr || ctx->security == nullptr || name == nullptr) return nullptr;
    HashTable *fields = fieldsOf(ctx->security.get(), kind);
    return fields != nullptr ? hashGetText(fields, name) : nullptr;
  });
}

// Both lengths are sizes on entry and text lengths on return. The index goes to the library
// unchecked by this function; an index it refuses comes back as -1.
extern "C" int vlmGetCertFieldByIndex(UpdateContext *ctx, int kind, int index, char *name,
                                      int *nameLength, char *value, int *valueLength) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr || name == nullptr || nameLength == nullptr ||
        value == nullptr || valueLength == nullptr || *nameLength < 1 || *valueLength < 1) {
      return -1;
    }
    const SecurityEntryPoints &entry = ctx->security->entry;
    // Saved because the library writes the text lengths over the sizes, which are needed again for
    // the check below.
    int nameSize = *nameLength, valueSize = *valueLength;
    int result;
    if (kind == CERT_SUBJECT) {
      result = entry.getSubjectNameAVA(&ctx->security->signer, index, name, nameLength, nameSize,
                                       value, valueLength, valueSize);
    } else if (kind == CERT_ISSUER) {
      result = entry.getIssuerNameAVA(&ctx->security->signer, index, name, nameLength, nameSize,
                                      value, valueLength, valueSize);
    } else {
      return -1;
    }
    if (result != 0) return -1;
    // The terminators go where the library says the texts end, inside the
    // caller's buffers.
    if (*nameLength < 0 || *nameLength >= nameSize || *valueLength < 0 ||
        *valueLength >= valueSize) {
      return -1;
    }
    name[*nameLength] = '\0';
    value[*valueLength] = '\0';
    return 0;
  });
}

extern "C" int vlmGetCertFingerPrint(UpdateContext *ctx, char *buffer, int *length) {
  return vz::guarded(-1, [&]() -> int {
    // Checked here as well as in rawValueText, because the entry point is read from ctx->security
    // before that call. The buffer and the length are left to rawValueText.
    if (ctx == nullptr || ctx->security == nullptr) return -1;
    return rawValueText(ctx, ctx->security->entry.getFingerPrint, buffer, length);
  });
}

extern "C" int vlmGetCertSerialNo(UpdateContext *ctx, char *buffer, int *length) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr) return -1;
    return rawValueText(ctx, ctx->security->entry.getSerialNumber, buffer, length);
  });
}

// Both dates are plain ints as the library gives them; vlmGetCertIsExpired compares the end date
// directly with time(), in seconds.
extern "C" int vlmGetCertDates(UpdateContext *ctx, int *start, int *end) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr || start == nullptr || end == nullptr) return -1;
    *start = ctx->security->entry.getStartDate(&ctx->security->signer);
    *end = ctx->security->entry.getEndDate(&ctx->security->signer);
    return 0;
  });
}

// Has three results: 1 for expired, 0 for not expired and -1 when there is nothing to ask. A
// caller must not take every nonzero value for expired. A certificate whose end is exactly now
// still counts as not expired.
extern "C" int vlmGetCertIsExpired(UpdateContext *ctx) {
  return vz::guarded(-1, [&]() -> int {
    if (ctx == nullptr || ctx->security == nullptr) return -1;
    int end = ctx->security->entry.getEndDate(&ctx->security->signer);
    return static_cast<std::time_t>(end) < std::time(nullptr) ? 1 : 0;
  });
}

extern "C" void vlmAcceptTestCertificates(UpdateContext *ctx) {
  vz::guarded([&] {
    if (ctx != nullptr) securityAcceptTestCertificates(ctx->security.get());
  });
}
