#include "dsp/compressor_engine.h"

#include <climits>
#include <cmath>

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

} // namespace

bool CompressorEngine::Init(double rate)
{
    processRate = rate;
    mbSplitterL.Reset();
    mbSplitterR.Reset();
    detectorHighPassL.Reset();
    detectorHighPassR.Reset();
    detectorLowPassL.Reset();
    detectorLowPassR.Reset();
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
    outL = 0.0;
    outR = 0.0;
    return ok;
}

void CompressorEngine::SetParameters(const EngineParameters& p)
{
    // 1.-2. Filters; a redesign keeps the section histories, so a push does not click.
    const SlopeIndex mbSlope = static_cast<SlopeIndex>(p.mbSlope);
    mbSplitterL.Design(p.mbLowCut, p.mbHiCut, mbSlope, processRate);
    mbSplitterR.Design(p.mbLowCut, p.mbHiCut, mbSlope, processRate);
    const int n = 2 * p.detSlope + 1;
    detectorHighPassL.Design(FilterType::HighPass, p.detLowCut, n, processRate);
    detectorHighPassR.Design(FilterType::HighPass, p.detLowCut, n, processRate);
    detectorLowPassL.Design(FilterType::LowPass, p.detHiCut, n, processRate);
    detectorLowPassR.Design(FilterType::LowPass, p.detHiCut, n, processRate);

    // 3. Compressor type.
    if (p.compType == static_cast<int>(CompType::Classic)) {
        envelopeMode = static_cast<int>(EnvelopeMode::AttackHoldRelease);
        peakHoldEnabled = 0;
    } else {
        envelopeMode = static_cast<int>(EnvelopeMode::TwoStageRelease);
        peakHoldEnabled = 1;
    }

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
    UpdateCoefficients();

    // 6. The core runs at processRate, so its look-ahead and these delays are equally long.
    const bool wasRunning = alignmentDelays[0].target > 0 || alignmentDraining == 1;
    alignmentDelaySamples = SamplesFor(p.lookAhead, processRate);
    alignmentCapacity =
        PrepareDelays(alignmentDelays, kAlignmentDelayCount, alignmentCapacity, alignmentDelaySamples, processRate);
    FollowLookAhead(alignmentDelays, kAlignmentDelayCount, alignmentDelaySamples, alignmentDraining, alignmentStale,
                    wasRunning, lastAlignmentInputs);
}

void CompressorEngine::Process(double inMainL, double inMainR, double inSidechainL, double inSidechainR,
                               int detectorSource, ChannelMode inputChannelMode, int mbFilterEnabled,
                               SlopeIndex mbSlope, ChannelMode detectorChannelMode, int detectorFilterEnabled,
                               SlopeIndex detectorSlope, double dryWetPercent, MonitorMode monitorMode)
{
    Step(inMainL, inMainR, inSidechainL, inSidechainR, detectorSource, inputChannelMode, mbFilterEnabled, mbSlope,
         detectorChannelMode, detectorFilterEnabled, detectorSlope, dryWetPercent, monitorMode);
}

void CompressorEngine::ProcessBlock(const double* inMainL, const double* inMainR, const double* inSidechainL,
                                    const double* inSidechainR, double* outLeft, double* outRight, int n,
                                    int detectorSource, ChannelMode inputChannelMode, int mbFilterEnabled,
                                    SlopeIndex mbSlope, ChannelMode detectorChannelMode, int detectorFilterEnabled,
                                    SlopeIndex detectorSlope, double dryWetPercent, MonitorMode monitorMode)
{
    if (mbFilterEnabled == 1 || detectorFilterEnabled == 1) {
        ProcessBlockFiltered(inMainL, inMainR, inSidechainL, inSidechainR, outLeft, outRight, n, detectorSource,
                             inputChannelMode, mbFilterEnabled, mbSlope, detectorChannelMode, detectorFilterEnabled,
                             detectorSlope, dryWetPercent, monitorMode);
        return;
    }
    for (int t = 0; t < n; ++t) {
        Step(inMainL[t], inMainR[t], inSidechainL[t], inSidechainR[t], detectorSource, inputChannelMode,
             mbFilterEnabled, mbSlope, detectorChannelMode, detectorFilterEnabled, detectorSlope, dryWetPercent,
             monitorMode);
        outLeft[t] = outL;
        outRight[t] = outR;
    }
}

void CompressorEngine::ProcessBlockFiltered(const double* inMainL, const double* inMainR,
                                            const double* inSidechainL, const double* inSidechainR,
                                            double* outLeft, double* outRight, int n, int detectorSource,
                                            ChannelMode inputChannelMode, int mbFilterEnabled, SlopeIndex mbSlope,
                                            ChannelMode detectorChannelMode, int detectorFilterEnabled,
                                            SlopeIndex detectorSlope, double dryWetPercent, MonitorMode monitorMode)
{
    // The filters run ahead over pieces of the block, section by section, both channels
    // side by side; the rest of the step then runs per sample on their outputs.
    constexpr int kPiece = kPairBlockFrames;
    for (int start = 0; start < n; start += kPiece) {
        const int m = n - start < kPiece ? n - start : kPiece;
        // The splitter's input, then in place its middle bands.
        double midL[kPiece], midR[kPiece], restL[kPiece], restR[kPiece], detL[kPiece], detR[kPiece];
        if (mbFilterEnabled == 1) {
            for (int t = 0; t < m; ++t)
                Matrix(inputChannelMode, Sanitize(inMainL[start + t]), Sanitize(inMainR[start + t]), midL[t], midR[t]);
            MultibandSplitter::SplitPairBlock(mbSplitterL, mbSplitterR, midL, midR, midL, midR, restL, restR, m,
                                              mbSlope);
        }
        if (detectorFilterEnabled == 1) {
            const double* srcL = detectorSource != 0 ? inSidechainL : inMainL;
            const double* srcR = detectorSource != 0 ? inSidechainR : inMainR;
            for (int t = 0; t < m; ++t)
                Matrix(detectorChannelMode, Sanitize(srcL[start + t]), Sanitize(srcR[start + t]), detL[t], detR[t]);
            const int last = 2 * static_cast<int>(detectorSlope) + 1;
            CascadeFilter::ProcessPairBlock(detectorHighPassL, detectorHighPassR, detL, detR, m, last);
            CascadeFilter::ProcessPairBlock(detectorLowPassL, detectorLowPassR, detL, detR, m, last);
        }
        for (int t = 0; t < m; ++t) {
            Prefiltered pre{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            if (mbFilterEnabled == 1)
                pre = {midL[t], midR[t], restL[t], restR[t], 0.0, 0.0};
            if (detectorFilterEnabled == 1) {
                pre.detectorL = detL[t];
                pre.detectorR = detR[t];
            }
            const int i = start + t;
            Step(inMainL[i], inMainR[i], inSidechainL[i], inSidechainR[i], detectorSource, inputChannelMode,
                 mbFilterEnabled, mbSlope, detectorChannelMode, detectorFilterEnabled, detectorSlope, dryWetPercent,
                 monitorMode, &pre);
            outLeft[i] = outL;
            outRight[i] = outR;
        }
    }
}

[[gnu::always_inline]] inline void CompressorEngine::Step(double inMainL, double inMainR, double inSidechainL,
                                                          double inSidechainR, int detectorSource,
                                                          ChannelMode inputChannelMode, int mbFilterEnabled,
                                                          SlopeIndex mbSlope, ChannelMode detectorChannelMode,
                                                          int detectorFilterEnabled, SlopeIndex detectorSlope,
                                                          double dryWetPercent, MonitorMode monitorMode,
                                                          const Prefiltered* pre)
{
    const double mainInL = Sanitize(inMainL);
    const double mainInR = Sanitize(inMainR);

    // 1. Detector source.
    double srcL = mainInL;
    double srcR = mainInR;
    if (detectorSource != 0) {
        srcL = Sanitize(inSidechainL);
        srcR = Sanitize(inSidechainR);
    }

    // 2. Input matrix.
    double p = 0.0;
    double q = 0.0;
    Matrix(inputChannelMode, mainInL, mainInR, p, q);

    // 3. Band split: only the middle band goes through the core.
    const bool split = mbFilterEnabled == 1;
    double restL = 0.0;
    double restR = 0.0;
    if (split) {
        if (pre) {
            p = pre->midL;
            q = pre->midR;
            restL = pre->restL;
            restR = pre->restR;
        } else {
            MultibandSplitter::SplitPair(mbSplitterL, mbSplitterR, p, q, mbSlope);
            p = mbSplitterL.midBand;
            q = mbSplitterR.midBand;
            restL = mbSplitterL.lowBand + mbSplitterL.highBand;
            restR = mbSplitterR.lowBand + mbSplitterR.highBand;
        }
    }

    // 4. Detector matrix.
    double dL = 0.0;
    double dR = 0.0;
    Matrix(detectorChannelMode, srcL, srcR, dL, dR);

    // 5. Detector filter.
    if (detectorFilterEnabled == 1 && pre) {
        dL = pre->detectorL;
        dR = pre->detectorR;
    } else if (detectorFilterEnabled == 1) {
        const int n = 2 * static_cast<int>(detectorSlope) + 1;
        CascadeFilter::ProcessPair(detectorHighPassL, detectorHighPassR, dL, dR, n);
        CascadeFilter::ProcessPair(detectorLowPassL, detectorLowPassR, dL, dR, n);
    }

    // 6. Compressor.
    ProcessSample(p, q, dL, dR, dryWetPercent);

    // 7. Recombination.
    const bool delayed = alignmentDelaySamples > 0 || alignmentDraining == 1;
    double tL = coreOutL;
    double tR = coreOutR;
    if (split) {
        if (delayed) {
            restL = alignmentDelays[kRestLeft].Process(restL);
            restR = alignmentDelays[kRestRight].Process(restR);
        }
        tL = restL + coreOutL;
        tR = restR + coreOutR;
    }

    // 8. Delayed input.
    double aL = mainInL;
    double aR = mainInR;
    if (delayed) {
        aL = alignmentDelays[kMainLeft].Process(mainInL);
        aR = alignmentDelays[kMainRight].Process(mainInR);
    }

    // 9. Decoding.
    double oL = 0.0;
    double oR = 0.0;
    Decode(inputChannelMode, tL, tR, aL, aR, oL, oR);

    // 10. Monitor sources run every sample, so switching the monitor finds them settled.
    double coreInL = p;
    double coreInR = q;
    double detFltL = dL;
    double detFltR = dR;
    double detL = srcL;
    double detR = srcR;
    double monL = mainInL;
    double monR = mainInR;
    double refL = mainInL;
    double refR = mainInR;
    if (delayed) {
        coreInL = alignmentDelays[kCoreInputLeft].Process(p);
        coreInR = alignmentDelays[kCoreInputRight].Process(q);
        detFltL = alignmentDelays[kDetectorFilteredLeft].Process(dL);
        detFltR = alignmentDelays[kDetectorFilteredRight].Process(dR);
        detL = alignmentDelays[kDetectorSourceLeft].Process(srcL);
        detR = alignmentDelays[kDetectorSourceRight].Process(srcR);
        monL = alignmentDelays[kMonitorMainLeft].Process(mainInL);
        monR = alignmentDelays[kMonitorMainRight].Process(mainInR);
        refL = alignmentDelays[kDeltaLeft].Process(mainInL);
        refR = alignmentDelays[kDeltaRight].Process(mainInR);
    }

    if (alignmentDraining == 1 && alignmentDelays[0].AtShortestDelay()) {
        alignmentDraining = 0;
        alignmentStale = 1;
    }
    if (!delayed) {
        double* last = lastAlignmentInputs;
        last[kMainLeft] = last[kMonitorMainLeft] = last[kDeltaLeft] = mainInL;
        last[kMainRight] = last[kMonitorMainRight] = last[kDeltaRight] = mainInR;
        last[kRestLeft] = restL;
        last[kRestRight] = restR;
        last[kCoreInputLeft] = p;
        last[kCoreInputRight] = q;
        last[kDetectorFilteredLeft] = dL;
        last[kDetectorFilteredRight] = dR;
        last[kDetectorSourceLeft] = srcL;
        last[kDetectorSourceRight] = srcR;
    }

    // 11. Monitor selection.
    switch (monitorMode) {
    case MonitorMode::Main:
        outL = monL;
        outR = monR;
        break;
    case MonitorMode::MainMB:
        outL = coreInL;
        outR = coreInR;
        break;
    case MonitorMode::MainMBCL:
        outL = coreOutL;
        outR = coreOutR;
        break;
    case MonitorMode::Det:
        outL = detL;
        outR = detR;
        break;
    case MonitorMode::DetFlt:
        outL = detFltL;
        outR = detFltR;
        break;
    case MonitorMode::Delta:
        if (split) {
            // The bands sum to an allpass copy of the input, not to the input: compare
            // with the same recombination and decoding of the uncompressed bands, so
            // that Delta carries only what the compressor changed.
            Decode(inputChannelMode, restL + coreInL, restR + coreInR, aL, aR, refL, refR);
        }
        outL = oL - refL;
        outR = oR - refR;
        break;
    case MonitorMode::Out:
    default:
        outL = oL;
        outR = oR;
        break;
    }
}
