#include "dsp/delay_line.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <new>
#include <numbers>

DelayLine::~DelayLine() { delete[] allocation; }

bool DelayLine::Grow(int capacitySamples) {
    if (ring == nullptr || capacitySamples <= capacity) {
        return ring != nullptr || Init(capacitySamples, smoothingLength);
    }
    const int slots = std::min(capacitySamples, INT_MAX - 3);
    double* fresh = new (std::nothrow) double[static_cast<size_t>(slots) + 3]();
    if (fresh == nullptr) {
        return false;
    }
    // Oldest first, so that the newest sample sits right before the new write index; the
    // slots before the old history stay 0.
    double* freshRing = fresh + 1;
    const int older = capacity - writeIndex; // writeIndex .. capacity-1 are the oldest
    std::copy(ring + writeIndex, ring + capacity, freshRing + (slots - capacity));
    std::copy(ring, ring + writeIndex, freshRing + (slots - capacity) + older);
    delete[] allocation;
    allocation = fresh;
    ring = freshRing;
    capacity = slots;
    maxDelay = slots;
    writeIndex = 0;
    ring[capacity] = ring[0];
    return true;
}

// Both taps back to the first write position at full gain on tap B, no crossfade running.
void DelayLine::ResetTaps() {
    writeIndex = 0;
    counter = 0;
    gainA = 0.0;
    gainB = 1.0;
    stepA = 0.0;
    stepB = 0.0;
    delayA = 0;
    delayB = 0;
    period = 0;
    tapToggle = 1;
    smoothedDelay = 0.0;
}

void DelayLine::Restart(double value) {
    if (ring == nullptr) {
        return;
    }
    std::fill(allocation, allocation + capacity + 3, value);
    ResetTaps();
}

bool DelayLine::Init(int capacitySamples, int n) {
    const int slots = std::clamp(capacitySamples, 1, INT_MAX - 3);
    double* fresh = new (std::nothrow) double[static_cast<size_t>(slots) + 3]();
    if (fresh == nullptr) {
        return false;
    }
    delete[] allocation;
    allocation = fresh;
    ring = allocation + 1;
    capacity = slots;
    maxDelay = slots;
    smoothingLength = std::max(n, 0);
    ResetTaps();
    smoothCoef = std::exp(-2.0 * std::numbers::pi / smoothingLength);
    smoothComplement = 1.0 - smoothCoef;
    target = std::clamp(target, 0, maxDelay);
    return true;
}
