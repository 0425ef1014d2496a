// The raw-deflate inflater behind the vlm_inflate* exports and the reply
// reader's compressed sections. zlib does the work; this record adds the
// input window (base, offset, remaining) that callers hand in and read back.
#ifndef VEZURU_IO_INFLATE_H
#define VEZURU_IO_INFLATE_H

#include <zlib.h>

#include <cstdint>

#include "vezuru.h"

// Made by vlm_inflateInit, freed by vlm_inflateTerm; one owner at a time.
struct InflateContext {
  // The caller's block of compressed input (not owned); a static empty block
  // until input is given.
  const unsigned char *inputBase;
  std::int32_t inputOffset;     // next compressed byte in inputBase
  std::int32_t inputRemaining;  // given and not yet consumed
  int finished;                 // the deflate stream has ended
  z_stream stream;              // raw deflate: no header, no trailer
};

namespace vz {

// The vlm_inflate* exports of vezuru.h without their guard, with the same
// contracts (null contexts included): inflaterNew is vlm_inflateInit,
// inflaterFree vlm_inflateTerm, inflaterRun vlm_inflate; the others keep the
// export's name after "inflate".
InflateContext *inflaterNew(void);
void inflaterFree(InflateContext *ctx);
int inflaterRun(InflateContext *ctx, void *out, int offset, int length);
int inflaterTotalIn(InflateContext *ctx);
int inflaterTotalOut(InflateContext *ctx);
int inflaterRemaining(InflateContext *ctx);
int inflaterNeedsInput(InflateContext *ctx);
void inflaterSetInput(InflateContext *ctx, const void *input, int offset, int length);
int inflaterReset(InflateContext *ctx);
int inflaterFinished(InflateContext *ctx);

}  // namespace vz

#endif
