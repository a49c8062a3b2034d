// The laid-out editor drawing and refreshing its meters on its own thread while blocks run,
// parameters change from a host's thread and rebuilds replace the engine, the histograms and
// the followers (run under ThreadSanitizer in CI): the editor never reads freed memory and
// never a torn value.
#include "editor/iscope1.h"
#include "editor/iscope2.h"
#include "editor/layout.h"
#include "editor_support.h"
#include "host/plugin_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace iplug::igraphics;

TEST(EditorConcurrency, MetersAndGraphsWhileBlocksRunParametersChangeAndRebuildsReplaceTheEngine) {
  testing_support::DataFolder folder;
  host::PluginHost h;
  Morvane2& p = h.Plugin();
  ASSERT_TRUE(h.Prepare(48000.0, 128));
  auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 1.0);
  graphics->SetResourceLookup([](std::string_view name) -> std::span<const unsigned char> {
    const morvane2::resources::Resource* r = morvane2::resources::Find(name);
    return r ? r->bytes : std::span<const unsigned char>();
  });
  IGraphicsRecording* ui = graphics.get();
  p.OpenEditor(std::move(graphics));
  RunEditorLayout(&p, ui);
  ASSERT_TRUE(p.mLayoutDone);

  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<double> l(128), r(128), oL(128), oR(128);
    double phase = 0.0;
    while (!stop.load()) {
      for (size_t i = 0; i < l.size(); ++i, phase += 0.07) l[i] = r[i] = 0.8 * std::sin(phase);
      h.Process({l.data(), r.data()}, {}, {oL.data(), oR.data()}, 128);
      // A host leaves time between blocks; without it the lock would hardly ever be free.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::atomic<bool> hostDone{false};
  std::thread hostThread([&] {
    for (int i = 0; i < 30 && !stop.load(); ++i) {
      h.SetParamFromHost(kThreshold_db, (i % 10) / 10.0);
      h.SetParamFromHost(kRatio, (i % 7) / 7.0);
      h.SetParamFromHost(kmaxgr, (i % 5) / 5.0);
      h.SetParamFromHost(kAttack_ms, (i % 3) / 30.0);
      if (i % 15 == 7) h.SetParamFromEditor(kos_mode, (i / 15 + 1) / 3.0); // rebuilds
      if (i % 13 == 0) p.OnStreamReset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hostDone.store(true);
  });

  // The editor's thread: idle ticks (meters, graph hand-over) and frames.
  int frames = 0, refreshes = 0;
  while (!hostDone.load() || frames < 30) {
    if (p.MetersReady()) ++refreshes;
    h.PumpIdle(20.0);
    ui->ClearRecords();
    ui->DrawDirty();
    if (frames % 10 == 0) {
      p.mScope1->MarkForRecompute();
      p.mScope2->MarkForRecompute();
      ui->SetAllControlsDirty();
    }
    ++frames;
  }
  hostThread.join();
  stop.store(true);
  audio.join();
  EXPECT_GT(refreshes, 0) << "the meters were refreshed while blocks ran";
  // A final refresh and frame draw from the last engine.
  p.RequestMeterRefresh();
  h.PumpIdle(20.0);
  ui->ClearRecords();
  ui->SetAllControlsDirty();
  ui->DrawDirty();
  EXPECT_FALSE(ui->RecordsOf(p.mScope1).empty());
}
