#pragma once

#include <algorithm>

namespace delay_line_detail {

inline double Clamp01(double g) { return g < 0.0 ? 0.0 : (g > 1.0 ? 1.0 : g); }

// The ring slot `delay` samples (0..capacity) before the slot writeIndex.
inline int SlotBehind(int writeIndex, int delay, int capacity) {
    const int slot = writeIndex - delay;
    return slot < 0 ? slot + capacity : slot;
}

// The delay a glide at s reads for the target t: within a sample of the target, the target;
// never below one sample.
inline int GlidedDelay(double s, int t) {
    int d = static_cast<int>(s);
    if (d - t <= 1 && t - d <= 1) {
        d = t;
    }
    return d == 0 ? 1 : d;
}

// What the two taps read at slots a and b. Taps at the same delay read the same sample: it is
// taken whole, since the two gains add up to 1 only to within rounding.
inline double ReadTwoTaps(const double* ring, int a, int b, bool sameDelay, double gainA, double gainB) {
    return sameDelay ? ring[a] : ring[a] * gainA + ring[b] * gainB;
}

// k steps of a crossfade's two gains, each clamped to 0..1 (g = clamp(g + step)), with the bits
// of that plain loop, however long the run.
void StepGains(double& a, double& b, double stepA, double stepB, int k);

} // namespace delay_line_detail

// Memory for a delay line's ring, made off the audio thread for DelayLine::GrowWith: slots
// plus the three spare slots, zeroed. Frees what it holds.
struct DelayRing {
    double* allocation = nullptr;
    int slots = 0;

    DelayRing() = default;
    ~DelayRing() { delete[] allocation; }
    DelayRing(const DelayRing&) = delete;
    DelayRing& operator=(const DelayRing&) = delete;

    // A ring of capacitySamples slots (at most INT_MAX - 3); false when memory runs out.
    bool Allocate(int capacitySamples);
};

// Delays a signal by a whole number of samples that may change while audio runs. The
// owner sets `target`; the actual delay glides there along a one-pole curve, and the ring
// is read through two taps that take turns: at every tap change the idle tap takes the
// current delay and the two crossfade linearly, so a changing delay never clicks.
// All allocation is in Init; Process is allocation-free.
struct DelayLine {
    double* ring = nullptr;       // first ring slot, inside the allocation
    double* allocation = nullptr; // capacity + 3: a spare slot, the ring, two spare slots (owned)
    int capacity = 0;             // ring slots; also the largest delay
    int writeIndex = 0;           // slot the next input goes to
    int maxDelay = 0;             // equal to capacity; owners limit their targets to it
    int smoothingLength = 0;      // n: glide length and longest crossfade, samples
    int tapToggle = 1;            // which tap took the last delay
    int counter = 0;              // samples since the last tap change
    double gainA = 0.0, gainB = 1.0; // tap gains (behind while ProcessBlock owes steps; Process pays them)
    double stepA = 0.0, stepB = 0.0; // per-sample gain changes of the running crossfade
    int delayA = 0, delayB = 0;   // tap delays
    int period = 0;               // samples from one tap change to the next
    int target = 0;               // delay the line moves to, set by the owner
    double smoothCoef = 0.0;      // exp(-2 pi / n)
    double smoothComplement = 1.0; // 1 - smoothCoef
    double smoothedDelay = 0.0;   // gliding delay, samples
    // False from Init until the line first runs: it then starts at its target, as a line that
    // had been running on silence, so that its output is the input delayed by the target from
    // the first sample on (the glide is for a target that changes while audio runs).
    bool started = false;

    DelayLine() = default;
    ~DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Empties the line for a capacity (at least 1) and a smoothing length n (at least 0)
    // and resets every field but `target`, which is only brought into 0..capacity. The
    // first run then starts at the target then set (see `started`).
    // Returns false (line unchanged) when memory runs out. Not for the audio thread.
    bool Init(int capacitySamples, int n);

    // Enlarges the ring to capacitySamples slots, keeping the stored history, the taps and the
    // glide: the output goes on exactly as before. Slots older than the old ring read 0. Does
    // nothing for a capacity not above the current one; returns false (line unchanged) when
    // memory runs out. Not for the audio thread.
    bool Grow(int capacitySamples);
    // Grow with memory made beforehand: the line takes the ring of `memory` when it is larger
    // than its own and leaves its old ring there, for the owner to free off the audio thread.
    // Allocation-free (it copies the history). Returns false (line and memory unchanged) when
    // the line has no ring yet or the memory is not larger.
    bool GrowWith(DelayRing& memory);

    // Takes the state and the contents of `other`, a line of the same capacity: for a line that
    // ran beside it on the same input and must now go on by itself. Returns false (line
    // unchanged) when the capacities differ. Allocation-free: for the audio thread, at the
    // cost of copying the ring.
    bool CopyFrom(const DelayLine& other);

    // Starts over as after Init, without allocating, with every slot holding `value`: for a
    // line that stopped and must not replay what it held when it starts again. Audio runs on
    // around it, so its delay glides up from one sample. Given the last
    // sample its input saw, the line's first outputs continue from it without a jump. The
    // slots are filled as reads come near them, block by block (see FillAhead): a delay that
    // glides up from nothing reads only a part of a long ring before writing all of it.
    void Restart(double value);

    // The glide has come down to the shortest delay (one sample) with the target at 0: the
    // owner may stop running the line without a jump.
    bool AtShortestDelay() const {
        return target == 0 && smoothedDelay < 2.0 && delayA <= 1 && delayB <= 1;
    }

    // target = wanted delay limited to 0..maxDelay.
    void SetTarget(int delaySamples) {
        target = delaySamples < 0 ? 0 : (delaySamples > maxDelay ? maxDelay : delaySamples);
    }

    // Returns the delayed sample, then stores x. Returns 0 before the first Init.
    double Process(double x) {
        if (ring == nullptr) {
            return 0.0;
        }
        if (!started) {
            StartAtTarget();
        }
        if (unfilledEnd != 0) {
            FillAhead(1);
        }
        if (pendingGainSteps != 0) {
            ApplyPendingGainSteps();
        }
        // The owner writes target directly; keep it inside the ring.
        const int t = target < 0 ? 0 : (target > maxDelay ? maxDelay : target);
        smoothedDelay = t * smoothComplement + smoothCoef * smoothedDelay;
        const double y = ReadTaps(delay_line_detail::GlidedDelay(smoothedDelay, t));
        ring[writeIndex] = x;
        ring[capacity] = ring[0]; // a read of the slot after any ring slot never wraps
        if (++writeIndex == capacity) {
            writeIndex = 0;
        }
        return y;
    }

    // Process over n samples; `out` may be `in` (but not overlap it otherwise), and may be null when only the state
    // must go on (the output is not used). Same results and state as n calls of Process, but
    // once the delay has settled on its target (both taps on it and the glide within half a
    // sample of it) the ring is read like a plain delay: the glide is stepped only until it
    // stops changing, the crossfade gains only at tap changes.
    void ProcessBlock(const double* in, double* out, int n);
    // ProcessBlock(io, io, n) for an owner that only reads the output: returns where the n
    // delayed samples are. A settled line whose block lies in its ring in one run hands out the
    // ring itself (valid until the line runs again) and leaves `io` as it was, which saves
    // copying the block out; otherwise they are in `io`.
    const double* ProcessBlockInPlace(double* io, int n);
    // ProcessBlock up to the first sample after which the line is at its shortest delay
    // (AtShortestDelay): returns how many samples ran, n when it did not get there. For an
    // owner that stops a draining line there.
    int ProcessUntilShortest(const double* in, double* out, int n);
    // Whether `other` glides alike: a tap change is being crossfaded (the taps are apart, which
    // a settled line's never are) and everything but what the rings hold is the same, so that
    // one schedule can step both (ProcessPair). The settled case, that of most blocks, is told
    // without a call; the end of a glide, with both taps on the target, runs line by line.
    bool GlidesAlike(const DelayLine& other) const { return delayA != delayB && SameStateAs(other); }
    // For two lines that glide alike (say, the left and right of a pair): ProcessBlock on each
    // (kUntilShortest false) or ProcessUntilShortest on each (true), with the glide's schedule
    // stepped once for both. Same results; returns how many samples ran.
    template <bool kUntilShortest>
    static int ProcessPair(DelayLine& a, DelayLine& b, const double* inA, double* outA, const double* inB,
                           double* outB, int n);
    // Where the inputs of a next block of n go when ProcessBlockInPlace would hand out the ring
    // for it: an owner may make the block right there and pass that span as `io`, which saves
    // copying it in too. Null when the block takes another road. Valid until the line changes.
    double* InputSpan(int n);

    // Two-tap read at delay d (1..capacity): a tap change every `period` samples, then a
    // linear crossfade over min(n, d) samples. A delay equal to capacity reads the oldest
    // sample, the one about to be overwritten.
    double ReadTaps(int d) {
        if (counter == 0) {
            if (d < 0) {
                d = 0;
            } else if (d > capacity) {
                d = capacity;
            }
            ChangeTaps(d);
        }
        if (++counter >= period) {
            counter = 0;
        }
        const int indexA = delay_line_detail::SlotBehind(writeIndex, delayA, capacity);
        const int indexB = delay_line_detail::SlotBehind(writeIndex, delayB, capacity);
        const double y = delay_line_detail::ReadTwoTaps(ring, indexA, indexB, delayA == delayB, gainA, gainB);
        gainA = delay_line_detail::Clamp01(gainA + stepA);
        gainB = delay_line_detail::Clamp01(gainB + stepB);
        return y;
    }

private:
    // The first run after Init: the glide and both taps at the target, no crossfade pending.
    void StartAtTarget();
    // A tap change: the idle tap takes delay d (0..capacity) and fades in over min(n, d)
    // samples, at least one, while the other fades out; the next change is d samples on.
    void ChangeTaps(int d) {
        wholeRun = false; // a run that does not start on the settled road is paid as it runs
        payAsItRuns = true;
        tapToggle = 1 - tapToggle;
        period = d;
        const double step = 1.0 / std::max(1, std::min(smoothingLength, d));
        if (tapToggle == 0) {
            delayA = d;
            stepA = step;
            stepB = -step;
        } else {
            delayB = d;
            stepB = step;
            stepA = -step;
        }
    }
    // While settled, the crossfade gains are stepped lazily: `pendingGainSteps` steps are owed
    // to gainA/gainB since the last tap change, paid at the next change or when the line
    // leaves the settled road. A settled line's runs from one change to the next repeat, so
    // the last two runs are remembered and a repeated one is taken from them. A long run that
    // is not among them is paid block by block instead (`payAsItRuns`), so that no one block
    // pays a whole run (19,200 steps at 8x with 50 ms), and remembered at its end.
    struct GainRun {
        double fromA = -1.0, fromB = -1.0, stepA = 0.0, stepB = 0.0; // -1: empty
        int steps = 0;
        double toA = 0.0, toB = 0.0;
    };
    // After a Restart: slots writeIndex .. unfilledEnd-1 still hold what the line held before
    // and no read reaches them yet (0: every slot holds the value or what was written since).
    int unfilledEnd = 0;
    double restartValue = 0.0;
    // Before n samples: fills the unfilled slots their reads can reach with restartValue.
    void FillAhead(int n);
    void FillAll();
    int pendingGainSteps = 0;
    GainRun gainRuns[2];
    int nextGainRun = 0;
    static constexpr int kLongRun = 4096; // steps; runs up to this long are always paid at their end
    bool payAsItRuns = false;
    bool wholeRun = false;            // the run began at a tap change on the settled road, from:
    double runFromA = 0.0, runFromB = 0.0;
    void ApplyPendingGainSteps();
    void StepGains(int k) { delay_line_detail::StepGains(gainA, gainB, stepA, stepB, k); }
    GainRun& NextGainRun();
    void ResetTaps();
    // Process over up to n samples with the line's state in locals (a store into the ring could
    // otherwise change any of it, as far as the compiler knows), stopping after the first
    // sample at which the line has settled (kUntilShortest false: see SettledDelay) or is at
    // its shortest delay (true). Returns how many samples ran. Same results as Process.
    template <bool kUntilShortest>
    int Glide(const double* in, double* out, int n);
    // Glide for kLanes lines that glide alike, each with its own input and output.
    template <bool kUntilShortest, int kLanes>
    static int GlideLanes(DelayLine* const* lines, const double* const* in, double* const* out, int n);
    // Everything but what the rings hold is the same (and both have rings).
    bool SameStateAs(const DelayLine& other) const;
    // A settled line's taps over n samples at delay d (see ProcessSettled).
    void StepSettledTaps(int n, int d);
    // The settled road's usual block, without its general bookkeeping: the glide at rest on
    // the target, both taps on it, and the block fitting
    // before the ring's end beside the delay. Then the block is written and the slot its
    // delayed output starts at returned; otherwise -1, and nothing changed.
    int WriteQuietBlock(const double* in, int n);
    // The slot WriteQuietBlock would return, or -1, changing nothing.
    int QuietReadSlot(int n) const;
    // What InputSpan found, for the block made in its span: the slot, for a block of spanFrames
    // at the target then (0 frames: no span out). The line has not run since if the block comes
    // back at the write index.
    int spanFrames = 0;
    int spanSlot = 0;
    int spanTarget = 0;
    // The delay a settled line reads at, or 0 while it is not settled (see ProcessBlock).
    int SettledDelay() const;
    void ProcessSettled(const double* in, double* out, int n, int d);
    // n ring slots from `from` on (wrapping) into out; n inputs into the ring at writeIndex.
    void ReadRing(int from, double* out, int n) const;
    void WriteRing(const double* in, int n);
};

// Which lines of a set hold the same: a line that has had the same input as a lower one since
// both last started holds the same state, so only that one runs and is read in its place. A
// line takes a copy of it (and runs by itself) when its input first differs or when it stops
// running. Only lines of at most kShareableSlots are shared, so that such a copy never holds
// a block up for long.
struct DelayLineSharing {
    static constexpr int kMaxLines = 16;
    static constexpr int kShareableSlots = 1 << 15;
    int sharedWith[kMaxLines] = {}; // the line line k holds the same as (k: its own)

    // Every line that holds the same as a lower one shares it: for lines that have just
    // started, or restarted holding only their last input (lastInputs, one per line).
    void ShareAlike(const DelayLine* lines, int count, const double* lastInputs);
    // Line k takes its shared line's state and runs by itself from here.
    void Separate(DelayLine* lines, int k);
    void SeparateAll(DelayLine* lines, int count);
    // Before a piece: the lines whose input (pointer) differs from their shared line's, or that
    // do not run (runs[k] false), go by themselves, together with the lines that leave the
    // same line for the same input. Run only the lines with sharedWith[k] == k afterwards.
    // Returns whether any line parted.
    bool Part(DelayLine* lines, int count, const double* const* inputs, const bool* runs);
    bool Shared(int k) const { return sharedWith[k] != k; }
};
