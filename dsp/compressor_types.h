#pragma once

#include <cstdint>

// Enumerations of the compressor core. The values are those of the host parameters and
// of the saved state, so they must never be renumbered. The core stores them as int.

// Level detection ("Detection Mode").
enum class DetectionMode : int32_t {
    Peak = 0,   // "Peak": larger magnitude of the two channels
    Rms = 1,    // "RMS": root of the sum-of-squares window
    Bs1770 = 2, // "BS.1770": root of the K-weighted window, loudness-scaled
};

// Compressor type ("Comp Type"); the engine turns it into an envelope mode and the
// peak-hold switch.
enum class CompType : int32_t {
    Classic = 0, // "Classic": AttackHoldRelease, no peak hold
    Clean = 1,   // "Clean": TwoStageRelease, with peak hold
};

// Ballistics of the detector envelope.
enum class EnvelopeMode : int32_t {
    AttackHoldRelease = 1, // envelope attacks, holds, releases; gain not smoothed
    TwoStageRelease = 4,   // envelope rises at once, falls through two fast stages; gain smoothed
};

// The envelope mode of a compressor type; Clean also holds peaks.
inline EnvelopeMode EnvelopeModeOf(int compType)
{
    return compType == static_cast<int>(CompType::Classic) ? EnvelopeMode::AttackHoldRelease
                                                           : EnvelopeMode::TwoStageRelease;
}
inline int PeakHoldOf(int compType) { return compType == static_cast<int>(CompType::Classic) ? 0 : 1; }

// Shape of the static gain curve ("GainStage Mode").
enum class GainStageMode : int32_t {
    Modern = 0,       // "Modern": log-domain curve
    Vintage = 1,      // "Vintage": linear-domain curve, dither on the inputs
    VintageClean = 2, // "Vintage Clean": linear-domain curve, no dither
};

// Hold phase of the AttackHoldRelease envelope.
enum class HoldState : int32_t {
    Idle = 0,      // envelope rising or level at the envelope
    Holding = 1,   // level below the envelope, envelope held
    Releasing = 2, // hold time over, envelope released
};
