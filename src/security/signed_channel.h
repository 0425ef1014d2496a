// Signed channels: whether a version carries a signature, checking it with
// the security library, and the gate an update passes before install.
#ifndef VEZURU_SECURITY_SIGNED_CHANNEL_H
#define VEZURU_SECURITY_SIGNED_CHANNEL_H

namespace vz {

struct ChannelStore;
struct IndexNode;
struct SecurityState;

// 1 when the tree carries ".signinfo/signinfo.txt", or "channel.sig" with
// "channel.cert" at the root or under "signed/"; else 0. Null gives 0.
int channelIsSigned(const IndexNode *tree);

enum class SignatureCheck {
  kSameSigner,     // verified, with the signer of the last verified version
  kNewSigner,      // verified, with a new or changed signer ("signed.cert" updated)
  kFailed,         // the signature, a certificate or the chain did not check
  kUntrustedSigner,
  kFilesMissing,   // a signature file is missing (also: no "channel.sig" at all)
};

// Checks the signature of newTree with the security library. Only a
// signature that the library checked counts as verified.
// REQUIRES: security.
SignatureCheck channelVerify(ChannelStore *ctx, SecurityState *security,
                             const IndexNode *newTree);

// The gate between fetching and installing (events 500 to 504, 1042, 1045,
// 1046, each with channelPath). Without a security library a signed
// version is announced, and passes unless the answer stops it. 0: install;
// -1: the update is abandoned.
int signatureGate(ChannelStore *ctx, SecurityState *security, const IndexNode *newTree);

}  // namespace vz

#endif
