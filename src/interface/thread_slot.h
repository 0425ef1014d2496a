// The process-wide thread slot through which a cancel reaches a run's
// waits on the network.
#ifndef VEZURU_INTERFACE_THREAD_SLOT_H
#define VEZURU_INTERFACE_THREAD_SLOT_H

namespace vz {

// The process-wide thread-slot index, valid once ensureThreadSlot succeeded.
bool ensureThreadSlot();
unsigned threadSlotIndex();

}  // namespace vz

#endif
