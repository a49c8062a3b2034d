#pragma once

#include "dsp/cascade_filter.h"
#include "dsp/channel_mode.h"
#include "dsp/compressor_core.h"
#include "dsp/delay_line.h"
#include "dsp/engine_parameters.h"
#include "dsp/filter_move.h"
#include "dsp/monitor_mode.h"
#include "dsp/multiband_splitter.h"
#include "dsp/slope_index.h"

// Memory a parameter push may need (longer delays, level windows of another length or kind),
// made off the audio thread for the sizes CompressorEngine::PlanBuffers names, so that the push
// itself allocates nothing. The push leaves the buffers it replaced here, to be freed off the
// audio thread.
struct EngineBuffers {
    static constexpr int kAlignmentLines = 14;
    struct Plan {
        int lookAheadCapacity = 0; // slots per look-ahead line, 0 when they are long enough
        int alignmentCapacity = 0; // slots per alignment line, 0 when they are long enough
        bool windows = false;      // level windows of another length or kind
        double windowSeconds = 0.0;
        LevelWindowKind windowKind = LevelWindowKind::SumOfSquares;
        double rate = 0.0; // the core's rate
        bool Empty() const { return lookAheadCapacity == 0 && alignmentCapacity == 0 && !windows; }
        bool operator==(const Plan&) const = default;
    };
    Plan plan; // what was allocated
    CoreBuffers core;
    DelayRing alignment[kAlignmentLines];

    // Allocates (and builds the windows) for a plan; false when memory runs out.
    bool Allocate(const Plan& p);
};

// The whole signal path of one plug-in instance at the processing rate (host rate times
// the oversampling factor). Per sample: detector source, input channel matrix, optional
// three-band split (only the middle band is compressed), detector matrix and filter, the
// compressor core, band recombination, decoding back to left/right and the monitor choice.
// Alignment delays hold everything that bypasses the core's look-ahead delay to the same
// delay, so every monitor choice, the recombination and the decoding stay sample-aligned.
//
// Set-up: Init(rate) once, then SetParameters before the first Process. The engine has no
// lock: SetParameters, ResetMeterFollowers and Init must never overlap Process on the same
// engine (the owner serialises them). Process never allocates, locks or throws.
struct CompressorEngine : CompressorCore {
    // Largest input magnitude taken as a signal; anything larger, and anything that is not
    // finite, enters as 0 (a filter fed it would overflow and stay NaN until the next rebuild).
    static constexpr double kMaxInputMagnitude = 1e100;
    static constexpr int kAlignmentDelayCount = EngineBuffers::kAlignmentLines;

    CompressorEngine() = default;
    ~CompressorEngine() = default; // the delay lines and the core free their own buffers
    CompressorEngine(const CompressorEngine&) = delete;
    CompressorEngine& operator=(const CompressorEngine&) = delete;

    // Prepares a new engine for a processing rate: resets the splitters and the detector
    // cascades, initialises the core and sizes the fourteen alignment delays (the headroom
    // only; SetParameters grows them to the look-ahead; glide 0.2 s). Returns false when a delay line could not get its memory (it then outputs 0).
    // Not for the audio thread.
    bool Init(double rate);

    // The parameter push: designs the band splitters and the detector cascades, sets the
    // core's parameters, updates its coefficients and sets the look-ahead of the alignment
    // delays. Filter states, envelopes, delay contents and the meter followers carry on; a
    // filter whose cuts or slope change moves to them by a fade (FilterMove).
    // Not for the audio thread while a block runs.
    void SetParameters(const EngineParameters& p);
    // The same push allocating nothing, for the audio thread between two blocks: what needs
    // memory takes it from `memory` (made for PlanBuffers(p); may be null) and, without it,
    // stays as it was until a push that has it.
    void SetParametersWith(const EngineParameters& p, EngineBuffers* memory);
    // True when SetParameters with p would allocate or empty buffers (a look-ahead longer than
    // the delays hold, level windows of another length or kind). Any other push only designs
    // and stores, and may run on the audio thread between two blocks.
    bool NeedsNewBuffers(const EngineParameters& p) const;
    // The memory a push of p needs beyond what the engine holds (empty when none).
    EngineBuffers::Plan PlanBuffers(const EngineParameters& p) const;
    // The core's look-ahead in samples that a push of a look-ahead of ms gives.
    int LookAheadSamplesFor(double ms) const;

    // One stereo sample; the result is in outL/outR. detectorSource 0 detects on the main
    // input, anything else on the side-chain; a switch is on only when it equals 1.
    void Process(double inMainL, double inMainR, double inSidechainL, double inSidechainR, int detectorSource,
                 ChannelMode inputChannelMode, int mbFilterEnabled, SlopeIndex mbSlope,
                 ChannelMode detectorChannelMode, int detectorFilterEnabled, SlopeIndex detectorSlope,
                 double dryWetPercent, MonitorMode monitorMode);

    // Process over n samples with settings that hold for the whole block; the outputs may be
    // the input buffers. Same result as n calls of Process.
    void ProcessBlock(const double* inMainL, const double* inMainR, const double* inSidechainL,
                      const double* inSidechainR, double* outLeft, double* outRight, int n, int detectorSource,
                      ChannelMode inputChannelMode, int mbFilterEnabled, SlopeIndex mbSlope,
                      ChannelMode detectorChannelMode, int detectorFilterEnabled, SlopeIndex detectorSlope,
                      double dryWetPercent, MonitorMode monitorMode);

    int alignmentDelaySamples = 0; // int(lookAhead / 1000 * processRate); delays run while > 0
    int alignmentCapacity = 0;     // capacity of each alignment delay: the look-ahead plus the headroom
    int alignmentDraining = 0;     // as the core's look-ahead delays (lookAheadDraining, lookAheadStale)
    int alignmentStale = 0;
    int alignmentFollowed = -1; // the alignmentDelaySamples the delays last followed (-1: none since Init)
    // While the alignment delays are stopped: the last sample each one's input saw.
    double lastAlignmentInputs[kAlignmentDelayCount] = {};
    MultibandSplitter mbSplitterL;
    MultibandSplitter mbSplitterR;
    CascadeFilter detectorHighPassL; // detector "LowCut"
    CascadeFilter detectorHighPassR;
    CascadeFilter detectorLowPassL; // detector "HiCut"
    CascadeFilter detectorLowPassR;
    // While a filter moves to a new setting: the filters above are the incoming ones, these
    // the outgoing ones, which run on with their old setting until the fade has ended.
    FilterMove mbMove;
    MultibandSplitter mbOutgoingL;
    MultibandSplitter mbOutgoingR;
    FilterMove detectorMove;
    CascadeFilter detectorOutgoingHighPassL;
    CascadeFilter detectorOutgoingHighPassR;
    CascadeFilter detectorOutgoingLowPassL;
    CascadeFilter detectorOutgoingLowPassR;
    // 0/1 main input (decoding), 2/3 low + high bands (recombination), 4/5 core input
    // (MainMB), 6/7 filtered detector (DetFlt), 8/9 detector source (Det), 10/11 main input
    // (Main), 12/13 main input (Delta).
    DelayLine alignmentDelays[kAlignmentDelayCount];
    // Lines fed the same signal run as one (the Main and Delta sources always hold the same as
    // the decoding's main input; with a stereo matrix and nothing switched on, every source).
    DelayLineSharing alignmentSharing;
    double processRate = 0.0; // host rate times the oversampling factor
    double outL = 0.0;        // result of the last Process
    double outR = 0.0;

private:
    void Push(const EngineParameters& p, EngineBuffers* memory, bool allocate);
    // The band split and the detector filter over a block, in place; restL/restR get the
    // low plus high bands.
    void SplitBands(double* p, double* q, double* restL, double* restR, int n, SlopeIndex mbSlope);
    void FilterDetector(double* left, double* right, int n, SlopeIndex detectorSlope);
    // A new band split or detector filter setting from a push: designed at once, or moved to.
    void TakeBandSetting(const FilterSetting& setting);
    void TakeDetectorSetting(const FilterSetting& setting);
    void DesignBandSplit();
    void DesignDetectorFilter();
    // A move begins: the outgoing filters take a copy of the incoming ones, which are then
    // prepared for the move's setting.
    void StartBandMove();
    void StartDetectorMove();
    // The incoming filters of a move from the outgoing ones: a cut that changes restarts
    // from rest, one that stays goes on; all are designed with the move's setting.
    void PrepareIncomingBandSplit();
    void PrepareIncomingDetectorFilter();
    // The outgoing filters' output over a piece during a move (middle bands and low + high
    // bands, or the detector channels).
    double moveScratch[4][kPairBlockFrames] = {};
    // Which alignment lines run and where each heard line's output goes (a slot of at most six,
    // or -1), for a monitor choice, split and input mode, while the sharing stays.
    struct AlignmentPlan {
        bool valid = false;
        MonitorMode monitor = MonitorMode::Out;
        bool split = false;
        ChannelMode input = ChannelMode::Stereo;
        int coinciding = -1; // which of the lines' inputs were the same buffer (see FinishDelayed)
        int runCount = 0;
        int run[kAlignmentDelayCount] = {};
        int slot[kAlignmentDelayCount] = {};
    };
    AlignmentPlan alignmentPlan;
    void PlanAlignment(bool split, ChannelMode inputChannelMode, MonitorMode monitorMode);
    // Steps 7-11 (recombination, alignment delays, decoding, monitor choice) over a piece while
    // the alignment delays run or drain. A drain that ends inside the piece stops the delays
    // after that sample; returns how many samples were finished (n unless a drain ended).
    int FinishDelayed(const double* mainInL, const double* mainInR, const double* srcL, const double* srcR,
                      const double* p, const double* q, const double* restL, const double* restR, const double* dL,
                      const double* dR, const double* coreLeft, const double* coreRight, double* oL, double* oR,
                      int n, bool split, ChannelMode inputChannelMode, MonitorMode monitorMode);
    // Steps 7-11 over a piece while the alignment delays are stopped (they stay stopped
    // for the piece): the monitor choice once, the stopped delays' last inputs once.
    void FinishUndelayed(const double* mainInL, const double* mainInR, const double* srcL, const double* srcR,
                         const double* p, const double* q, double* restL, double* restR, const double* dL,
                         const double* dR, const double* coreLeft, const double* coreRight, double* oL, double* oR,
                         int n, bool split, ChannelMode inputChannelMode, MonitorMode monitorMode);
};

namespace compressor_engine_detail {

// The input guard over a block: each sample as it is when |x| <= kMaxInputMagnitude, 0 when
// louder or NaN. SanitizeBlock picks the four-lane form where CpuHasAvx2(), the plain loop
// elsewhere; the output may be the input.
void SanitizeBlock(const double* in, double* out, int n);
void SanitizeBlockPlain(const double* in, double* out, int n);
void SanitizeBlockFourLanes(const double* in, double* out, int n);

} // namespace compressor_engine_detail
