#include "dsp/compressor_engine.h"
#include "dsp/vector_power.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <immintrin.h>

namespace {

// Main input, twice more for the Main and Delta monitors.
constexpr int kMainLeft = 0;
constexpr int kMainRight = 1;
constexpr int kRestLeft = 2;
constexpr int kRestRight = 3;
constexpr int kCoreInputLeft = 4;
constexpr int kCoreInputRight = 5;
constexpr int kDetectorFilteredLeft = 6;
constexpr int kDetectorFilteredRight = 7;
constexpr int kDetectorSourceLeft = 8;
constexpr int kDetectorSourceRight = 9;
constexpr int kMonitorMainLeft = 10;
constexpr int kMonitorMainRight = 11;
constexpr int kDeltaLeft = 12;
constexpr int kDeltaRight = 13;

inline double Sanitize(double x)
{
    // Also false for NaN.
    return std::fabs(x) <= CompressorEngine::kMaxInputMagnitude ? x : 0.0;
}

// int(ms / 1000 * rate), truncated; 0 for negative or undefined products, at most INT_MAX.
int SamplesFor(double ms, double rate)
{
    const double samples = ms / 1000.0 * rate;
    if (!(samples > 0.0))
        return 0;
    return samples < static_cast<double>(INT_MAX) ? static_cast<int>(samples) : INT_MAX;
}

int SecondsToSamples(double seconds, double rate)
{
    return SamplesFor(seconds * 1000.0, rate);
}

inline void Matrix(ChannelMode mode, double l, double r, double& a, double& b)
{
    switch (mode) {
    case ChannelMode::Left:
        a = l;
        b = l;
        break;
    case ChannelMode::Right:
        a = r;
        b = r;
        break;
    case ChannelMode::MidSide:
        a = (l + r) * 0.5;
        b = (l - r) * 0.5;
        break;
    case ChannelMode::Mid:
        a = (l + r) * 0.5;
        b = a;
        break;
    case ChannelMode::Side:
        a = (l - r) * 0.5;
        b = a;
        break;
    case ChannelMode::Stereo:
    default:
        a = l;
        b = r;
        break;
    }
}

// Back to left/right from the processed pair (tL, tR) and the delayed input (aL, aR),
// which supplies the channel a one-sided mode left unprocessed. Mid and Side use only tL.
inline void Decode(ChannelMode mode, double tL, double tR, double aL, double aR, double& oL, double& oR)
{
    switch (mode) {
    case ChannelMode::Left:
        oL = tL;
        oR = aR;
        break;
    case ChannelMode::Right:
        oL = aL;
        oR = tR;
        break;
    case ChannelMode::MidSide:
        oL = tL + tR;
        oR = tL - tR;
        break;
    case ChannelMode::Mid: {
        const double s = (aL - aR) * 0.5;
        oL = tL + s;
        oR = tL - s;
        break;
    }
    case ChannelMode::Side: {
        const double m = (aL + aR) * 0.5;
        oL = m + tL;
        oR = m - tL;
        break;
    }
    case ChannelMode::Stereo:
    default:
        oL = tL;
        oR = tR;
        break;
    }
}

// Matrix and Decode over a block, the mode chosen once outside the loop.
template <ChannelMode kMode>
void MatrixLoop(const double* l, const double* r, double* a, double* b, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i)
        Matrix(kMode, l[i], r[i], a[i], b[i]);
}

void MatrixBlock(ChannelMode mode, const double* l, const double* r, double* a, double* b, int n)
{
    switch (mode) {
    case ChannelMode::Left: MatrixLoop<ChannelMode::Left>(l, r, a, b, n); break;
    case ChannelMode::Right: MatrixLoop<ChannelMode::Right>(l, r, a, b, n); break;
    case ChannelMode::MidSide: MatrixLoop<ChannelMode::MidSide>(l, r, a, b, n); break;
    case ChannelMode::Mid: MatrixLoop<ChannelMode::Mid>(l, r, a, b, n); break;
    case ChannelMode::Side: MatrixLoop<ChannelMode::Side>(l, r, a, b, n); break;
    case ChannelMode::Stereo:
    default: MatrixLoop<ChannelMode::Stereo>(l, r, a, b, n); break;
    }
}

template <ChannelMode kMode>
void DecodeLoop(const double* tL, const double* tR, const double* aL, const double* aR, double* oL, double* oR, int n)
{
    // In place is allowed: each output pair is written after its inputs are read.
#pragma omp simd
    for (int i = 0; i < n; ++i)
        Decode(kMode, tL[i], tR[i], aL[i], aR[i], oL[i], oR[i]);
}

void DecodeBlock(ChannelMode mode, const double* tL, const double* tR, const double* aL, const double* aR, double* oL,
                 double* oR, int n)
{
    switch (mode) {
    case ChannelMode::Left: DecodeLoop<ChannelMode::Left>(tL, tR, aL, aR, oL, oR, n); break;
    case ChannelMode::Right: DecodeLoop<ChannelMode::Right>(tL, tR, aL, aR, oL, oR, n); break;
    case ChannelMode::MidSide: DecodeLoop<ChannelMode::MidSide>(tL, tR, aL, aR, oL, oR, n); break;
    case ChannelMode::Mid: DecodeLoop<ChannelMode::Mid>(tL, tR, aL, aR, oL, oR, n); break;
    case ChannelMode::Side: DecodeLoop<ChannelMode::Side>(tL, tR, aL, aR, oL, oR, n); break;
    case ChannelMode::Stereo:
    default:
        if (tL != oL || tR != oR)
            DecodeLoop<ChannelMode::Stereo>(tL, tR, aL, aR, oL, oR, n);
        break;
    }
}

void Copy(const double* from, double* to, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
}

} // namespace

void compressor_engine_detail::SanitizeBlockPlain(const double* in, double* out, int n)
{
#pragma omp simd
    for (int i = 0; i < n; ++i)
        out[i] = Sanitize(in[i]);
}

// |x| <= the limit (false for NaN) keeps x, anything else gives 0: a compare and a mask per lane.
__attribute__((target("avx2")))
void compressor_engine_detail::SanitizeBlockFourLanes(const double* in, double* out, int n)
{
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d limit = _mm256_set1_pd(CompressorEngine::kMaxInputMagnitude);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        const __m256d keep = _mm256_cmp_pd(_mm256_and_pd(x, magnitudeBits), limit, _CMP_LE_OQ);
        _mm256_storeu_pd(out + i, _mm256_and_pd(keep, x));
    }
    for (; i < n; ++i)
        out[i] = Sanitize(in[i]);
}

namespace {

// SanitizeBlock's choice, inlined where a piece is guarded.
[[gnu::always_inline]] inline void SanitizePiece(const double* in, double* out, int n)
{
    if (CpuHasAvx2())
        compressor_engine_detail::SanitizeBlockFourLanes(in, out, n);
    else
        compressor_engine_detail::SanitizeBlockPlain(in, out, n);
}

} // namespace

void compressor_engine_detail::SanitizeBlock(const double* in, double* out, int n) { SanitizePiece(in, out, n); }

bool CompressorEngine::Init(double rate)
{
    processRate = rate;
    mbSplitterL.Reset();
    mbSplitterR.Reset();
    detectorHighPassL.Reset();
    detectorHighPassR.Reset();
    detectorLowPassL.Reset();
    detectorLowPassR.Reset();
    mbOutgoingL.Reset();
    mbOutgoingR.Reset();
    detectorOutgoingHighPassL.Reset();
    detectorOutgoingHighPassR.Reset();
    detectorOutgoingLowPassL.Reset();
    detectorOutgoingLowPassR.Reset();
    mbMove.Init(rate);
    detectorMove.Init(rate);
    CompressorCore::Init(rate);
    alignmentCapacity = DelayHeadroom(rate);
    alignmentDraining = 0;
    alignmentStale = 0;
    const int smoothing = SecondsToSamples(0.2, rate);
    bool ok = true;
    for (DelayLine& line : alignmentDelays)
        ok = line.Init(alignmentCapacity, smoothing) && ok;
    for (const DelayLine& line : lookAheadDelays)
        ok = ok && line.ring != nullptr;
    alignmentDelaySamples = 0;
    alignmentFollowed = -1;
    for (double& last : lastAlignmentInputs)
        last = 0.0;
    alignmentSharing.ShareAlike(alignmentDelays, kAlignmentDelayCount, lastAlignmentInputs);
    alignmentPlan.valid = false;
    outL = 0.0;
    outR = 0.0;
    return ok;
}

void CompressorEngine::SetParameters(const EngineParameters& p) { Push(p, nullptr, true); }

void CompressorEngine::SetParametersWith(const EngineParameters& p, EngineBuffers* memory) { Push(p, memory, false); }

void CompressorEngine::Push(const EngineParameters& p, EngineBuffers* memory, bool allocate)
{
    // 1.-2. Filters: designed in place while they have not run, else a new setting is moved
    // to (FilterMove) and the same one leaves them running as they are.
    TakeBandSetting({p.mbLowCut, p.mbHiCut, p.mbSlope});
    TakeDetectorSetting({p.detLowCut, p.detHiCut, p.detSlope});

    // 3. Compressor type.
    envelopeMode = static_cast<int>(EnvelopeModeOf(p.compType));
    peakHoldEnabled = PeakHoldOf(p.compType);

    // 4. Core parameters.
    detectionMode = p.detectionMode;
    gainStageMode = p.gainStageMode;
    autoRelease = p.autoRelease;
    autoMakeUpGain = p.autoMakeUpGain;
    rmsWindowMs = p.rmsWindow;
    ratio = p.ratio;
    kneeDb = p.knee;
    holdMs = p.hold;
    makeUpGainDb = p.makeUpGain;
    thresholdDb = p.threshold;
    ratioMax = p.ratioMax;
    attackMs = p.attack;
    releaseMs = p.release;
    lookAheadMs = p.lookAhead;
    maxGrDb = p.maxGr;
    lookAheadSamples = SamplesFor(p.lookAhead, sampleRate);

    // 5. The meters carry on: the owner resets them when what they measure changes.
    UpdateCoefficients(memory != nullptr ? &memory->core : nullptr, allocate);

    // 6. The core runs at processRate, so its look-ahead and these delays are equally long.
    // The same look-ahead again leaves the delays as they are (and one that could not grow
    // tries again).
    const int delaySamples = SamplesFor(p.lookAhead, processRate);
    if (delaySamples != alignmentFollowed || DelayCapacityFor(delaySamples, processRate) > alignmentCapacity) {
        alignmentDelaySamples = delaySamples;
        alignmentCapacity = FollowSharedLookAhead(alignmentDelays, alignmentSharing, kAlignmentDelayCount,
                                                  alignmentCapacity, alignmentDelaySamples, processRate,
                                                  alignmentDraining, alignmentStale, lastAlignmentInputs,
                                                  memory != nullptr ? memory->alignment : nullptr, allocate);
        alignmentFollowed = delaySamples;
        alignmentPlan.valid = false; // the sharing may have changed
    }
}

bool CompressorEngine::NeedsNewBuffers(const EngineParameters& p) const { return !PlanBuffers(p).Empty(); }

EngineBuffers::Plan CompressorEngine::PlanBuffers(const EngineParameters& p) const
{
    EngineBuffers::Plan plan;
    const int lookAheadNeeded = DelayCapacityFor(SamplesFor(p.lookAhead, sampleRate), sampleRate);
    if (lookAheadNeeded > delayCapacity)
        plan.lookAheadCapacity = lookAheadNeeded;
    const int alignmentNeeded = DelayCapacityFor(SamplesFor(p.lookAhead, processRate), processRate);
    if (alignmentNeeded > alignmentCapacity)
        plan.alignmentCapacity = alignmentNeeded;
    if (!WindowsMatch(p.rmsWindow, p.detectionMode)) {
        plan.windows = true;
        plan.windowSeconds = p.rmsWindow / 1000.0;
        plan.windowKind = WindowKindFor(p.detectionMode);
    }
    plan.rate = plan.Empty() ? 0.0 : sampleRate;
    return plan;
}

bool EngineBuffers::Allocate(const Plan& p)
{
    plan = p;
    if (p.lookAheadCapacity > 0)
        for (DelayRing& ring : core.lookAhead)
            if (!ring.Allocate(p.lookAheadCapacity))
                return false;
    if (p.alignmentCapacity > 0)
        for (DelayRing& ring : alignment)
            if (!ring.Allocate(p.alignmentCapacity))
                return false;
    if (p.windows)
        for (LevelWindow& w : core.windows)
            if (!w.Init(p.windowSeconds, p.rate, p.windowKind))
                return false;
    return true;
}

int CompressorEngine::LookAheadSamplesFor(double ms) const { return SamplesFor(ms, sampleRate); }

void CompressorEngine::Process(double inMainL, double inMainR, double inSidechainL, double inSidechainR,
                               int detectorSource, ChannelMode inputChannelMode, int mbFilterEnabled,
                               SlopeIndex mbSlope, ChannelMode detectorChannelMode, int detectorFilterEnabled,
                               SlopeIndex detectorSlope, double dryWetPercent, MonitorMode monitorMode)
{
    ProcessBlock(&inMainL, &inMainR, &inSidechainL, &inSidechainR, &outL, &outR, 1, detectorSource,
                 inputChannelMode, mbFilterEnabled, mbSlope, detectorChannelMode, detectorFilterEnabled, detectorSlope,
                 dryWetPercent, monitorMode);
}

void CompressorEngine::TakeBandSetting(const FilterSetting& setting)
{
    switch (mbMove.Take(setting)) {
    case FilterMove::Step::Design:
        DesignBandSplit();
        break;
    case FilterMove::Step::Start:
        StartBandMove();
        break;
    case FilterMove::Step::Restart:
        mbSplitterL = mbOutgoingL;
        mbSplitterR = mbOutgoingR;
        PrepareIncomingBandSplit();
        break;
    case FilterMove::Step::None:
        break;
    }
}

void CompressorEngine::TakeDetectorSetting(const FilterSetting& setting)
{
    switch (detectorMove.Take(setting)) {
    case FilterMove::Step::Design:
        DesignDetectorFilter();
        break;
    case FilterMove::Step::Start:
        StartDetectorMove();
        break;
    case FilterMove::Step::Restart:
        detectorHighPassL = detectorOutgoingHighPassL;
        detectorHighPassR = detectorOutgoingHighPassR;
        detectorLowPassL = detectorOutgoingLowPassL;
        detectorLowPassR = detectorOutgoingLowPassR;
        PrepareIncomingDetectorFilter();
        break;
    case FilterMove::Step::None:
        break;
    }
}

void CompressorEngine::DesignBandSplit()
{
    const FilterSetting& s = mbMove.incoming;
    const SlopeIndex slope = static_cast<SlopeIndex>(s.slope);
    mbSplitterL.Design(s.lowCutHz, s.highCutHz, slope, processRate);
    mbSplitterR.Design(s.lowCutHz, s.highCutHz, slope, processRate);
}

void CompressorEngine::DesignDetectorFilter()
{
    const FilterSetting& s = detectorMove.incoming;
    const int n = 2 * s.slope + 1;
    detectorHighPassL.Design(FilterType::HighPass, s.lowCutHz, n, processRate);
    detectorHighPassR.Design(FilterType::HighPass, s.lowCutHz, n, processRate);
    detectorLowPassL.Design(FilterType::LowPass, s.highCutHz, n, processRate);
    detectorLowPassR.Design(FilterType::LowPass, s.highCutHz, n, processRate);
}

void CompressorEngine::StartBandMove()
{
    mbOutgoingL = mbSplitterL;
    mbOutgoingR = mbSplitterR;
    PrepareIncomingBandSplit();
}

void CompressorEngine::StartDetectorMove()
{
    detectorOutgoingHighPassL = detectorHighPassL;
    detectorOutgoingHighPassR = detectorHighPassR;
    detectorOutgoingLowPassL = detectorLowPassL;
    detectorOutgoingLowPassR = detectorLowPassR;
    PrepareIncomingDetectorFilter();
}

void CompressorEngine::PrepareIncomingBandSplit()
{
    for (MultibandSplitter* split : {&mbSplitterL, &mbSplitterR}) {
        if (!mbMove.KeepsLowCut()) {
            split->lowSplitLowPass.Reset();
            split->lowSplitHighPass.Reset();
        }
        if (!mbMove.KeepsHighCut()) {
            split->highSplitLowPass.Reset();
            split->highSplitHighPass.Reset();
            split->lowBandAllpassLowPass.Reset();
            split->lowBandAllpassHighPass.Reset();
        }
    }
    DesignBandSplit();
}

void CompressorEngine::PrepareIncomingDetectorFilter()
{
    if (!detectorMove.KeepsLowCut()) {
        detectorHighPassL.Reset();
        detectorHighPassR.Reset();
    }
    if (!detectorMove.KeepsHighCut()) {
        detectorLowPassL.Reset();
        detectorLowPassR.Reset();
    }
    DesignDetectorFilter();
}

namespace {

// out = (1 - w) * outgoing + w * out, w the move's weight of the incoming filters.
void FadeIn(const FilterMove& move, const double* outgoing, double* out, int n)
{
    for (int i = 0; i < n; ++i) {
        const double w = move.IncomingWeight(i);
        out[i] = (1.0 - w) * outgoing[i] + w * out[i];
    }
}

} // namespace

void CompressorEngine::SplitBands(double* p, double* q, double* restL, double* restR, int n, SlopeIndex mbSlope)
{
    if (!mbMove.Moving()) {
        mbMove.Ran(static_cast<int32_t>(mbSlope));
        MultibandSplitter::SplitPairBlock(mbSplitterL, mbSplitterR, p, q, p, q, restL, restR, n, mbSlope);
        return;
    }
    // Each set of filters with the slope it was designed for.
    double* oldMidL = moveScratch[0];
    double* oldMidR = moveScratch[1];
    double* oldRestL = moveScratch[2];
    double* oldRestR = moveScratch[3];
    MultibandSplitter::SplitPairBlock(mbOutgoingL, mbOutgoingR, p, q, oldMidL, oldMidR, oldRestL, oldRestR, n,
                                      static_cast<SlopeIndex>(mbMove.outgoingSlope));
    MultibandSplitter::SplitPairBlock(mbSplitterL, mbSplitterR, p, q, p, q, restL, restR, n,
                                      static_cast<SlopeIndex>(mbMove.incoming.slope));
    FadeIn(mbMove, oldMidL, p, n);
    FadeIn(mbMove, oldMidR, q, n);
    FadeIn(mbMove, oldRestL, restL, n);
    FadeIn(mbMove, oldRestR, restR, n);
    if (mbMove.Advance(n) && mbMove.Moving())
        StartBandMove(); // the setting that waited
}

void CompressorEngine::FilterDetector(double* left, double* right, int n, SlopeIndex detectorSlope)
{
    if (!detectorMove.Moving()) {
        detectorMove.Ran(static_cast<int32_t>(detectorSlope));
        const int sections = 2 * static_cast<int>(detectorSlope) + 1;
        CascadeFilter::ProcessPairBlock(detectorHighPassL, detectorHighPassR, left, right, n, sections);
        CascadeFilter::ProcessPairBlock(detectorLowPassL, detectorLowPassR, left, right, n, sections);
        return;
    }
    double* oldL = moveScratch[0];
    double* oldR = moveScratch[1];
    Copy(left, oldL, n);
    Copy(right, oldR, n);
    const int oldSections = 2 * detectorMove.outgoingSlope + 1;
    CascadeFilter::ProcessPairBlock(detectorOutgoingHighPassL, detectorOutgoingHighPassR, oldL, oldR, n, oldSections);
    CascadeFilter::ProcessPairBlock(detectorOutgoingLowPassL, detectorOutgoingLowPassR, oldL, oldR, n, oldSections);
    const int sections = 2 * detectorMove.incoming.slope + 1;
    CascadeFilter::ProcessPairBlock(detectorHighPassL, detectorHighPassR, left, right, n, sections);
    CascadeFilter::ProcessPairBlock(detectorLowPassL, detectorLowPassR, left, right, n, sections);
    FadeIn(detectorMove, oldL, left, n);
    FadeIn(detectorMove, oldR, right, n);
    if (detectorMove.Advance(n) && detectorMove.Moving())
        StartDetectorMove(); // the setting that waited
}

void CompressorEngine::ProcessBlock(const double* inMainL, const double* inMainR, const double* inSidechainL,
                                    const double* inSidechainR, double* outLeft, double* outRight, int n,
                                    int detectorSource, ChannelMode inputChannelMode, int mbFilterEnabled,
                                    SlopeIndex mbSlope, ChannelMode detectorChannelMode, int detectorFilterEnabled,
                                    SlopeIndex detectorSlope, double dryWetPercent, MonitorMode monitorMode)
{
    const bool split = mbFilterEnabled == 1;
    // Pieces as long as the filter runners take at a time (the core cuts them into its own):
    // the filter passes start and end their skewed recursions, and load and store their
    // state, once per piece. About 25 KB of stack.
    constexpr int kEnginePiece = kPairBlockFrames;
    for (int start = 0; start < n; start += kEnginePiece) {
        const int m = std::min(kEnginePiece, n - start);
        double mainBufferL[kEnginePiece];
        double mainBufferR[kEnginePiece];
        double sideL[kEnginePiece];
        double sideR[kEnginePiece];
        double p[kEnginePiece];
        double q[kEnginePiece];
        double restL[kEnginePiece];
        double restR[kEnginePiece];
        double dL[kEnginePiece];
        double dR[kEnginePiece];
        double coreL[kEnginePiece];
        double coreR[kEnginePiece];

        // 1. Detector source. A running main alignment line that will take this piece as it is
        // takes the guarded input straight into its ring, which saves copying it there.
        double* mainInL = mainBufferL;
        double* mainInR = mainBufferR;
        if (alignmentDelaySamples > 0) {
            if (double* span = !alignmentSharing.Shared(kMainLeft) ? alignmentDelays[kMainLeft].InputSpan(m) : nullptr)
                mainInL = span;
            if (double* span = !alignmentSharing.Shared(kMainRight) ? alignmentDelays[kMainRight].InputSpan(m) : nullptr)
                mainInR = span;
        }
        SanitizePiece(inMainL + start, mainInL, m);
        SanitizePiece(inMainR + start, mainInR, m);
        const double* srcL = mainInL;
        const double* srcR = mainInR;
        if (detectorSource != 0) {
            SanitizePiece(inSidechainL + start, sideL, m);
            SanitizePiece(inSidechainR + start, sideR, m);
            srcL = sideL;
            srcR = sideR;
        }

        // 2.-3. Input matrix and band split: only the middle band goes through the core. A
        // stereo matrix passes its input on as it is, so that the core input is the main input
        // itself (and the alignment delays see that they are fed the same).
        const double* coreInL = mainInL;
        const double* coreInR = mainInR;
        if (inputChannelMode != ChannelMode::Stereo || split) {
            MatrixBlock(inputChannelMode, mainInL, mainInR, p, q, m);
            if (split)
                SplitBands(p, q, restL, restR, m, mbSlope);
            coreInL = p;
            coreInR = q;
        }

        // 4.-5. Detector matrix and filter; likewise.
        const double* detL = srcL;
        const double* detR = srcR;
        if (detectorChannelMode != ChannelMode::Stereo || detectorFilterEnabled == 1) {
            MatrixBlock(detectorChannelMode, srcL, srcR, dL, dR, m);
            if (detectorFilterEnabled == 1)
                FilterDetector(dL, dR, m, detectorSlope);
            detL = dL;
            detR = dR;
        }

        // 6. Compressor. Heard as it leaves the core (Out, Stereo, one band, the alignment
        // delays running or stopped but not draining), its output goes straight to the
        // engine's: decoding it is a copy onto itself. (The delayed input it would be decoded
        // with is not heard.)
        double* oL = outLeft + start;
        double* oR = outRight + start;
        const bool heardAsIs = monitorMode == MonitorMode::Out && inputChannelMode == ChannelMode::Stereo && !split &&
                               (alignmentDelaySamples > 0 || alignmentDraining != 1);
        double* cL = heardAsIs ? oL : coreL;
        double* cR = heardAsIs ? oR : coreR;
        CompressorCore::ProcessBlock(coreInL, coreInR, detL, detR, dryWetPercent, cL, cR, m);

        // 7.-11. While the alignment delays run or drain, each delay over the piece (up to where
        // a drain ends) and then the rest; once they are stopped they stay so for the rest of
        // the piece, and the monitor choice is made once.
        int delayed = 0;
        if (alignmentDelaySamples <= 0 && alignmentDraining != 1)
            alignmentStale = 1; // as the core's look-ahead lines
        else
            delayed = FinishDelayed(mainInL, mainInR, srcL, srcR, coreInL, coreInR, restL, restR, detL, detR, cL,
                                    cR, oL, oR, m, split, inputChannelMode, monitorMode);
        if (delayed < m) {
            const int k = delayed;
            FinishUndelayed(mainInL + k, mainInR + k, srcL + k, srcR + k, coreInL + k, coreInR + k, restL + k,
                            restR + k, detL + k, detR + k, cL + k, cR + k, oL + k, oR + k, m - k, split,
                            inputChannelMode, monitorMode);
        }
    }
}

int CompressorEngine::FinishDelayed(const double* mainInL, const double* mainInR, const double* srcL,
                                    const double* srcR, const double* p, const double* q, const double* restL,
                                    const double* restR, const double* dL, const double* dR, const double* coreLeft,
                                    const double* coreRight, double* oL, double* oR, int n, bool split,
                                    ChannelMode inputChannelMode, MonitorMode monitorMode)
{
    // Each delay line over a part of the piece at a time. While they drain, the first line runs
    // first and finds where they all reach their shortest delay (they glide alike); the others
    // run as far.
    // Every line runs (lines fed the same as one; see alignmentSharing), but only the lines the
    // monitor choice hears are read. The low and high bands' lines run only while split off.
    const double* inputs[kAlignmentDelayCount] = {mainInL, mainInR, restL, restR, p,       q,       dL,
                                                  dR,      srcL,    srcR,  mainInL, mainInR, mainInL, mainInR};
    // Which inputs are the same buffer follows from these three (the other buffers are the
    // piece's own): while they and the plan stay, no line can part.
    const int coinciding = (p == mainInL ? 1 : 0) | (dL == srcL ? 2 : 0) | (srcL == mainInL ? 4 : 0);
    AlignmentPlan& plan = alignmentPlan;
    const bool planned =
        plan.valid && plan.monitor == monitorMode && plan.split == split && plan.input == inputChannelMode;
    if (!planned || plan.coinciding != coinciding) {
        const bool runs[kAlignmentDelayCount] = {true, true, split, split, true, true, true,
                                                 true, true, true,  true,  true, true, true};
        alignmentSharing.Part(alignmentDelays, kAlignmentDelayCount, inputs, runs);
        PlanAlignment(split, inputChannelMode, monitorMode);
        plan.coinciding = coinciding;
    }
    // At most six lines are heard (Delta with the bands split), so at most six are read. The
    // heard ones are looked up where they are read: with Out and a stereo matrix, none is.
    constexpr int kPart = kPairBlockFrames;
    double heardOutputs[6][kPart];
    auto heard = [&](int k) { return plan.slot[k] >= 0 ? heardOutputs[plan.slot[k]] : nullptr; };
    const bool draining = alignmentDelaySamples <= 0 && alignmentDraining == 1;
    int done = 0;
    for (int start = 0; start < n; start += kPart) {
        int m = std::min(kPart, n - start);
        // The main pair (plan.run[0] is line 0: it shares no line below it), while it glides
        // alike, is stepped as one.
        int first = 0;
        const bool pair = plan.runCount > 1 && plan.run[1] == kMainRight &&
                          alignmentDelays[kMainLeft].GlidesAlike(alignmentDelays[kMainRight]);
        if (pair) {
            const double* l = inputs[kMainLeft] + start;
            const double* r = inputs[kMainRight] + start;
            DelayLine& left = alignmentDelays[kMainLeft];
            DelayLine& right = alignmentDelays[kMainRight];
            m = draining ? DelayLine::ProcessPair<true>(left, right, l, heard(kMainLeft), r, heard(kMainRight), m)
                         : DelayLine::ProcessPair<false>(left, right, l, heard(kMainLeft), r, heard(kMainRight), m);
            first = 2;
        } else if (draining) {
            m = alignmentDelays[0].ProcessUntilShortest(inputs[0] + start, heard(0), m);
            first = 1;
        }
        for (int i = first; i < plan.runCount; ++i) {
            const int k = plan.run[i];
            alignmentDelays[k].ProcessBlock(inputs[k] + start, heard(k), m);
        }
        done = start + m;
        double* xL = oL + start;
        double* xR = oR + start;
        const double* cL = coreLeft + start;
        const double* cR = coreRight + start;
        switch (monitorMode) {
        case MonitorMode::Main:
            Copy(heard(kMonitorMainLeft), xL, m);
            Copy(heard(kMonitorMainRight), xR, m);
            break;
        case MonitorMode::MainMB:
            Copy(heard(kCoreInputLeft), xL, m);
            Copy(heard(kCoreInputRight), xR, m);
            break;
        case MonitorMode::MainMBCL:
            Copy(cL, xL, m);
            Copy(cR, xR, m);
            break;
        case MonitorMode::Det:
            Copy(heard(kDetectorSourceLeft), xL, m);
            Copy(heard(kDetectorSourceRight), xR, m);
            break;
        case MonitorMode::DetFlt:
            Copy(heard(kDetectorFilteredLeft), xL, m);
            Copy(heard(kDetectorFilteredRight), xR, m);
            break;
        case MonitorMode::Delta:
        case MonitorMode::Out:
        default: {
            // 7.-9. Recombination with the delayed bands, decoding with the delayed input.
            const double* tL = cL;
            const double* tR = cR;
            double* restDelayedL = heard(kRestLeft);
            double* restDelayedR = heard(kRestRight);
            if (split) {
                for (int i = 0; i < m; ++i) {
                    xL[i] = restDelayedL[i] + cL[i];
                    xR[i] = restDelayedR[i] + cR[i];
                }
                tL = xL;
                tR = xR;
            }
            // The modes that do not decode with the delayed input do not hear it: any buffer stands in.
            const double* aL = heard(kMainLeft) != nullptr ? heard(kMainLeft) : cL;
            const double* aR = heard(kMainRight) != nullptr ? heard(kMainRight) : cR;
            DecodeBlock(inputChannelMode, tL, tR, aL, aR, xL, xR, m);
            if (monitorMode != MonitorMode::Delta)
                break;
            double* refL = heard(kDeltaLeft);
            double* refR = heard(kDeltaRight);
            if (split) {
                // Against the same recombination and decoding of the uncompressed bands.
                refL = restDelayedL;
                refR = restDelayedR;
                const double* coreInDelayedL = heard(kCoreInputLeft);
                const double* coreInDelayedR = heard(kCoreInputRight);
                for (int i = 0; i < m; ++i) {
                    refL[i] += coreInDelayedL[i];
                    refR[i] += coreInDelayedR[i];
                }
                DecodeBlock(inputChannelMode, refL, refR, aL, aR, refL, refR, m);
            }
            for (int i = 0; i < m; ++i) {
                xL[i] = xL[i] - refL[i];
                xR[i] = xR[i] - refR[i];
            }
            break;
        }
        }
        if (draining && alignmentDelays[0].AtShortestDelay()) {
            alignmentDraining = 0;
            alignmentStale = 1;
            break;
        }
    }
    outL = oL[done - 1];
    outR = oR[done - 1];
    return done;
}

void CompressorEngine::PlanAlignment(bool split, ChannelMode inputChannelMode, MonitorMode monitorMode)
{
    bool heard[kAlignmentDelayCount] = {};
    switch (monitorMode) {
    case MonitorMode::Main: heard[kMonitorMainLeft] = heard[kMonitorMainRight] = true; break;
    case MonitorMode::MainMB: heard[kCoreInputLeft] = heard[kCoreInputRight] = true; break;
    case MonitorMode::MainMBCL: break;
    case MonitorMode::Det: heard[kDetectorSourceLeft] = heard[kDetectorSourceRight] = true; break;
    case MonitorMode::DetFlt: heard[kDetectorFilteredLeft] = heard[kDetectorFilteredRight] = true; break;
    case MonitorMode::Delta:
        if (split)
            heard[kCoreInputLeft] = heard[kCoreInputRight] = true;
        else
            heard[kDeltaLeft] = heard[kDeltaRight] = true;
        [[fallthrough]];
    case MonitorMode::Out:
    default: {
        // Only the one-sided modes and Mid and Side decode with the delayed input.
        const bool decodesWithInput =
            inputChannelMode != ChannelMode::Stereo && inputChannelMode != ChannelMode::MidSide;
        heard[kMainLeft] = heard[kMainRight] = decodesWithInput;
        heard[kRestLeft] = heard[kRestRight] = split;
        break;
    }
    }
    // A heard line that shares another is read through that one.
    const int* shared = alignmentSharing.sharedWith;
    bool read[kAlignmentDelayCount] = {};
    for (int k = 0; k < kAlignmentDelayCount; ++k)
        if (heard[k])
            read[shared[k]] = true;
    AlignmentPlan& plan = alignmentPlan;
    plan.runCount = 0;
    for (int k = 0, slot = 0; k < kAlignmentDelayCount; ++k) {
        plan.slot[k] = read[k] ? slot++ : -1;
        if (shared[k] == k && (split || (k != kRestLeft && k != kRestRight)))
            plan.run[plan.runCount++] = k;
    }
    for (int k = 0; k < kAlignmentDelayCount; ++k)
        plan.slot[k] = plan.slot[shared[k]];
    plan.monitor = monitorMode;
    plan.split = split;
    plan.input = inputChannelMode;
    plan.valid = true;
}

void CompressorEngine::FinishUndelayed(const double* mainInL, const double* mainInR, const double* srcL,
                                       const double* srcR, const double* p, const double* q, double* restL,
                                       double* restR, const double* dL, const double* dR, const double* coreLeft,
                                       const double* coreRight, double* oL, double* oR, int n, bool split,
                                       ChannelMode inputChannelMode, MonitorMode monitorMode)
{
    // As FinishDelayed with no delay. restL/restR are only read when split, and Delta overwrites them.
    const double lastRestL = split ? restL[n - 1] : 0.0;
    const double lastRestR = split ? restR[n - 1] : 0.0;
    switch (monitorMode) {
    case MonitorMode::Main:
        Copy(mainInL, oL, n);
        Copy(mainInR, oR, n);
        break;
    case MonitorMode::MainMB:
        Copy(p, oL, n);
        Copy(q, oR, n);
        break;
    case MonitorMode::MainMBCL:
        Copy(coreLeft, oL, n);
        Copy(coreRight, oR, n);
        break;
    case MonitorMode::Det:
        Copy(srcL, oL, n);
        Copy(srcR, oR, n);
        break;
    case MonitorMode::DetFlt:
        Copy(dL, oL, n);
        Copy(dR, oR, n);
        break;
    case MonitorMode::Delta:
    case MonitorMode::Out:
    default: {
        const double* recombinedL = coreLeft;
        const double* recombinedR = coreRight;
        if (split) {
            for (int i = 0; i < n; ++i) {
                oL[i] = restL[i] + coreLeft[i];
                oR[i] = restR[i] + coreRight[i];
            }
            recombinedL = oL;
            recombinedR = oR;
        }
        DecodeBlock(inputChannelMode, recombinedL, recombinedR, mainInL, mainInR, oL, oR, n);
        if (monitorMode != MonitorMode::Delta)
            break;
        // Delta: against the input, or with the bands split, against the same recombination
        // and decoding of the uncompressed bands (see FinishDelayed), built in restL/restR.
        const double* refL = mainInL;
        const double* refR = mainInR;
        if (split) {
            for (int i = 0; i < n; ++i) {
                restL[i] += p[i];
                restR[i] += q[i];
            }
            DecodeBlock(inputChannelMode, restL, restR, mainInL, mainInR, restL, restR, n);
            refL = restL;
            refR = restR;
        }
        for (int i = 0; i < n; ++i) {
            oL[i] = oL[i] - refL[i];
            oR[i] = oR[i] - refR[i];
        }
        break;
    }
    }

    // What each stopped delay's input saw last, for a look-ahead that starts again.
    const int k = n - 1;
    double* last = lastAlignmentInputs;
    last[kMainLeft] = last[kMonitorMainLeft] = last[kDeltaLeft] = mainInL[k];
    last[kMainRight] = last[kMonitorMainRight] = last[kDeltaRight] = mainInR[k];
    last[kRestLeft] = lastRestL;
    last[kRestRight] = lastRestR;
    last[kCoreInputLeft] = p[k];
    last[kCoreInputRight] = q[k];
    last[kDetectorFilteredLeft] = dL[k];
    last[kDetectorFilteredRight] = dR[k];
    last[kDetectorSourceLeft] = srcL[k];
    last[kDetectorSourceRight] = srcR[k];
    outL = oL[k];
    outR = oR[k];
}

