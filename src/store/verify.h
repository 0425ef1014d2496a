// Verifying the index against the files on disk.
#ifndef VEZURU_STORE_VERIFY_H
#define VEZURU_STORE_VERIFY_H

namespace vz {

struct ChannelStore;
// Checks every entry of the index (loaded when not yet) against its file.
// VERIFY_CHECK reports the differences; VERIFY_DROP drops the entries that
// differ and VERIFY_ACCEPT takes what is on disk, then saves the index (any
// other mode checks only, and saves). 0 when nothing differs (or the save
// succeeded), else the walk's result or -1; a failed walk leaves the index
// as it was.
int verifyIndex(ChannelStore *ctx, int mode);

}  // namespace vz

#endif
