#include "dsp/delay_line.h"
#include "dsp/memory_limit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <utility>

DelayLine::~DelayLine() { delete[] allocation; }

bool DelayRing::Allocate(int capacitySamples) {
    const int n = std::clamp(capacitySamples, 1, INT_MAX - 3);
    const size_t count = static_cast<size_t>(n) + 3;
    double* fresh = memory_limit::Allows(memory_limit::Site::DelayRing, count * sizeof(double))
                        ? new (std::nothrow) double[count]()
                        : nullptr;
    if (fresh == nullptr) {
        return false;
    }
    delete[] allocation;
    allocation = fresh;
    slots = n;
    return true;
}

bool DelayLine::Grow(int capacitySamples) {
    if (ring == nullptr || capacitySamples <= capacity) {
        return ring != nullptr || Init(capacitySamples, smoothingLength);
    }
    DelayRing memory;
    if (!memory.Allocate(std::min(capacitySamples, INT_MAX - 3))) {
        return false;
    }
    return GrowWith(memory); // the old ring leaves with `memory`
}

bool DelayLine::GrowWith(DelayRing& memory) {
    if (ring == nullptr || memory.allocation == nullptr || memory.slots <= capacity) {
        return false;
    }
    FillAll(); // the history moves
    spanFrames = 0;
    const int slots = memory.slots;
    double* fresh = memory.allocation;
    // Oldest first, so that the newest sample sits right before the new write index; the
    // slots before the old history stay 0.
    double* freshRing = fresh + 1;
    const int older = capacity - writeIndex; // writeIndex .. capacity-1 are the oldest
    std::copy(ring + writeIndex, ring + capacity, freshRing + (slots - capacity));
    std::copy(ring, ring + writeIndex, freshRing + (slots - capacity) + older);
    memory.allocation = allocation;
    memory.slots = capacity;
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
    pendingGainSteps = 0;
    payAsItRuns = false;
    wholeRun = false;
    unfilledEnd = 0;
    spanFrames = 0;
}

namespace {

// How many steps g can take before it could leave 0..1 (never negative): a stretch that long
// needs no clamps. The margin covers the rounding of as many additions.
int StepsInside(double g, double step) {
    if (step == 0.0) {
        return INT_MAX;
    }
    const double room = step > 0.0 ? 1.0 - g : g;
    const double steps = room / std::fabs(step) * (1.0 - 1e-6) - 1.0;
    return steps <= 0.0 ? 0 : static_cast<int>(std::min(steps, 1e9));
}

} // namespace

using delay_line_detail::Clamp01;
using delay_line_detail::GlidedDelay;
using delay_line_detail::ReadTwoTaps;
using delay_line_detail::SlotBehind;

void delay_line_detail::StepGains(double& gainA, double& gainB, double stepA, double stepB, int k) {
    // A gain at the bound its step pushes against (or with no step) stays where it is.
    auto stable = [](double g, double step) {
        return step == 0.0 || (g == 0.0 && step < 0.0) || (g == 1.0 && step > 0.0);
    };
    double a = gainA;
    double b = gainB;
    for (int i = 0; i < k;) {
        const bool aStays = stable(a, stepA);
        const bool bStays = stable(b, stepB);
        if (aStays && bStays) {
            break;
        }
        // Far from the bounds a clamp changes nothing: plain additions give the same bits,
        // at a third of the latency.
        const int inside = std::min(
            {k - i, aStays ? INT_MAX : StepsInside(a, stepA), bStays ? INT_MAX : StepsInside(b, stepB)});
        if (inside >= 16) {
            const double da = aStays ? 0.0 : stepA;
            const double db = bStays ? 0.0 : stepB;
            for (int j = 0; j < inside; ++j) {
                a += da;
                b += db;
            }
            i += inside;
        } else {
            a = Clamp01(a + stepA);
            b = Clamp01(b + stepB);
            ++i;
        }
    }
    gainA = a;
    gainB = b;
}

DelayLine::GainRun& DelayLine::NextGainRun() {
    GainRun& run = gainRuns[nextGainRun];
    nextGainRun = 1 - nextGainRun;
    return run;
}

void DelayLine::ApplyPendingGainSteps() {
    const int k = pendingGainSteps;
    pendingGainSteps = 0;
    for (const GainRun& run : gainRuns) {
        if (run.steps == k && run.fromA == gainA && run.fromB == gainB && run.stepA == stepA && run.stepB == stepB) {
            gainA = run.toA;
            gainB = run.toB;
            return;
        }
    }
    GainRun& run = NextGainRun();
    run = GainRun{gainA, gainB, stepA, stepB, k, 0.0, 0.0};
    StepGains(k);
    run.toA = gainA;
    run.toB = gainB;
}

bool DelayLine::CopyFrom(const DelayLine& other) {
    if (ring == nullptr || other.ring == nullptr || capacity != other.capacity) {
        return false;
    }
    if (&other == this) {
        return true;
    }
    std::copy(other.allocation, other.allocation + capacity + 3, allocation);
    spanFrames = 0;
    writeIndex = other.writeIndex;
    smoothingLength = other.smoothingLength;
    tapToggle = other.tapToggle;
    counter = other.counter;
    gainA = other.gainA;
    gainB = other.gainB;
    stepA = other.stepA;
    stepB = other.stepB;
    delayA = other.delayA;
    delayB = other.delayB;
    period = other.period;
    target = other.target;
    smoothCoef = other.smoothCoef;
    smoothComplement = other.smoothComplement;
    smoothedDelay = other.smoothedDelay;
    started = other.started;
    pendingGainSteps = other.pendingGainSteps;
    gainRuns[0] = other.gainRuns[0];
    gainRuns[1] = other.gainRuns[1];
    nextGainRun = other.nextGainRun;
    unfilledEnd = other.unfilledEnd;
    restartValue = other.restartValue;
    payAsItRuns = other.payAsItRuns;
    wholeRun = other.wholeRun;
    runFromA = other.runFromA;
    runFromB = other.runFromB;
    return true;
}

void DelayLine::Restart(double value) {
    if (ring == nullptr) {
        return;
    }
    ResetTaps();
    started = true; // glides: audio runs on around it
    restartValue = value;
    allocation[0] = value; // the spare slots
    std::fill(ring + capacity, ring + capacity + 2, value);
    unfilledEnd = capacity;
}

void DelayLine::FillAll() {
    if (unfilledEnd > writeIndex) {
        std::fill(ring + writeIndex, ring + unfilledEnd, restartValue);
    }
    unfilledEnd = 0;
}

void DelayLine::FillAhead(int n) {
    const int w = writeIndex;
    if (w >= unfilledEnd) {
        unfilledEnd = 0;
        return;
    }
    // The longest delay any read of the next n samples takes: a tap's, or one the glide reaches,
    // which moves towards the target by at most (target - now)(1 - coef^n) in n samples (it
    // snaps to the target from a sample away, and truncates).
    const int t = target < 0 ? 0 : (target > maxDelay ? maxDelay : target);
    double reach = smoothedDelay;
    if (t > reach) {
        reach += (t - reach) * (1.0 - std::pow(smoothCoef, static_cast<double>(n)));
    }
    const double margin = 2.0 + 1e-9 * reach; // beyond any rounding of the bound itself
    const int64_t farthest =
        std::max<int64_t>({delayA, delayB, static_cast<int64_t>(std::min(reach + margin, 4e9))});
    // Reads reach back to slot w + capacity - farthest (behind the write position, wrapped).
    const int64_t from = static_cast<int64_t>(w) + capacity - farthest;
    if (from <= w) {
        FillAll();
        return;
    }
    if (from < unfilledEnd) {
        std::fill(ring + from, ring + unfilledEnd, restartValue);
        unfilledEnd = static_cast<int>(from);
    }
    if (delayA == 0 || delayB == 0) {
        // A tap at no delay (as after a restart) reads each slot just before it is written.
        std::fill(ring + w, ring + std::min<int64_t>(static_cast<int64_t>(w) + n, unfilledEnd), restartValue);
    }
    // These n samples write the rest before any read comes to it (reads trail the writes).
    if (static_cast<int64_t>(w) + n >= unfilledEnd) {
        unfilledEnd = 0;
    }
}

void DelayLine::StartAtTarget() {
    started = true;
    if (ring == nullptr) {
        return;
    }
    // As a line whose glide has come to rest on the target: the next read changes taps to
    // it, both taps then reading the same slot. The ring holds silence.
    const int t = target < 0 ? 0 : (target > maxDelay ? maxDelay : target);
    const int d = t == 0 ? 1 : t;
    // The glide's resting point: where a step from it gives it again (within rounding of t).
    double s = t;
    for (int i = 0; i < 64; ++i) {
        const double next = t * smoothComplement + smoothCoef * s;
        if (next == s) {
            break;
        }
        s = next;
    }
    smoothedDelay = s;
    delayA = d;
    delayB = d;
    period = d;
    counter = 0;
}

bool DelayLine::Init(int capacitySamples, int n) {
    DelayRing memory;
    if (!memory.Allocate(capacitySamples)) {
        return false;
    }
    const int slots = memory.slots;
    std::swap(allocation, memory.allocation); // the old ring leaves with `memory`
    ring = allocation + 1;
    capacity = slots;
    maxDelay = slots;
    smoothingLength = std::max(n, 0);
    ResetTaps();
    started = false;
    smoothCoef = std::exp(-2.0 * std::numbers::pi / smoothingLength);
    smoothComplement = 1.0 - smoothCoef;
    target = std::clamp(target, 0, maxDelay);
    return true;
}

int DelayLine::SettledDelay() const {
    if (ring == nullptr) {
        return 0;
    }
    const int t = target < 0 ? 0 : (target > maxDelay ? maxDelay : target);
    // Within half a sample the glide only comes closer: every sample truncates to a delay
    // within one sample of the target, which Process snaps to the target.
    if (!(smoothedDelay >= t - 0.5 && smoothedDelay <= t + 0.5)) {
        return 0;
    }
    const int d = t == 0 ? 1 : t;
    return delayA == d && delayB == d && period == d ? d : 0;
}

void DelayLine::ProcessBlock(const double* in, double* out, int n) {
    if (!started) {
        StartAtTarget();
    }
    if (unfilledEnd != 0) {
        FillAhead(n);
    }
    if (out == nullptr && WriteQuietBlock(in, n) >= 0) {
        return;
    }
    if (ring == nullptr) {
        if (out != nullptr) {
            std::fill(out, out + std::max(n, 0), 0.0);
        }
        return;
    }
    for (int i = 0; i < n;) {
        const int d = SettledDelay();
        // In place, the settled road needs the block's writes clear of its reads.
        if (d != 0 && (out != in || (n - i) + d <= capacity)) {
            ProcessSettled(in + i, out != nullptr ? out + i : nullptr, n - i, d);
            return;
        }
        i += Glide<false>(in + i, out != nullptr ? out + i : nullptr, n - i);
    }
}

int DelayLine::ProcessUntilShortest(const double* in, double* out, int n) {
    if (ring == nullptr) {
        if (out != nullptr) {
            std::fill(out, out + std::max(n, 0), 0.0);
        }
        return std::max(n, 0);
    }
    if (!started) {
        StartAtTarget();
    }
    if (unfilledEnd != 0) {
        FillAhead(n);
    }
    // Draining glides every sample: nothing to gain from the settled road.
    return n > 0 ? Glide<true>(in, out, n) : 0;
}

template <bool kUntilShortest>
int DelayLine::Glide(const double* in, double* out, int n) {
    DelayLine* self = this;
    return GlideLanes<kUntilShortest, 1>(&self, &in, &out, n);
}

template <bool kUntilShortest, int kLanes>
int DelayLine::GlideLanes(DelayLine* const* lines, const double* const* in, double* const* out, int n) {
    for (int l = 0; l < kLanes; ++l) {
        if (lines[l]->pendingGainSteps != 0) {
            lines[l]->ApplyPendingGainSteps();
        }
    }
    // As Process, step for step; the lanes differ only in what their rings hold.
    const DelayLine& first = *lines[0];
    const int t = first.target < 0 ? 0 : (first.target > first.maxDelay ? first.maxDelay : first.target);
    const double glideTarget = t * first.smoothComplement;
    const double coef = first.smoothCoef;
    const int settled = t == 0 ? 1 : t;
    const int cap = first.capacity;
    const int fadeLength = first.smoothingLength;
    double* slots[kLanes];
    const double* src[kLanes];
    double* dst[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        slots[l] = lines[l]->ring;
        src[l] = in[l];
        dst[l] = out[l];
    }
    double s = first.smoothedDelay;
    double gA = first.gainA, gB = first.gainB, sA = first.stepA, sB = first.stepB;
    int dA = first.delayA, dB = first.delayB, taps = first.period, count = first.counter;
    int toggle = first.tapToggle, w = first.writeIndex;
    bool tapsChanged = false;
    int i = 0;
    while (i < n) {
        s = glideTarget + coef * s;
        if (count == 0) { // a tap change, as ChangeTaps, at the delay the glide has reached
            tapsChanged = true;
            const int d = std::min(GlidedDelay(s, t), cap);
            taps = d;
            // As ChangeTaps, written out here: through a shared helper this loop ran 5 % more
            // instructions.
            toggle = 1 - toggle;
            const double step = 1.0 / std::max(1, std::min(fadeLength, d));
            if (toggle == 0) {
                dA = d;
                sA = step;
                sB = -step;
            } else {
                dB = d;
                sB = step;
                sA = -step;
            }
        }
        if (++count >= taps) {
            count = 0;
        }
        const int a = SlotBehind(w, dA, cap);
        const int b = SlotBehind(w, dB, cap);
        for (int l = 0; l < kLanes; ++l) {
            double* const r = slots[l];
            const double x = src[l][i];
            const double y = ReadTwoTaps(r, a, b, dA == dB, gA, gB);
            r[w] = x;
            if (w == 0) {
                r[cap] = x; // the slot after the ring mirrors the first
            }
            if (dst[l] != nullptr) {
                dst[l][i] = y;
            }
        }
        gA = Clamp01(gA + sA);
        gB = Clamp01(gB + sB);
        if (++w == cap) {
            w = 0;
        }
        ++i;
        const bool stop = kUntilShortest ? t == 0 && s < 2.0 && dA <= 1 && dB <= 1
                                         : s >= t - 0.5 && s <= t + 0.5 && dA == settled && dB == settled &&
                                               taps == settled;
        if (stop) {
            break;
        }
    }
    for (int l = 0; l < kLanes; ++l) {
        DelayLine& line = *lines[l];
        line.smoothedDelay = s;
        line.gainA = gA;
        line.gainB = gB;
        line.stepA = sA;
        line.stepB = sB;
        line.delayA = dA;
        line.delayB = dB;
        line.period = taps;
        line.counter = count;
        line.tapToggle = toggle;
        line.writeIndex = w;
        if (tapsChanged) {
            line.wholeRun = false; // as ChangeTaps
            line.payAsItRuns = true;
        }
    }
    return i;
}

bool DelayLine::SameStateAs(const DelayLine& o) const {
    auto same = [](double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); };
    return ring != nullptr && o.ring != nullptr && capacity == o.capacity &&
           writeIndex == o.writeIndex && maxDelay == o.maxDelay && smoothingLength == o.smoothingLength &&
           tapToggle == o.tapToggle && counter == o.counter && delayA == o.delayA && delayB == o.delayB &&
           period == o.period && target == o.target && started == o.started &&
           pendingGainSteps == o.pendingGainSteps &&
           same(gainA, o.gainA) && same(gainB, o.gainB) && same(stepA, o.stepA) && same(stepB, o.stepB) &&
           same(smoothCoef, o.smoothCoef) && same(smoothComplement, o.smoothComplement) &&
           same(smoothedDelay, o.smoothedDelay);
}

template <bool kUntilShortest>
int DelayLine::ProcessPair(DelayLine& a, DelayLine& b, const double* inA, double* outA, const double* inB,
                           double* outB, int n) {
    DelayLine* const lines[2] = {&a, &b};
    for (DelayLine* line : lines) {
        if (!line->started) {
            line->StartAtTarget();
        }
        if (line->unfilledEnd != 0) {
            line->FillAhead(n);
        }
    }
    for (int i = 0; i < n;) {
        if (!kUntilShortest && a.SettledDelay() != 0) {
            // Settled: each line's own road from here (the lines part only in their rings).
            a.ProcessBlock(inA + i, outA != nullptr ? outA + i : nullptr, n - i);
            b.ProcessBlock(inB + i, outB != nullptr ? outB + i : nullptr, n - i);
            return n;
        }
        const double* const in[2] = {inA + i, inB + i};
        double* const out[2] = {outA != nullptr ? outA + i : nullptr, outB != nullptr ? outB + i : nullptr};
        const int ran = GlideLanes<kUntilShortest, 2>(lines, in, out, n - i);
        i += ran;
        if (kUntilShortest) {
            return i;
        }
    }
    return n;
}

template int DelayLine::ProcessPair<false>(DelayLine&, DelayLine&, const double*, double*, const double*, double*, int);
template int DelayLine::ProcessPair<true>(DelayLine&, DelayLine&, const double*, double*, const double*, double*, int);

void DelayLine::StepSettledTaps(int n, int d) {
    // Tap changes every `period` samples, each re-taking d; the gains' steps are owed until
    // the next change, or paid as they come while the run is not a remembered one.
    for (int done = 0; done < n;) {
        if (counter == 0) {
            if (payAsItRuns) {
                // The run's last steps, then the whole run is remembered (and no piece of it).
                StepGains(pendingGainSteps);
                pendingGainSteps = 0;
                if (wholeRun) {
                    NextGainRun() = GainRun{runFromA, runFromB, stepA, stepB, period, gainA, gainB};
                }
            } else if (pendingGainSteps != 0) {
                ApplyPendingGainSteps();
            }
            ChangeTaps(d);
            // A short run is cheap to pay at its end even when it is not a remembered one.
            payAsItRuns = period > kLongRun;
            wholeRun = payAsItRuns;
            runFromA = gainA;
            runFromB = gainB;
            for (const GainRun& run : gainRuns) {
                if (payAsItRuns && run.steps == period && run.fromA == gainA && run.fromB == gainB &&
                    run.stepA == stepA && run.stepB == stepB) {
                    payAsItRuns = false;
                }
            }
        }
        const int k = std::min(n - done, period - counter);
        pendingGainSteps += k;
        counter += k;
        if (counter >= period) {
            counter = 0;
        }
        done += k;
    }
    if (payAsItRuns) {
        StepGains(pendingGainSteps);
        pendingGainSteps = 0;
    }
}

[[gnu::always_inline]] inline int DelayLine::QuietReadSlot(int n) const {
    const int d = delayA;
    const int t = target == 0 ? 1 : target;
    if (t != d || delayB != d || period != d || n + d > capacity || n > capacity - writeIndex || n <= 0 ||
        ring == nullptr) {
        return -1;
    }
    // At rest: the next glide step gives the same value (it did, at the last block too).
    const double s = smoothedDelay;
    if (target * smoothComplement + smoothCoef * s != s || !(s >= target - 0.5 && s <= target + 0.5)) {
        return -1;
    }
    return SlotBehind(writeIndex, d, capacity);
}

int DelayLine::WriteQuietBlock(const double* in, int n) {
    const bool spanned = in == ring + writeIndex && n == spanFrames && target == spanTarget;
    spanFrames = 0;
    const int r = spanned ? spanSlot : QuietReadSlot(n);
    if (r < 0) {
        return -1;
    }
    if (counter != 0 && n < period - counter && !payAsItRuns) {
        // Most blocks: no tap change due.
        pendingGainSteps += n;
        counter += n;
    } else {
        StepSettledTaps(n, delayA);
    }
    if (in != ring + writeIndex) { // an owner may have made the block in place (InputSpan)
        std::copy(in, in + n, ring + writeIndex);
    }
    writeIndex += n;
    if (writeIndex == capacity) {
        writeIndex = 0;
    }
    ring[capacity] = ring[0];
    return r;
}

double* DelayLine::InputSpan(int n) {
    if (!started) {
        StartAtTarget(); // the block made in the span is this line's first
    }
    if (unfilledEnd != 0) {
        return nullptr; // the block would be made where the fill may still go
    }
    // The delayed block must lie in one run too: it is then read where it lies, and `io` (the
    // span itself) is never written to.
    const int r = QuietReadSlot(n);
    if (r < 0 || n > capacity - r) {
        return nullptr;
    }
    spanFrames = n;
    spanSlot = r;
    spanTarget = target;
    return ring + writeIndex;
}

const double* DelayLine::ProcessBlockInPlace(double* io, int n) {
    if (!started) {
        StartAtTarget();
    }
    if (unfilledEnd != 0) {
        FillAhead(n);
    }
    const int quiet = WriteQuietBlock(io, n);
    if (quiet >= 0 && n <= capacity - quiet) {
        return ring + quiet;
    }
    if (quiet >= 0) {
        ReadRing(quiet, io, n);
        return io;
    }
    const int d = SettledDelay();
    if (d == 0 || n + d > capacity) {
        ProcessBlock(io, io, n);
        return io;
    }
    // The block written first, as in ProcessSettled: with n + d <= capacity it overwrites no
    // slot the reads need, and the slots from r on then hold the delayed block, the first d
    // from the ring's history and the rest from this block's own input.
    const int r = SlotBehind(writeIndex, d, capacity);
    ProcessSettled(io, nullptr, n, d);
    if (n <= capacity - r) {
        return ring + r;
    }
    ReadRing(r, io, n);
    return io;
}

[[gnu::always_inline]] inline void DelayLine::ProcessSettled(const double* in, double* out, int n, int d) {
    // The glide, until it reaches its fixed point (then every further step gives the same).
    const double t = static_cast<double>(target < 0 ? 0 : (target > maxDelay ? maxDelay : target));
    double s = smoothedDelay;
    for (int i = 0; i < n; ++i) {
        const double next = t * smoothComplement + smoothCoef * s;
        if (next == s) {
            break;
        }
        s = next;
    }
    smoothedDelay = s;

    StepSettledTaps(n, d);

    // Both taps read delay d: out[i] = the input d samples earlier, from the ring for the
    // first min(n, d), from this block's own input after that.
    const int fromRing = std::min(n, d);
    const int r = SlotBehind(writeIndex, d, capacity);
    if (out == nullptr) {
        WriteRing(in, n);
    } else if (n + d <= capacity) {
        // The writes land on no slot these reads need: written first, so `out` may be `in`.
        WriteRing(in, n);
        if (n > d) {
            std::memmove(out + d, in, sizeof(double) * static_cast<size_t>(n - d));
        }
        ReadRing(r, out, fromRing);
    } else {
        ReadRing(r, out, fromRing);
        std::copy(in, in + (n - fromRing), out + fromRing);
        WriteRing(in, n);
    }
}

void DelayLine::ReadRing(int from, double* out, int n) const {
    const int first = std::min(n, capacity - from);
    std::copy(ring + from, ring + from + first, out);
    std::copy(ring, ring + (n - first), out + first);
}

void DelayLine::WriteRing(const double* in, int n) {
    if (n <= capacity - writeIndex) {
        // The usual case: the inputs fit before the ring's end.
        std::copy(in, in + n, ring + writeIndex);
        writeIndex += n;
        if (writeIndex == capacity) {
            writeIndex = 0;
        }
        ring[capacity] = ring[0];
        return;
    }
    // Oldest first; only the last `capacity` of them survive.
    const int kept = std::min(n, capacity);
    const double* src = in + (n - kept);
    const int w = static_cast<int>((writeIndex + static_cast<int64_t>(n - kept)) % capacity);
    const int head = std::min(kept, capacity - w);
    std::copy(src, src + head, ring + w);
    std::copy(src + head, src + kept, ring);
    writeIndex = static_cast<int>((writeIndex + static_cast<int64_t>(n)) % capacity);
    ring[capacity] = ring[0];
}

void DelayLineSharing::ShareAlike(const DelayLine* lines, int count, const double* lastInputs) {
    for (int k = 0; k < count; ++k) {
        sharedWith[k] = k;
        if (lines[k].ring == nullptr || lines[k].capacity > kShareableSlots) {
            continue;
        }
        for (int j = 0; j < k; ++j) {
            if (sharedWith[j] == j && lines[j].ring != nullptr && lines[j].capacity == lines[k].capacity &&
                std::bit_cast<uint64_t>(lastInputs[j]) == std::bit_cast<uint64_t>(lastInputs[k])) {
                sharedWith[k] = j;
                break;
            }
        }
    }
}

void DelayLineSharing::Separate(DelayLine* lines, int k) {
    const int from = sharedWith[k];
    if (from == k) {
        return;
    }
    lines[k].CopyFrom(lines[from]);
    sharedWith[k] = k;
}

void DelayLineSharing::SeparateAll(DelayLine* lines, int count) {
    for (int k = 0; k < count; ++k) {
        Separate(lines, k);
    }
}

bool DelayLineSharing::Part(DelayLine* lines, int count, const double* const* inputs, const bool* runs) {
    bool parted = false;
    int leftLine[kMaxLines];
    for (int k = 0; k < count; ++k) {
        const int from = sharedWith[k];
        leftLine[k] = -1;
        if (from == k || (runs[k] && inputs[k] == inputs[from])) {
            continue;
        }
        int together = k;
        for (int j = 0; j < k && together == k; ++j) {
            if (leftLine[j] == from && runs[j] && runs[k] && inputs[j] == inputs[k]) {
                together = sharedWith[j];
            }
        }
        if (together == k) {
            Separate(lines, k);
        } else {
            sharedWith[k] = together;
        }
        leftLine[k] = from;
        parted = true;
    }
    return parted;
}
