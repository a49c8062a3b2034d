// What the editor's graphs draw from is copied from the plug-in under its lock: the
// settings follow parameter changes, histograms arrive as the editor's own copies, and
// copies taken on the UI thread never race with blocks, parameter changes or rebuilds.
#include "data_folder.h"
#include "editor/graph_settings.h"
#include "editor/heat_map.h"
#include "editor/response_curve.h"
#include "editor/transfer_curve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using testing_support::DataFolder;

TEST(GraphSnapshot, SettingsFollowTheParameters)
{
    DataFolder folder;
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    h.SetParamPlain(kThreshold_db, -30.0, iplug::kUI);
    h.SetParamPlain(kRatio, 6.0, iplug::kUI);
    h.SetParamPlain(kKnee_db, 4.0, iplug::kUI);
    h.SetParamPlain(kmaxgr, -9.0, iplug::kUI);
    h.SetParamPlain(kAttack_ms, 3.0, iplug::kUI);
    h.SetParamPlain(kHold_ms, 7.0, iplug::kUI);
    h.SetParamPlain(kRelease_ms, 120.0, iplug::kUI);
    h.SetParamPlain(kCL_type, 0.0, iplug::kUI);
    const GraphSettings s = p.GraphSettingsSnapshot();
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.thresholdDb, -30.0);
    EXPECT_EQ(s.ratio, 6.0);
    EXPECT_EQ(s.ratioMax, Morvane2::kRatioMax);
    EXPECT_EQ(s.kneeDb, 4.0);
    EXPECT_EQ(s.maxGrDb, -9.0);
    EXPECT_EQ(s.attackMs, 3.0);
    EXPECT_EQ(s.holdMs, 7.0);
    EXPECT_EQ(s.releaseMs, 120.0);
    EXPECT_EQ(s.envelopeMode, static_cast<int>(EnvelopeMode::AttackHoldRelease));
    EXPECT_EQ(s.peakHoldEnabled, 0);
}

TEST(GraphSnapshot, HistogramsAreCopied)
{
    DataFolder folder;
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 256));
    HistogramCopy in, out;
    p.CopyHistograms(in, out);
    EXPECT_EQ(in.binCount, 80);
    EXPECT_EQ(in.largest, 0.0) << "nothing processed yet";
    h.ProcessBuffers(std::vector<std::vector<double>>(2, std::vector<double>(4800, 0.5)), {}, 2);
    p.CopyHistograms(in, out);
    EXPECT_EQ(in.largest, 4800.0);
    EXPECT_EQ(in.bins[static_cast<size_t>(53)], 4800.0); // -6.02 dB: band int(79 * 53.98 / 80)
    EXPECT_GT(out.largest, 0.0);
}

// The UI thread copies settings and histograms and recomputes both curves while blocks run,
// parameters change and the signal path is rebuilt (OS Mode, stream reset).
TEST(GraphSnapshotConcurrency, CopiesWhileBlocksRunAndRebuildsReplaceTheEngine)
{
    DataFolder folder;
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 128));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<double> l(128, 0.3), r(128, -0.3), oL(128), oR(128);
        while (!stop.load()) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
    });
    std::thread editor([&] {
        auto transfer = std::make_unique<TransferCurve>();
        auto response = std::make_unique<ResponseCurve>();
        HistogramCopy in, out;
        while (!stop.load()) {
            const GraphSettings s = p.GraphSettingsSnapshot();
            transfer->Compute(s);
            response->Compute(s);
            p.CopyHistograms(in, out);
            EXPECT_LE(in.binCount, HistogramCopy::kMaxBins);
        }
    });
    for (int i = 0; i < 40; ++i) {
        h.SetParamFromHost(kThreshold_db, (i % 10) / 10.0);
        h.SetParamFromEditor(kRelease_ms, (i % 7) / 70.0);
        h.SetParamFromHost(kmaxgr, (i % 5) / 5.0);
        if (i % 10 == 0) h.SetParamFromEditor(kos_mode, (i / 10 % 4) / 3.0);
        if (i % 13 == 0) p.OnStreamReset();
        p.OnParamChange(kaction_reset_meters_1, iplug::kUI, -1);
        h.PumpIdle(20.0);
    }
    stop.store(true);
    audio.join();
    editor.join();
}
