#pragma once

#include <cstdint>

// Equal as a design input (NaN equals NaN here).
inline bool SameDesignValue(double a, double b)
{
    return a == b || (a != a && b != b);
}

// Cut frequencies and slope of a band-limiting filter pair (a high-pass low cut and a
// low-pass high cut, or the two crossovers of a band split) as designed.
struct FilterSetting {
    double lowCutHz = 0.0;
    double highCutHz = 0.0;
    int32_t slope = 0; // SlopeIndex

    bool SameAs(const FilterSetting& other) const
    {
        return SameDesignValue(lowCutHz, other.lowCutHz) && SameDesignValue(highCutHz, other.highCutHz) &&
               slope == other.slope;
    }
};

// Moves a running filter to a new setting without a burst. Redesigned in place, a section
// keeps a state that belongs to its old coefficients; after a large jump (a cut from a few
// kHz to 1 Hz, a slope from 24 to 192 dB/oct) that state rings tens of dB above the signal for
// seconds. So a new setting starts on filters of its own, from rest, while the old ones run
// on and stay heard; once the new ones' own start has settled, the output fades from the old
// to the new, and the old are dropped. A cut whose frequency and slope stay keeps its state in
// the new filters (restarted, a low cut would ring slowly). A setting that arrives during a
// move waits for its end (the latest one wins), so a change every block moves the filter
// step by step, each step a fade between two filters that are both stable.
//
// The record only counts; its owner holds the two sets of filters: the incoming ones (the
// only ones when no move runs) and the outgoing ones.
struct FilterMove {
    // The incoming filters run unheard this long, so that the ringing of their own start
    // is mostly gone when they are heard (the slowest section of a 192 dB/oct design at
    // 100 Hz decays by e in 16 ms).
    static constexpr double kSettleMs = 30.0;
    // Then a linear fade from the outgoing to the incoming filters.
    static constexpr double kFadeMs = 15.0;

    // What the owner does with a new setting (Take).
    enum class Step {
        None,    // nothing: the same setting, or one that waits for the move to end
        Design,  // the filters have not run yet: design them in place
        Start,   // copy the incoming filters to the outgoing ones, then prepare the incoming
                 // ones (below)
        Restart, // the incoming filters have not run yet: copy the outgoing ones back to
                 // them, then prepare them (below)
    };
    // Preparing the incoming filters: reset those of a cut that Keeps...Cut denies, then
    // design all with `incoming`.

    FilterSetting incoming;  // setting of the filters that run alone when no move runs
    FilterSetting outgoing;  // during a move: setting of the old filters
    FilterSetting waiting;   // valid while `pending`: the setting for after the move
    int32_t outgoingSlope = 0; // slope the outgoing filters run with
    int32_t ranSlope = 0;      // slope the incoming filters ran with last
    int settleSamples = 0;
    int fadeSamples = 1;
    int position = -1;       // samples run since the move began; -1 when none runs
    bool ran = false;        // whether the filters have run since Init
    bool designed = false;   // whether `incoming` was designed since Init
    bool pending = false;

    // For a processing rate and filters at rest; no move.
    void Init(double sampleRate)
    {
        settleSamples = Samples(kSettleMs, sampleRate);
        fadeSamples = Samples(kFadeMs, sampleRate);
        if (fadeSamples < 1)
            fadeSamples = 1;
        position = -1;
        ran = false;
        designed = false;
        pending = false;
    }

    bool Moving() const { return position >= 0; }

    // After a piece run without a move, with the slope it ran with.
    void Ran(int32_t slope)
    {
        ranSlope = slope;
        ran = true;
    }

    // Takes a new setting and says what to do with the filters; `incoming` (and, on Start,
    // `outgoingSlope`) already hold the result.
    Step Take(const FilterSetting& setting)
    {
        if (!ran) {
            // Filters at rest have no state to ring with: designed in place, as the first
            // setting is. The setting they already have needs no design (a push for another
            // parameter, automation, while the filters are off).
            if (designed && setting.SameAs(incoming))
                return Step::None;
            incoming = setting;
            ranSlope = setting.slope;
            designed = true;
            return Step::Design;
        }
        if (Moving()) {
            if (setting.SameAs(incoming)) {
                pending = false;
                return Step::None;
            }
            if (position == 0) {
                // Nothing has run through the incoming filters yet (nor waits).
                incoming = setting;
                return Step::Restart;
            }
            pending = true;
            waiting = setting;
            return Step::None;
        }
        if (setting.SameAs(incoming))
            return Step::None;
        Begin(setting);
        return Step::Start;
    }

    // Whether the incoming filters of the low (high) cut go on from the outgoing ones'
    // state: the same frequency, and the same slope designed and run.
    bool KeepsLowCut() const { return SameSlope() && SameDesignValue(outgoing.lowCutHz, incoming.lowCutHz); }
    bool KeepsHighCut() const { return SameSlope() && SameDesignValue(outgoing.highCutHz, incoming.highCutHz); }

    // Weight of the incoming filters' output at sample i of the next piece (the outgoing
    // ones get 1 minus it).
    double IncomingWeight(int i) const
    {
        const int k = position + i - settleSamples;
        if (k < 0)
            return 0.0;
        if (k >= fadeSamples)
            return 1.0;
        return static_cast<double>(k + 1) / static_cast<double>(fadeSamples);
    }

    // After a piece of n samples. True when the move has ended; then, with a setting
    // waiting, the next move has begun (the owner does as for Step::Start).
    bool Advance(int n)
    {
        ranSlope = incoming.slope;
        position += n;
        if (position < settleSamples + fadeSamples)
            return false;
        position = -1;
        if (pending) {
            pending = false;
            Begin(waiting);
        }
        return true;
    }

private:
    bool SameSlope() const { return outgoing.slope == incoming.slope && outgoingSlope == incoming.slope; }

    void Begin(const FilterSetting& setting)
    {
        outgoing = incoming;
        outgoingSlope = ranSlope;
        incoming = setting;
        position = 0;
        pending = false;
    }

    static int Samples(double ms, double rate)
    {
        const double samples = ms / 1000.0 * rate;
        if (!(samples > 0.0))
            return 0;
        return samples < 1e9 ? static_cast<int>(samples) : 1000000000;
    }
};
