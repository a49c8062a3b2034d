#pragma once

#include <cstddef>

// A failure point for the memory the signal path makes off the audio thread (delay rings,
// level windows, resamplers), so that tests can see what a set-up does when that memory
// cannot be had. Off unless a test sets a limit; one relaxed load per allocation, never on the
// audio path.
namespace memory_limit {

enum class Site { DelayRing, LevelWindow, Resampler, Count };

// Allocations at a site above `bytes` are refused from now on (SIZE_MAX: none).
void RefuseAbove(Site site, std::size_t bytes);
// Every site's limit back to none.
void Lift();
// False when an allocation of `bytes` at `site` is to be refused.
bool Allows(Site site, std::size_t bytes);

} // namespace memory_limit
