/*
 * Drops one sender, skipping moved-from taps; the last one wakes the writer.
 */
#include "voice_manager/stem_tap.h"

namespace quiravo::voice_manager {

void StemTap::drop_sender() noexcept {
  if (state_ && state_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) state_->wake.post();
}

}  // namespace quiravo::voice_manager
