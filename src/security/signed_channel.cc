/*
 * Tells whether a channel version is signed, has the security library check the signature, and
 * turns the outcome into a go or a stop for the update. signatureGate drives it: channelIsSigned
 * looks at the old and the new tree, then channelVerify reads the certificate and signature files,
 * feeds the signed content to the library and compares the signer with the "signed.cert" property.
 * That property is shared state: channelVerify overwrites it on success, and signatureGate puts
 * the old value back when the answer stops the update.
 */
#include "security/signed_channel.h"
#include "security/signed_content.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "security_binding/certificates.h"
#include "security_binding/security_library.h"
#include "store/channel.h"
#include "store/file_utils.h"
#include "store/holding_area.h"
#include "store/index_tree.h"
#include "store/properties.h"
#include "util/checksum.h"

namespace vz {

namespace {

constexpr int kEncodedCertificateSize = 4096;
constexpr int kPurposeSigner = 0x1000;

bool inTree(const IndexNode *tree, const char *path) {
  return tree != nullptr && treeFind(const_cast<IndexNode *>(tree), path) != nullptr;
}

// The bytes of a file of the new version: its held copy when there is one,
// else the file under the channel directory. False when neither reads.
bool readVersionFile(ChannelStore *ctx, const IndexNode *tree, const std::string &path,
                     std::string *bytes) {
  // Held copies are found by the checksum in the tree, so an old file of the same path is not
  // taken for a changed one that was fetched; a file without a held copy is read from the channel
  // directory.
  std::string file;
  const IndexNode *node = treeFind(const_cast<IndexNode *>(tree), path.c_str());
  if (node != nullptr && !treeIsDirectory(node)) {
    std::string held = holdingFilePath(ctx, node->checksum);
    if (pathExists(held.c_str())) file = held;
  }
  if (file.empty()) {
    file = ctx->channelDir + platform::pathSeparator() + toPlatformPath(path);
  }
  std::optional<std::string> data = readWholeFile(file.c_str());
  if (!data) return false;
  *bytes = std::move(*data);
  return true;
}

// The signed content of tree within scope ("/" or "signed/"), fed to the
// security library's check.
bool feedSignedContent(const SecurityEntryPoints &entry, void *signature, const IndexNode *tree,
                       const std::string &scope) {
  return writeSignedContent(tree, scope, [&](const void *bytes, std::size_t length) {
    return entry.verifyUpdate(signature, bytes, static_cast<int>(length)) == 0;
  });
}

// The optional certificate chain of .signinfo. 0 when there is none or it
// was accepted, -1 otherwise.
int checkChain(ChannelStore *ctx, SecurityState *security, const IndexNode *tree) {
  std::string info;
  if (!readVersionFile(ctx, tree, ".signinfo/signinfo.txt", &info)) return 0;
  UniqueHashTable properties(hashCreateText());
  parseProperties(properties.get(), reinterpret_cast<const unsigned char *>(info.data()),
                  info.size());
  const char *chainValue = propGet(properties.get(), "velmora.channel.cert.chain", nullptr);
  if (chainValue == nullptr) return 0;
  std::string chain = chainValue;

  std::vector<std::string> names;
  // Splits at commas without trimming: "a,b" gives "a" at start 0 and "b" at start 2, and start 4
  // ends the loop. A trailing comma adds no empty name.
  for (std::size_t start = 0; start < chain.size();) {
    std::size_t comma = chain.find(',', start);
    if (comma == std::string::npos) comma = chain.size();
    names.push_back(chain.substr(start, comma - start));
    start = comma + 1;
  }
  std::vector<CertRecord> records(names.size(), CertRecord{});
  std::vector<CertChainInfo> infos(names.size(), CertChainInfo{});
  // Sized once for the whole chain, because infos keeps pointers into these strings and growing
  // the vector could move them. The "ou" of the second certificate is at 3 * 1 + 2 = 5.
  std::vector<std::string> fields(3 * names.size());
  UniqueHashTable issuer(hashCreateText());
  UniqueHashTable subject(hashCreateText());
  bool walked = true;
  for (std::size_t i = 0; i < names.size() && walked; i++) {
    std::string bytes;
    walked = readVersionFile(ctx, tree, ".signinfo/" + names[i], &bytes) &&
             certDecode(security, bytes.data(), static_cast<int>(bytes.size()), &records[i],
                        issuer.get(), subject.get(), false) == 0;
    if (!walked) break;
    const char *keys[3] = {"cn", "o", "ou"};
    const char **slots[3] = {&infos[i].commonName, &infos[i].organization,
                             &infos[i].organizationalUnit};
    for (int k = 0; k < 3; k++) {
      // The subject table is cleared for the next certificate, so the value is copied into fields
      // first. An absent name field reaches the library as a null pointer, not as empty text.
      const char *value = hashGetText(subject.get(), keys[k]);
      fields[3 * i + k] = value != nullptr ? value : "";
      *slots[k] = value != nullptr ? fields[3 * i + k].c_str() : nullptr;
    }
  }
  if (!walked) return -1;
  int accepted = security->entry.processCertChain(static_cast<int>(names.size()), infos.data(),
                                                  records.data());
  return accepted == -1 ? -1 : 0;
}

}  // namespace

// The first marker found decides: a root channel.sig without channel.cert gives 0 even when
// signed/ holds a complete pair.
int channelIsSigned(const IndexNode *tree) {
  if (inTree(tree, ".signinfo/signinfo.txt")) return 1;
  if (inTree(tree, "channel.sig")) return inTree(tree, "channel.cert") ? 1 : 0;
  if (inTree(tree, "signed/channel.sig")) return inTree(tree, "signed/channel.cert") ? 1 : 0;
  return 0;
}

// A failing step returns before "signed.cert" and scope are written, so these two change only for
// a verified version. The signer record and the name tables may by then already hold the refused
// certificate.
SignatureCheck channelVerify(ChannelStore *ctx, SecurityState *security,
                             const IndexNode *newTree) {
  const SecurityEntryPoints &entry = security->entry;
  std::string prefix;
  if (inTree(newTree, "channel.sig")) {
    prefix = "/";
  } else if (inTree(newTree, "signed/channel.sig")) {
    prefix = "signed/";
  } else {
    // Signed by its .signinfo alone: nothing the security library could
    // check, so it is no verified version.
    return SignatureCheck::kFilesMissing;
  }
  if (checkChain(ctx, security, newTree) != 0) return SignatureCheck::kFailed;

  // "/" names the root: the files are "channel.cert" and "channel.sig".
  std::string base = prefix == "/" ? "" : prefix;
  std::string certificate, signatureText;
  // The certificate has to be in the new tree too, since readVersionFile alone would fall back to
  // a channel.cert left on disk by the installed version. The signature file was already found in
  // the tree when prefix was chosen.
  if (!inTree(newTree, (base + "channel.cert").c_str()) ||
      !readVersionFile(ctx, newTree, base + "channel.cert", &certificate) ||
      !readVersionFile(ctx, newTree, base + "channel.sig", &signatureText)) {
    return SignatureCheck::kFilesMissing;
  }
  std::vector<unsigned char> signature(signatureText.size() + 1);
  int signatureLength = 0;
  if (entry.b64Decode(signatureText.data(), static_cast<int>(signatureText.size()),
                      signature.data(), &signatureLength,
                      static_cast<int>(signatureText.size())) != 0) {
    return SignatureCheck::kFailed;
  }
  if (certDecode(security, certificate.data(), static_cast<int>(certificate.size()),
                 &security->signer, security->issuerFields, security->subjectFields, true) != 0) {
    return SignatureCheck::kFailed;
  }
  void *verifier = entry.verifyInit(signature.data(), signatureLength, security->signer.words[9],
                                    security->signer.words[10]);
  if (verifier == nullptr) return SignatureCheck::kFailed;
  // verifyFinal runs only when the whole content was fed, while the verifier is released on both
  // outcomes.
  bool verified = feedSignedContent(entry, verifier, newTree, prefix) &&
                  entry.verifyFinal(verifier) == 0;
  entry.destroySignature(verifier);
  if (!verified) return SignatureCheck::kFailed;

  if (entry.verifySignature(&security->signer, hashGetText(security->issuerFields, "cn"),
                            hashGetText(security->issuerFields, "o"),
                            hashGetText(security->issuerFields, "ou"), 0, 0,
                            kPurposeSigner) != 0) {
    return SignatureCheck::kUntrustedSigner;
  }
  const unsigned char *encoding = nullptr;
  int encodingLength = 0;
  if (entry.getCertEncoding(&security->signer, &encoding, &encodingLength) != 0) {
    return SignatureCheck::kFailed;
  }
  char text[kEncodedCertificateSize + 1];
  int textLength = 0;
  if (entry.b64Encode(encoding, encodingLength, text, &textLength, kEncodedCertificateSize) != 0 ||
      textLength < 0 || textLength > kEncodedCertificateSize) {
    return SignatureCheck::kFailed;
  }
  text[textLength] = '\0';
  const char *stored = propGet(ctx->properties.get(), "signed.cert", nullptr);
  // Compared before propSet replaces the stored text. A channel with no "signed.cert" yet counts
  // as changed, so its first verified signer is announced as new.
  bool changed = stored == nullptr || std::strcmp(stored, text) != 0;
  propSet(ctx->properties.get(), "signed.cert", text);
  security->scope = prefix;
  return changed ? SignatureCheck::kNewSigner : SignatureCheck::kSameSigner;
}

// A nonzero result of reportEvent is the answer to stop. A version signed by .signinfo alone
// counts as signed here, but channelVerify finds no channel.sig for it, so with a security library
// it ends in VLM_ERROR_SIGNATURE_FILES.
int signatureGate(ChannelStore *ctx, SecurityState *security, const IndexNode *newTree) {
  const char *channel = ctx->channelPath.c_str();
  bool wasSigned = channelIsSigned(ctx->index.get()) == 1;
  bool nowSigned = channelIsSigned(newTree) == 1;
  if (security == nullptr) {
    if (nowSigned && reportEvent(ctx, VLM_EVENT_SIGNED_NO_SECURITY, channel) != 0) return -1;
    return 0;
  }
  if (!nowSigned) {
    if (wasSigned) {
      if (reportEvent(ctx, VLM_EVENT_SIGNATURE_REMOVED, channel) != 0) return -1;
      // The pin goes only once the removal was accepted; a later signed version then comes as a
      // new signer.
      propRemove(ctx->properties.get(), "signed.cert");
      return 0;
    }
    return reportEvent(ctx, VLM_EVENT_NOT_SIGNED, channel) != 0 ? -1 : 0;
  }
  // The pinned signer moves only with a version that is let in: a refused
  // change of signer must be asked about again next time.
  const char *pinned = propGet(ctx->properties.get(), "signed.cert", nullptr);
  std::string previous = pinned != nullptr ? pinned : "";
  bool hadPin = pinned != nullptr;
  // With signer A pinned and a version signed by B, channelVerify has already stored B; a refusal
  // puts A back, so the next run reports B as new again. hadPin tells a missing property from an
  // empty one.
  auto abandon = [&] {
    if (hadPin) {
      propSet(ctx->properties.get(), "signed.cert", previous.c_str());
    } else {
      propRemove(ctx->properties.get(), "signed.cert");
    }
    return -1;
  };
  switch (channelVerify(ctx, security, newTree)) {
    case SignatureCheck::kSameSigner:
      return reportEvent(ctx, VLM_EVENT_SIGNED_SAME_SIGNER, channel) != 0 ? abandon() : 0;
    case SignatureCheck::kNewSigner:
      return reportEvent(ctx, VLM_EVENT_SIGNED_NEW_SIGNER, channel) != 0 ? abandon() : 0;
    // From here on nothing needs restoring, as channelVerify leaves "signed.cert" alone in these
    // results. The answer to an error event is not looked at: the update ends either way.
    case SignatureCheck::kUntrustedSigner:
      reportEvent(ctx, VLM_ERROR_UNTRUSTED_SIGNER, channel);
      return -1;
    case SignatureCheck::kFilesMissing:
      reportEvent(ctx, VLM_ERROR_SIGNATURE_FILES, channel);
      return -1;
    case SignatureCheck::kFailed:
      break;
  }
  reportEvent(ctx, VLM_ERROR_SIGNATURE, channel);
  return -1;
}

}  // namespace vz
