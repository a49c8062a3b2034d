#include "dsp/memory_limit.h"

#include <atomic>
#include <cstdint>

namespace memory_limit {

namespace {
std::atomic<std::size_t> gLimits[static_cast<int>(Site::Count)] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
} // namespace

void RefuseAbove(Site site, std::size_t bytes) { gLimits[static_cast<int>(site)].store(bytes, std::memory_order_relaxed); }

void Lift() {
  for (auto& limit : gLimits) limit.store(SIZE_MAX, std::memory_order_relaxed);
}

bool Allows(Site site, std::size_t bytes) { return bytes <= gLimits[static_cast<int>(site)].load(std::memory_order_relaxed); }

} // namespace memory_limit
