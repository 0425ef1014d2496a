#include "certificate.h"

#include <map>
#include <mutex>
#include <thread>

#include "backend.h"

namespace zuzodoz {

Certificate::~Certificate() {
  if (native != nullptr) securityBackend().freeCertificate(native);
}

namespace {

// Enough for every signer and server chain that a process meets; a store
// that filled up with fuzzed or hostile certificates drops the oldest.
constexpr std::size_t kStoreCapacity = 1024;
// Threads that offered a chain and never asked for a verdict (their check
// failed in between, or they ended) leave it behind; past this many, the
// others' are dropped.
constexpr std::size_t kMaxOfferedChains = 64;

struct Entry {
  CertificateRef certificate;
  std::uint64_t lastUse;
};

struct Store {
  // The backend starts first, so that it is stopped after the store has
  // released its certificates (exit handlers run in reverse order).
  Store() { securityBackend().initialize(); }

  std::mutex lock;
  std::uint64_t nextId = 1;
  std::uint64_t useClock = 0;
  std::map<std::uint64_t, Entry> byId;
  std::map<std::string, std::uint64_t> byBytes;
  std::map<std::thread::id, std::vector<CertificateRef>> offeredChains;
};

Store &store() {
  static Store instance;
  return instance;
}

void evictOldest(Store &s) {
  auto oldest = s.byId.begin();
  for (auto it = s.byId.begin(); it != s.byId.end(); ++it) {
    if (it->second.lastUse < oldest->second.lastUse) oldest = it;
  }
  s.byBytes.erase(oldest->second.certificate->der);
  s.byId.erase(oldest);
}

void bindRecord(CertRecord *record, std::uint64_t id) {
  *record = CertRecord{};
  record->words[0] = kCertRecordMagic;
  record->words[kCertRecordIdLow] = static_cast<std::uint32_t>(id);
  record->words[kCertRecordIdHigh] = static_cast<std::uint32_t>(id >> 32);
}

CertificateRef findLocked(Store &s, std::uint64_t id) {
  auto it = s.byId.find(id);
  if (it == s.byId.end()) return nullptr;
  it->second.lastUse = ++s.useClock;
  return it->second.certificate;
}

// Binds record to the entry of bytes when there is one.
bool bindKnown(Store &s, const std::string &bytes, CertRecord *record) {
  auto known = s.byBytes.find(bytes);
  if (known == s.byBytes.end()) return false;
  findLocked(s, known->second);
  bindRecord(record, known->second);
  return true;
}

}  // namespace

int storeDecode(CertRecord *record, const unsigned char *der, std::size_t length) {
  Store &s = store();
  std::string bytes(reinterpret_cast<const char *>(der), length);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (bindKnown(s, bytes, record)) return 0;
  }
  // Parsed outside the lock; two threads decoding the same new bytes both
  // parse, and the second finds the first's entry.
  auto parsed = std::make_shared<Certificate>();
  if (!securityBackend().parseCertificate(der, length, parsed.get())) return -1;
  parsed->der = bytes;
  std::lock_guard<std::mutex> guard(s.lock);
  if (bindKnown(s, bytes, record)) return 0;
  if (s.byId.size() >= kStoreCapacity) evictOldest(s);
  parsed->id = s.nextId++;
  s.byId[parsed->id] = Entry{parsed, ++s.useClock};
  s.byBytes[bytes] = parsed->id;
  bindRecord(record, parsed->id);
  return 0;
}

CertificateRef storeFindId(std::uint64_t id) {
  Store &s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return findLocked(s, id);
}

CertificateRef storeFind(const CertRecord *record) {
  if (record == nullptr || record->words[0] != kCertRecordMagic) return nullptr;
  return storeFindId(static_cast<std::uint64_t>(record->words[kCertRecordIdLow]) |
                     static_cast<std::uint64_t>(record->words[kCertRecordIdHigh]) << 32);
}

void storeOfferChain(std::vector<CertificateRef> chain) {
  Store &s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.offeredChains.size() >= kMaxOfferedChains) s.offeredChains.clear();
  s.offeredChains[std::this_thread::get_id()] = std::move(chain);
}

std::vector<CertificateRef> storeTakeChain() {
  Store &s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.offeredChains.find(std::this_thread::get_id());
  if (it == s.offeredChains.end()) return {};
  std::vector<CertificateRef> chain = std::move(it->second);
  s.offeredChains.erase(it);
  return chain;
}

void storeClear() {
  Store &s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.byId.clear();
  s.byBytes.clear();
  s.offeredChains.clear();
}

}  // namespace zuzodoz
