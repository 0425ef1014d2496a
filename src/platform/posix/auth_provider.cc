// GSSAPI (MIT Kerberos' libgssapi_krb5) when the system has it; otherwise
// Basic only. The library is bound at run time, never linked, so the few
// GSSAPI types and calls used here are declared below after RFC 2744's C
// bindings instead of coming from a development header.
#include "platform/auth_provider.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "platform/function_cast.h"

namespace vz::platform {

namespace {

// --- GSSAPI, as far as used --------------------------------------------------
using OmUint32 = std::uint32_t;
// The layout has to match the C struct that the bound library reads: a 32-bit length, then a
// pointer to that many bytes.
struct GssOid {
  OmUint32 length;
  const void *elements;
};
struct GssOidSet {
  std::size_t count;
  const GssOid *elements;
};
struct GssBuffer {
  std::size_t length;
  void *value;
};
using GssName = void *;
using GssCredentials = void *;
using GssContext = void *;

constexpr OmUint32 kGssCInitiate = 1;
// Calling and routine errors; the low half only carries informatory bits.
constexpr bool gssError(OmUint32 major) { return (major & 0xffff0000u) != 0; }

using ImportName = OmUint32 (*)(OmUint32 *minor, const GssBuffer *name, const GssOid *type,
                                GssName *out);
using ReleaseName = OmUint32 (*)(OmUint32 *minor, GssName *name);
using AcquireCred = OmUint32 (*)(OmUint32 *minor, GssName name, OmUint32 lifetime,
                                 const GssOidSet *mechs, int usage, GssCredentials *out,
                                 GssOidSet **actualMechs, OmUint32 *lifetimeOut);
using AcquireCredWithPassword = OmUint32 (*)(OmUint32 *minor, GssName name,
                                             const GssBuffer *password, OmUint32 lifetime,
                                             const GssOidSet *mechs, int usage,
                                             GssCredentials *out, GssOidSet **actualMechs,
                                             OmUint32 *lifetimeOut);
using ReleaseCred = OmUint32 (*)(OmUint32 *minor, GssCredentials *credentials);
using InitSecContext = OmUint32 (*)(OmUint32 *minor, GssCredentials credentials,
                                    GssContext *context, GssName target, const GssOid *mech,
                                    OmUint32 flags, OmUint32 lifetime, void *bindings,
                                    const GssBuffer *input, GssOid **actualMech,
                                    GssBuffer *output, OmUint32 *flagsOut,
                                    OmUint32 *lifetimeOut);
using DeleteSecContext = OmUint32 (*)(OmUint32 *minor, GssContext *context, GssBuffer *token);
using ReleaseBuffer = OmUint32 (*)(OmUint32 *minor, GssBuffer *buffer);

// These values index both the name table and the array of bound addresses, so a new entry must be
// inserted at the same place in kGssapiNames and before kGssEntryCount.
enum GssEntry {
  kGssImportName,
  kGssReleaseName,
  kGssAcquireCred,
  kGssReleaseCred,
  kGssInitSecContext,
  kGssDeleteSecContext,
  kGssReleaseBuffer,
  kGssAcquireCredWithPassword,
  kGssEntryCount,
};
const char *const kGssapiNames[kGssEntryCount] = {
    "gss_import_name",        "gss_release_name",   "gss_acquire_cred",
    "gss_release_cred",       "gss_init_sec_context", "gss_delete_sec_context",
    "gss_release_buffer",     "gss_acquire_cred_with_password",
};
// Looks the entries up in table order; each number is an index into kGssapiNames, and the list
// must grow with the enum.
const int kGssapiLookupOrder[kGssEntryCount] = {0, 1, 2, 3, 4, 5, 6, 7};

// Call must be the exact signature of the entry that which selects. Nothing checks the pairing,
// and a wrong type would pass arguments the library misreads.
template <typename Call>
Call entry(void *const *entries, GssEntry which) {
  return pointerToFunction<Call>(entries[which]);
}

// Name types and mechanisms by object identifier (DER contents octets).
const GssOid kUserNameType{10, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01"};
// The length counts the bytes of the identifier alone, without the zero that ends the literal.
const GssOid kHostServiceType{10, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04"};
const GssOid kNtlmMech{10, "\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a"};
const GssOid kSpnegoMech{6, "\x2b\x06\x01\x05\x05\x02"};
const GssOid kKerberosMech{9, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"};

// Folds only A to Z, whatever the locale. The loop stops at the end of the shorter text, so the
// last comparison is what tells "NTLM" from "NTLMx": there '\0' meets 'x'.
bool sameNoCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The mechanism for a proxy's scheme, under the names SSPI gives its
// packages; null for a scheme GSSAPI has no mechanism for.
const GssOid *mechanismFor(const char *package) {
  if (sameNoCase(package, "NTLM")) return &kNtlmMech;
  if (sameNoCase(package, "Negotiate")) return &kSpnegoMech;
  if (sameNoCase(package, "Kerberos")) return &kKerberosMech;
  return nullptr;
}

// The buffer carries its own length, so text needs no terminator. The cast only satisfies the C
// struct, whose value is not const. A name that comes back belongs to the caller, who gives it to
// releaseName; null means the import failed.
GssName importName(void *const *entries, std::string_view text, const GssOid *type) {
  GssBuffer buffer{text.size(), const_cast<char *>(text.data())};
  GssName name = nullptr;
  OmUint32 minor = 0;
  OmUint32 major = entry<ImportName>(entries, kGssImportName)(&minor, &buffer, type, &name);
  return gssError(major) ? nullptr : name;
}

void releaseName(void *const *entries, GssName name) {
  if (name == nullptr) return;
  OmUint32 minor = 0;
  entry<ReleaseName>(entries, kGssReleaseName)(&minor, &name);
}

// Writes through a volatile pointer, since plain stores to a string about to be destroyed could be
// optimized away. The string keeps its length and holds zeros afterwards.
void wipe(std::string *text) {
  volatile char *bytes = text->data();
  for (std::size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
}

}  // namespace

// Describes a single candidate library and returns how many were filled in. The tables it points
// to are constants of this file, so the caller has nothing to free.
int authProviderLibrary(AuthProviderLibrary *library) {
  library->interface = AuthInterface::kGssapi;
  library->fileName = "libgssapi_krb5.so.2";
  library->entryNames = kGssapiNames;
  library->lookupOrder = kGssapiLookupOrder;
  library->entryCount = kGssEntryCount;
  library->optionalMask = 0;
  library->requiredToBind = false;
  return 1;
}

// Gets a handle for starting conversations, limited to the one mechanism of package. An empty user
// asks for the default credentials of the process; otherwise a name is imported and paired with
// the password. On success credentials[0] holds the handle until authFreeCredentials; on failure
// the output arguments are left as they were.
bool authAcquireCredentials(AuthInterface, void *const *entries, const char *package,
                            const AuthIdentity &identity, std::uintptr_t credentials[2],
                            std::uint32_t *maxTokenSize) {
  const GssOid *mechanism = mechanismFor(package);
  if (mechanism == nullptr) return false;
  GssOidSet mechanisms{1, mechanism};
  GssCredentials handle = nullptr;
  OmUint32 minor = 0;
  OmUint32 major;
  if (identity.user.empty()) {
    major = entry<AcquireCred>(entries, kGssAcquireCred)(&minor, nullptr, 0, &mechanisms,
                                                         kGssCInitiate, &handle, nullptr,
                                                         nullptr);
  } else {
    // The NTLM mechanism reads "DOMAIN\user"; a user without domain stands
    // alone.
    std::string user;
    // Domain "CORP" and user "ann" give "CORP\ann"; with an empty domain the text is just "ann".
    if (!identity.domain.empty()) user.append(identity.domain).append("\\");
    user.append(identity.user);
    GssName name = importName(entries, user, &kUserNameType);
    if (name == nullptr) return false;
    std::string password(identity.password);
    GssBuffer secret{password.size(), password.data()};
    major = entry<AcquireCredWithPassword>(entries, kGssAcquireCredWithPassword)(
        &minor, name, &secret, 0, &mechanisms, kGssCInitiate, &handle, nullptr, nullptr);
    // Has to follow the call, because secret points into this string's memory rather than holding
    // a copy.
    wipe(&password);
    releaseName(entries, name);
  }
  // A call without an error bit but without a handle also counts as failed, so credentials[0] is
  // never set to null here.
  if (gssError(major) || handle == nullptr) return false;
  credentials[0] = reinterpret_cast<std::uintptr_t>(handle);
  credentials[1] = 0;
  *maxTokenSize = 0;  // GSSAPI allocates each token itself
  return true;
}

// Runs one step of the conversation: input is the peer's last token, output the one to send next.
// A new conversation starts from a null handle and passes no input; later steps hand back the
// handle kept in context[0]. True covers both a finished context and one that needs another round.
bool authInitializeContext(AuthInterface, void *const *entries, const char *package,
                           std::uintptr_t credentials[2], std::uintptr_t context[2],
                           bool newConversation, const std::string &input, std::uint32_t,
                           std::string *output, bool *contextLive) {
  output->clear();
  const GssOid *mechanism = mechanismFor(package);
  if (mechanism == nullptr) return false;
  // The service name the context is made for; NTLM does not look at it.
  GssName target = importName(entries, "InetSvcs", &kHostServiceType);
  if (target == nullptr) return false;
  // Whatever context[0] holds is ignored for a new conversation, because a null handle is what
  // makes the library create a context.
  GssContext handle = newConversation ? nullptr : reinterpret_cast<GssContext>(context[0]);
  GssBuffer in{input.size(), const_cast<char *>(input.data())};
  GssBuffer out{0, nullptr};
  OmUint32 minor = 0;
  OmUint32 major = entry<InitSecContext>(entries, kGssInitSecContext)(
      &minor, reinterpret_cast<GssCredentials>(credentials[0]), &handle, target, mechanism, 0,
      0, nullptr, newConversation ? nullptr : &in, nullptr, &out, nullptr, nullptr);
  releaseName(entries, target);
  // Stored before the result is checked: a failing step can still leave a context behind, and the
  // caller can only delete it if it learns of it here.
  if (handle != nullptr) {
    context[0] = reinterpret_cast<std::uintptr_t>(handle);
    context[1] = 0;
    *contextLive = true;
  }
  // The library allocated this token, so it is copied and then released by the library, on the
  // failure path too.
  if (out.value != nullptr) {
    output->assign(static_cast<const char *>(out.value), out.length);
    entry<ReleaseBuffer>(entries, kGssReleaseBuffer)(&minor, &out);
  }
  // "Continue needed" is 1, in the low half, and passes as success; a general failure is
  // 0x000d0000 and is caught. A token made by a failed step is dropped, so output is empty
  // whenever the result is false.
  if (gssError(major)) {
    output->clear();
    return false;
  }
  return true;
}

// Without the release entry nothing is done and handle keeps its value. Otherwise the slot is
// zeroed so that it no longer names a released credential.
void authFreeCredentials(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  if (entries[kGssReleaseCred] == nullptr) return;
  OmUint32 minor = 0;
  GssCredentials credentials = reinterpret_cast<GssCredentials>(handle[0]);
  entry<ReleaseCred>(entries, kGssReleaseCred)(&minor, &credentials);
  handle[0] = 0;
}

// The null token argument tells the library to produce no closing token for the peer. The slot is
// zeroed as in authFreeCredentials.
void authDeleteContext(AuthInterface, void *const *entries, std::uintptr_t handle[2]) {
  if (entries[kGssDeleteSecContext] == nullptr) return;
  OmUint32 minor = 0;
  GssContext context = reinterpret_cast<GssContext>(handle[0]);
  entry<DeleteSecContext>(entries, kGssDeleteSecContext)(&minor, &context, nullptr);
  handle[0] = 0;
}

// Worked out once, at the first call, and kept in a static string, so the pointer stays valid and
// later changes of the host name are not seen. A host called "build-host-number-7.lan" gives
// "BUILD-HOST-NUMB". The text is empty when the system gives no name.
const char *authComputerName() {
  static const std::string name = [] {
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the zero it was filled with still ends a name
    // that was cut off.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    // As Windows gives it: the first label, at most 15 characters, in capitals.
    std::string text(buffer, std::strcspn(buffer, "."));
    if (text.size() > 15) text.resize(15);
    for (char &c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }();
  return name.c_str();
}

}  // namespace vz::platform
