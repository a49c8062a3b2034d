// Every road by which values change all at once (a preset file, a factory or user preset, the
// preset menu's reset, a host's state) with the editor open: afterwards every control holds
// its parameter's value and shows it, a wheel notch or a drag goes on from the new value, and
// the meters start over.
#include "../plugin/data_folder.h"
#include "editor/editor_controller.h"
#include "editor/controls.h"
#include "editor/layout.h"
#include "editor_support.h"
#include "host/plugin_host.h"
#include "platform/core/iparam.h"
#include "plugin/param_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

using namespace editor_test;
using testing_support::DataFolder;

namespace {

// Centres of value boxes of the layout.
constexpr float kRatioX = 146.f, kRatioY = 279.f;
constexpr float kKneeX = 221.f, kKneeY = 279.f;
constexpr float kNameX = 300.f, kNameY = 70.f; // the preset bar's name

// Items of the preset menu: ">> Preset menu <<", -, "Load preset ...", "Reset to default", -,
// "Save preset ...", "Save as default", -, "Factory" >, -, "User" >.
constexpr int kLoadItem = 2, kResetItem = 3, kFactoryItem = 8, kUserItem = 10;

// The plug-in with its whole editor on the recording back end and a scripted file dialog.
struct Editor {
  DataFolder folder;
  std::unique_ptr<host::PluginHost> host = std::make_unique<host::PluginHost>();
  Morvane2& plugin = host->Plugin();
  IGraphicsRecording* ui = nullptr;
  ScriptedDialog* dialog = nullptr;
  double timeMs = 0.0;
  // What each control shows: the last text drawn in it.
  std::map<int, std::string> shown;

  Editor() {
    host->Prepare(48000.0, 256);
    auto graphics = std::make_unique<IGraphicsRecording>(664, 462, 1.0);
    graphics->SetResourceLookup([](std::string_view name) -> std::span<const unsigned char> {
      const morvane2::resources::Resource* r = morvane2::resources::Find(name);
      return r ? r->bytes : std::span<const unsigned char>();
    });
    auto scripted = std::make_unique<ScriptedDialog>();
    dialog = scripted.get();
    graphics->SetFileDialog(std::move(scripted));
    ui = graphics.get();
    plugin.OpenEditor(std::move(graphics));
    LayoutEditor(*EditorOf(plugin), ui);
    Draw();
  }

  void Draw() {
    ui->ClearRecords();
    ui->DrawDirty();
    for (const DrawRecord& r : ui->Records())
      if (r.kind == DrawRecord::Kind::Text && r.controlIdx >= 0) shown[r.controlIdx] = r.text;
  }
  void Idle() {
    host->PumpIdle(20.0);
    Draw();
  }
  void Click(float x, float y) {
    timeMs += 1000.0;
    ui->ProcessMouseDown(x, y, IMouseMod(true, false), timeMs);
    ui->ProcessMouseUp(x, y, IMouseMod(true, false));
  }
  void ChooseItem(int column, int item) {
    IRECT r;
    ASSERT_TRUE(FindMenuItem(*ui, column, item, r));
    Click(r.MW(), r.MH());
  }
  // One item of the preset menu, or one item of its submenu.
  void PresetMenu(int item, int subItem = -1) {
    Click(kNameX, kNameY);
    ChooseItem(0, item);
    if (subItem >= 0) ChooseItem(1, subItem);
  }
  // A host changes a value (the editor follows at the next idle tick).
  void HostSets(int index, double value) {
    iplug::IParam* p = plugin.GetParam(index);
    ASSERT_TRUE(plugin.SetParameterValueFromHost(index, p->ToNormalized(value)));
  }
  void SetTestValues() {
    HostSets(kRatio, 9.9);
    HostSets(kKnee_db, 3.3);
    HostSets(kAttack_ms, 77.0);
  }
  void SetDefaults() {
    for (int i : {kRatio, kKnee_db, kAttack_ms}) HostSets(i, plugin.GetParam(i)->GetDefault());
  }
  double Value(int index) { return plugin.GetParam(index)->Value(); }
  void Wheel(float x, float y, float d) { ui->ProcessMouseWheel(x, y, IMouseMod(), d); }
  // A drag upward by `pixels` points, a point at a time.
  void DragUp(float x, float y, int pixels) {
    timeMs += 1000.0;
    const IMouseMod left(true, false);
    ui->ProcessMouseDown(x, y, left, timeMs);
    for (int i = 1; i <= pixels; ++i) ui->ProcessMouseMove(x, y - static_cast<float>(i), left, timeMs + i);
    ui->ProcessMouseUp(x, y - static_cast<float>(pixels), left);
  }
};

// Every value box shows its value text; right after a restore every bound control also holds
// its parameter's value (a drag leaves a control between the parameter's steps).
void ExpectControlsShowTheValues(Editor& e, bool valuesToo = true) {
  for (int i = 0; i < e.ui->NControls(); ++i) {
    IControl* c = e.ui->GetControl(i);
    const iplug::IParam* p = c->GetParam();
    if (!p) continue;
    if (valuesToo) {
      EXPECT_NEAR(c->GetValue(), p->GetNormalized(), 1e-9) << "control " << i << " (" << p->GetName() << ")";
    }
    if (dynamic_cast<IBParameterControlHM*>(c)) {
      EXPECT_EQ(e.shown[i], p->GetDisplay()) << p->GetName();
    }
  }
}

// A wheel notch up on Ratio and a drag up on Knee start from the values now in force.
void ExpectWheelAndDragGoOnFromTheValues(Editor& e) {
  const double ratio = e.Value(kRatio), knee = e.Value(kKnee_db);
  e.Wheel(kRatioX, kRatioY, 1.f);
  EXPECT_GT(e.Value(kRatio), ratio + 1e-9);
  EXPECT_LT(e.Value(kRatio), ratio + 1.0) << "one notch from " << ratio;
  e.DragUp(kKneeX, kKneeY, 6);
  EXPECT_GT(e.Value(kKnee_db), knee + 1e-9);
  EXPECT_LT(e.Value(kKnee_db), knee + 3.0) << "a short drag from " << knee;
  e.Draw();
  ExpectControlsShowTheValues(e, false);
}

struct Route {
  const char* name;
  // Makes what the route restores hold Ratio 9.9, Knee 3.3, Attack 77 (or the defaults for the
  // reset), with the plug-in back at other values, then restores it through the route.
  std::function<void(Editor&)> run;
};

void SaveTestPresetFile(Editor& e, const std::string& path) {
  e.SetTestValues();
  ASSERT_TRUE(e.plugin.SavePresetXML(&e.plugin, path, "Mine", false, false, nullptr));
  e.SetDefaults();
  e.Idle();
}

// "Load preset ..." of a file with the test values.
void LoadTestPresetFile(Editor& e) {
  const std::string path = (e.folder.Root() / "loaded.hws").string();
  SaveTestPresetFile(e, path);
  e.dialog->answer = path;
  e.PresetMenu(kLoadItem);
}

const Route kRoutes[] = {
    {"load preset file", [](Editor& e) { LoadTestPresetFile(e); }},
    {"factory preset",
     [](Editor& e) {
       // "Drums: Kick Round Ambience": Ratio 10, Knee 1, Attack 30.
       e.PresetMenu(kFactoryItem, 2);
       ASSERT_EQ(e.Value(kRatio), 10.0);
     }},
    {"user preset",
     [](Editor& e) {
       SaveTestPresetFile(e, e.plugin.mDataFolder + "/Mine.hws");
       e.PresetMenu(kUserItem, 0);
     }},
    {"reset after a preset file",
     [](Editor& e) {
       LoadTestPresetFile(e);
       e.Draw();
       e.PresetMenu(kResetItem);
       ASSERT_EQ(e.Value(kKnee_db), e.plugin.GetParam(kKnee_db)->GetDefault());
     }},
    {"host state",
     [](Editor& e) {
       e.SetTestValues();
       iplug::IByteChunk state;
       ASSERT_TRUE(e.plugin.SaveState(state));
       e.SetDefaults();
       e.Idle();
       ASSERT_GT(e.plugin.LoadState(state, 0), 0);
     }},
};

} // namespace

TEST(RestoreRoutes, ControlsTakeEveryValueAndTheNextWheelOrDragStartsFromIt) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Editor e;
    route.run(e);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_FALSE(e.ui->IsPopupMenuOpen());
    // No idle tick between the restore and what the user does next.
    e.Draw();
    ExpectControlsShowTheValues(e);
    ExpectWheelAndDragGoOnFromTheValues(e);
  }
}

TEST(RestoreRoutes, MetersStartOverAfterEveryRestore) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    Editor e;
    // Loud audio well above the threshold: the gain-reduction read-out shows a reduction.
    e.HostSets(kThreshold_db, -40.0);
    e.HostSets(kRatio, 8.0);
    std::vector<std::vector<double>> in(2, std::vector<double>(48000));
    for (size_t i = 0; i < in[0].size(); ++i) in[0][i] = in[1][i] = 0.9 * std::sin(0.05 * static_cast<double>(i));
    e.host->ProcessBuffers(in, {}, 2);
    e.Idle();
    ITextControl* gr = dynamic_cast<ITextControl*>(e.ui->GetControl(EditorOf(e.plugin)->mMeterControls[9]));
    ITextControl* input = dynamic_cast<ITextControl*>(e.ui->GetControl(EditorOf(e.plugin)->mMeterControls[7]));
    ASSERT_TRUE(gr && input);
    ASSERT_LT(std::stod(gr->GetStr()), -10.0) << "the reduction before the restore";
    ASSERT_STRNE(input->GetStr(), "-inf");
    route.run(e);
    if (testing::Test::HasFatalFailure()) return;
    // No audio runs after the restore (a stopped transport): the read-outs start over all the same.
    e.Idle();
    EXPECT_STREQ(gr->GetStr(), "0.0");
    EXPECT_STREQ(input->GetStr(), "-inf");
    EXPECT_EQ(e.shown[EditorOf(e.plugin)->mMeterControls[9]], "0.0") << "what the read-out shows";
  }
}
