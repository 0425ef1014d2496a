// Printing the index, for diagnostics.
#include "interface/export_guard.h"
#include "protocol/update_context.h"
#include "store/index_file.h"

extern "C" void vlmPrintIndex(UpdateContext *ctx) {
  vz::guarded([&] {
    if (ctx != nullptr) vz::indexPrint(ctx);
  });
}
