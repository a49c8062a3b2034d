// What the editor's graphs draw from is copied from the plug-in under its lock: the
// settings follow parameter changes, histograms arrive as the editor's own copies, and
// copies taken on the UI thread never race with blocks, parameter changes or rebuilds.
#include "data_folder.h"
#include "editor/editor_controller.h"
#include "editor/graph_settings.h"
#include "editor/heat_map.h"
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "platform/graphics/igraphics_recording.h"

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
    // The plain values are set through the parameter path, and the snapshot must then hold them
    // unchanged.
    h.SetParamPlain(kThreshold_db, -30.0, iplug::kUI);
    h.SetParamPlain(kRatio, 6.0, iplug::kUI);
    h.SetParamPlain(kKnee_db, 4.0, iplug::kUI);
    h.SetParamPlain(kmaxgr, -9.0, iplug::kUI);
    h.SetParamPlain(kAttack_ms, 3.0, iplug::kUI);
    h.SetParamPlain(kHold_ms, 7.0, iplug::kUI);
    h.SetParamPlain(kRelease_ms, 120.0, iplug::kUI);
    // Type 0 must map to the attack-hold-release envelope mode with peak hold off.
    h.SetParamPlain(kCL_type, 0.0, iplug::kUI);
    const GraphSettings s = p.GraphSettingsSnapshot();
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.thresholdDb, -30.0);
    EXPECT_EQ(s.ratio, 6.0);
    // The upper ratio bound comes from the class constant, not from a parameter.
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
    CopyHistograms(p, in, out);
    EXPECT_EQ(in.binCount, 80);
    EXPECT_EQ(in.largest, 0.0) << "nothing processed yet";
    // Two channels of 4800 samples each, all at 0.5.
    h.ProcessBuffers(std::vector<std::vector<double>>(2, std::vector<double>(4800, 0.5)), {}, 2);
    CopyHistograms(p, in, out);
    // The count is 4800, not 9600, so the two channels of a frame add one count between them, and
    // every frame fell into the same bin.
    EXPECT_EQ(in.largest, 4800.0);
    EXPECT_EQ(in.bins[static_cast<size_t>(53)], 4800.0); // -6.02 dB: band int(79 * 53.98 / 80)
    // Processing filled the output histogram as well.
    EXPECT_GT(out.largest, 0.0);
}

// The UI thread draws both graphs, each recompute from a fresh snapshot, with fresh histogram
// copies, while blocks run, parameters change and the signal path is rebuilt (OS Mode,
// stream reset).
TEST(GraphSnapshotConcurrency, CopiesWhileBlocksRunAndRebuildsReplaceTheEngine)
{
    DataFolder folder;
    host::PluginHost h;
    Morvane2& p = h.Plugin();
    ASSERT_TRUE(h.Prepare(48000.0, 128));
    std::atomic<bool> stop{false};
    // The audio thread runs constant blocks until stop is set, so rebuilds happen while blocks are
    // running.
    std::thread audio([&] {
        std::vector<double> l(128, 0.3), r(128, -0.3), oL(128), oR(128);
        while (!stop.load()) h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
    });
    std::thread editor([&] {
        using namespace iplug::igraphics;
        IGraphicsRecording ui(664, 462, 1.0);
        auto* transfer = static_cast<IScope1*>(ui.AttachControl(new IScope1(IRECT(272.f, 216.f, 416.f, 360.f))));
        auto* response = static_cast<IScope2*>(ui.AttachControl(new IScope2(IRECT(272.f, 384.f, 416.f, 436.f))));
        // Each recompute pulls a fresh snapshot through these sources on the editor thread.
        transfer->SetSettingsSource([&p] { return p.GraphSettingsSnapshot(); });
        response->SetSettingsSource([&p] { return p.GraphSettingsSnapshot(); });
        int frames = 0;
        while (!stop.load()) {
            transfer->MarkForRecompute();
            response->MarkForRecompute();
            CopyHistograms(p, transfer->InputHistogram(), transfer->OutputHistogram());
            ui.ClearRecords();
            ui.SetAllControlsDirty();
            ui.Draw(ui.GetBounds());
            // Checked on every frame, including those drawn during an OS Mode change or a stream
            // reset. Replacing the engine must never leave the transfer graph with nothing to
            // draw.
            EXPECT_FALSE(ui.RecordsOf(transfer).empty()) << "an engine is always there to draw from";
            ++frames;
        }
        EXPECT_GT(frames, 0);
    });
    // The main thread acts as host. On rounds 0, 10, 20 and 30 it steps OS Mode through the
    // normalised values 0, 1/3, 2/3 and 1, and rounds 0, 13, 26 and 39 reset the stream. Each
    // round also resets the meters and pumps idle.
    for (int i = 0; i < 40; ++i) {
        h.SetParamFromHost(kThreshold_db, (i % 10) / 10.0);
        h.SetParamFromEditor(kRelease_ms, (i % 7) / 70.0);
        h.SetParamFromHost(kmaxgr, (i % 5) / 5.0);
        if (i % 10 == 0) h.SetParamFromEditor(kos_mode, (i / 10 % 4) / 3.0);
        if (i % 13 == 0) p.OnStreamReset();
        p.OnParamChange(kaction_reset_meters_1, iplug::kUI, -1);
        h.PumpIdle(20.0);
    }
    // Stop is set only after all rounds have run. Joining both threads makes sure their
    // expectations are counted before the test ends.
    stop.store(true);
    audio.join();
    editor.join();
}
