#pragma once

#include "dsp/cascade_filter.h"
#include "dsp/channel_mode.h"
#include "dsp/compressor_core.h"
#include "dsp/delay_line.h"
#include "dsp/engine_parameters.h"
#include "dsp/monitor_mode.h"
#include "dsp/multiband_splitter.h"
#include "dsp/slope_index.h"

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
    static constexpr int kAlignmentDelayCount = 14;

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
    // delays. Filter states, envelopes, delay contents and the meter followers carry on.
    // Not for the audio thread while a block runs.
    void SetParameters(const EngineParameters& p);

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
    // While the alignment delays are stopped: the last sample each one's input saw.
    double lastAlignmentInputs[kAlignmentDelayCount] = {};
    MultibandSplitter mbSplitterL;
    MultibandSplitter mbSplitterR;
    CascadeFilter detectorHighPassL; // detector "LowCut"
    CascadeFilter detectorHighPassR;
    CascadeFilter detectorLowPassL; // detector "HiCut"
    CascadeFilter detectorLowPassR;
    // 0/1 main input (decoding), 2/3 low + high bands (recombination), 4/5 core input
    // (MainMB), 6/7 filtered detector (DetFlt), 8/9 detector source (Det), 10/11 main input
    // (Main), 12/13 main input (Delta).
    DelayLine alignmentDelays[kAlignmentDelayCount];
    double processRate = 0.0; // host rate times the oversampling factor
    double outL = 0.0;        // result of the last Process
    double outR = 0.0;

private:
    // Band-split and detector-filtered values of one frame, run ahead for a whole block.
    struct Prefiltered {
        double midL, midR, restL, restR, detectorL, detectorR;
    };

    // ProcessBlock with the band splitter or the detector filter on; kept out of line so the
    // plain block loop keeps its own small frame.
    [[gnu::noinline]] void ProcessBlockFiltered(const double* inMainL, const double* inMainR,
                                                const double* inSidechainL, const double* inSidechainR,
                                                double* outLeft, double* outRight, int n, int detectorSource,
                                                ChannelMode inputChannelMode, int mbFilterEnabled, SlopeIndex mbSlope,
                                                ChannelMode detectorChannelMode, int detectorFilterEnabled,
                                                SlopeIndex detectorSlope, double dryWetPercent,
                                                MonitorMode monitorMode);

    // The body of Process, inlined into the block loop. With pre, the filters' outputs
    // come from there instead of running here.
    void Step(double inMainL, double inMainR, double inSidechainL, double inSidechainR, int detectorSource,
              ChannelMode inputChannelMode, int mbFilterEnabled, SlopeIndex mbSlope,
              ChannelMode detectorChannelMode, int detectorFilterEnabled, SlopeIndex detectorSlope,
              double dryWetPercent, MonitorMode monitorMode, const Prefiltered* pre = nullptr);
};
