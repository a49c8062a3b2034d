// The parameter keys a preset applies, the factory presets and the preset records.
#include "plugin/ixml_parameters.h"
#include "plugin/morvane2.h"
#include "plugin/preset_store.h"
#include "plugin/state_chunk.h"
#include "plugin/text_encoding.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

const PresetParamKeyTable PresetParamKeys = {
    {"kos_mode", kos_mode, 2, "%d"},
    {"klisten_mode", klisten_mode, 3, "%d"},
    {"kin_cfg", kin_cfg, 3, "%d"},
    {"kin_enable_filter", kin_enable_filter, 2, "%d"},
    {"kMB_HP", kMB_HP, 4, "%.1lf"},
    {"kMB_LP", kMB_LP, 4, "%.1lf"},
    {"kMB_SL", kMB_SL, 3, "%d"},
    {"ksc_cfg", ksc_cfg, 3, "%d"},
    {"kdet_cfg", kdet_cfg, 3, "%d"},
    {"kdet_enable_filter", kdet_enable_filter, 2, "%d"},
    {"kDF_HP", kDF_HP, 4, "%.1lf"},
    {"kDF_LP", kDF_LP, 4, "%.1lf"},
    {"kDF_SL", kDF_SL, 3, "%d"},
    {"kCL_type", kCL_type, 3, "%d"},
    {"kLDet_mode", kLDet_mode, 3, "%d"},
    {"kRMS_window", kRMS_window, 4, "%.1lf"},
    {"kThreshold_db", kThreshold_db, 4, "%.1lf"},
    {"kGainStage_mode", kGainStage_mode, 3, "%d"},
    {"kRatio", kRatio, 4, "%.1lf"},
    {"kKnee_db", kKnee_db, 4, "%.1lf"},
    {"kAttack_ms", kAttack_ms, 4, "%.3lf"},
    {"kRelease_ms", kRelease_ms, 4, "%.3lf"},
    {"kAutoRelease", kAutoRelease, 2, "%d"},
    {"kMakeupgain_db", kMakeupgain_db, 4, "%.1lf"},
    {"kAutoMakeupgain", kAutoMakeupgain, 2, "%d"},
    {"kdry_wet", kdry_wet, 4, "%.1lf"},
    {"klookahead", klookahead, 4, "%.3lf"},
    {"kmaxgr", kmaxgr, 4, "%.1lf"},
    {"kHold_ms", kHold_ms, 4, "%.1lf"},
    {nullptr, -1, 0, nullptr},
};

bool IsListedParam(const PresetParamKey* keys, int index, bool allAllowed) {
  if (!keys) return false;
  if (keys[0].index == -2) return allAllowed;
  for (const PresetParamKey* k = keys; k->index != -1; ++k)
    if (k->index == index) return true;
  return false;
}

namespace {

// Marks a value that a record has not been given; replaced by the parameter's default.
constexpr double kNotGiven = 9.999e-8;

// A dash in the table below: the preset does not name that parameter.
constexpr double X = std::numeric_limits<double>::quiet_NaN();

constexpr int kFirstColumn = kos_mode;   // the table's columns are indices 2 to 27
constexpr int kColumns = kdry_wet - kos_mode + 1;

struct FactoryPreset {
  const char* name;
  double values[kColumns];
};

// Factory presets 2 to 20; preset 1 is "Init", which names nothing. A choice value is its index.
// clang-format off
constexpr FactoryPreset kFactoryPresets[] = {
//                                               2  3  4  5  6       7        8  9 10 11 12      13       14 15 16 17   18     19 20    21   22    23     24 25   26 27
  {"Drums: Bus Parallel",                      {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 0, 0, 0.0, -20.0, 0, 4.0,  3.0, 30.0, 100.0, 0, 0.0, 0, 75.0}},
  {"Drums: Kick Round Ambience",               {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 1, 0, 0.0, -20.0, 0, 10.0, 1.0, 30.0, 200.0, 0, 1.0, 0, 100.0}},
  {"Drums: HiHat Slight Control",              {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 0, 0, 0.0, -15.0, 0, 4.0,  1.0, 1.0,  50.0,  0, 1.0, 0, 90.0}},
  {"Drums: OH Focus Ride",                     {X, X, 0, 1, 1500.0, 10000.0, 1, X, X, X, X,      X,       X, 1, 0, 0.0, -15.0, 0, 4.0,  1.0, 1.0,  500.0, 0, 0.0, 0, 100.0}},
  {"Drums: Snare Room Slight Parallel",        {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 0, 0, 0.0, -27.0, 0, 8.0,  0.0, 40.0, 200.0, 0, 2.0, 0, 80.0}},
  {"Drums: Toms Round",                        {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 0, 0, 0.0, -10.0, 0, 3.0,  1.0, 0.1,  500.0, 0, 6.0, 0, 100.0}},
  {"E-Bass: Hard Slight Parallel",             {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 0, 0, 0.0, -20.0, 0, 4.0,  3.0, 3.0,  200.0, 0, 8.0, 0, 40.0}},
  {"A-Guitar: Strum Round Slight Parallel",    {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 1, 0, 0.0, -12.0, 0, 2.5,  1.0, 0.1,  150.0, 0, 6.0, 0, 80.0}},
  {"E-Guitar: Solo Round Slight Parallel",     {X, X, X, X, X,      X,       X, X, X, X, X,      X,       X, 1, 0, 0.0, -10.0, 0, 2.5,  1.0, 0.3,  550.0, 0, 5.0, 0, 90.0}},
  {"E-Guitar: Shred Slight Parallel",          {0, 5, 0, 1, 80.0,   700.0,   0, 0, 0, 0, 300.0,  3400.0,  0, 0, 0, 2.0, -23.0, 0, 8.0,  0.0, 20.0, 60.0,  0, 6.0, 0, 80.0}},
  {"Vocals: Lead Male Modern Slight Parallel", {0, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 1, 200.0,  8000.0,  0, 1, 0, 0.0, -16.6, 0, 2.8,  2.0, 10.0, 50.0,  0, 6.0, 0, 90.0}},
  {"Vocals: Lead Female Modern Soft",          {0, 5, 0, 0, 200.0,  5500.0,  0, 0, 0, 1, 200.0,  5500.0,  0, 1, 0, 0.0, -15.2, 0, 4.0,  2.0, 10.0, 50.0,  0, 3.5, 0, 100.0}},
  {"Piano: Modern Moderate Slight Parallel",   {0, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 0, 300.0,  3400.0,  0, 0, 0, 0.0, -17.7, 0, 3.0,  3.0, 1.0,  70.0,  0, 5.0, 0, 75.8}},
  {"Strings: Smooth",                          {0, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 0, 300.0,  3400.0,  0, 0, 0, 0.0, -16.0, 0, 4.0,  2.0, 0.1,  50.0,  1, 0.0, 0, 90.0}},
  {"Bus: Vintage 1 2xOS",                      {1, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 0, 300.0,  3400.0,  0, 1, 0, 0.0, -9.0,  1, 4.0,  3.0, 0.05, 25.0,  0, 4.1, 0, 100.0}},
  {"Master: Glue Vintage 2xOS",                {1, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 0, 300.0,  3400.0,  0, 1, 0, 0.0, -9.0,  1, 1.5,  3.0, 10.0, 100.0, 0, 1.4, 0, 90.0}},
  {"Master: Aggressive 2xOS",                  {1, 5, 0, 0, 300.0,  3400.0,  0, 0, 0, 0, 300.0,  3400.0,  0, 1, 0, 0.0, -7.5,  0, 2.0,  1.0, 0.05, 100.0, 1, 2.5, 0, 70.0}},
  {"Bus: Vintage Black 76",                    {0, 5, 0, 0, 1.0,    22049.0, 0, 0, 0, 0, 1.0,    22049.0, 0, 0, 0, 0.0, -7.1,  1, 4.0,  0.0, 4.0,  50.0,  0, 0.0, 0, 100.0}},
  {"Bus: Vintage Blue 76",                     {0, 5, 0, 0, 1.0,    22049.0, 0, 0, 0, 0, 1.0,    22049.0, 0, 0, 0, 0.0, -12.8, 1, 4.0,  3.0, 4.0,  20.0,  0, 1.0, 0, 100.0}},
};
// clang-format on

// Fills a record's chunk anew: the head, the XML of the values (entries not given take the
// parameter's default) under the record's name, and the two sizes.
void AppendPresetChunk(const Morvane2* plugin, PresetSlot& record, std::vector<double>& values) {
  record.mChunk.Clear();   // a record holds one chunk, even a platform slot filled again
  const StateChunkHead head = BeginStateChunk(record.mChunk);
  for (int i = 0; i < plugin->NParams(); ++i) {
    double& v = values[static_cast<std::size_t>(i)];
    if (v == kNotGiven) v = plugin->GetParam(i)->GetDefault();
  }
  if (IXMLParameters::SerializePresetParams2XMLString(plugin, values.data(), record.mChunk, record.mName))
    EndStateChunk(record.mChunk, head);
  else
    record.mChunk.Resize(head.start);
}

} // namespace

void Morvane2::FillPresetFromNamedParams(PresetSlot& record, const char* name, std::span<const NamedParam> params) {
  record.mUsed = true;
  record.SetName(name);
  std::vector<double> values(static_cast<std::size_t>(NParams()), kNotGiven);
  for (const NamedParam& p : params) {
    const iplug::IParam* param = GetParam(p.index);
    if (!param) continue;
    const bool whole = param->Type() == iplug::IParam::kTypeBool || param->Type() == iplug::IParam::kTypeInt ||
                       param->Type() == iplug::IParam::kTypeEnum;
    values[static_cast<std::size_t>(p.index)] = whole ? std::trunc(p.value) : p.value;
  }
  AppendPresetChunk(this, record, values);
}

void Morvane2::MakePresetFromNamedParams(const char* name, std::span<const NamedParam> params) {
  PresetSlot* record = nullptr;
  if (mPresetStore.mUseOwnLists) {
    mPresetStore.mFactoryPresets.push_back(std::make_unique<PresetSlot>());
    record = mPresetStore.mFactoryPresets.back().get();
  } else {
    for (int i = 0; i < NPresets() && !record; ++i)
      if (!GetPreset(i)->mUsed) record = GetPreset(i);
    if (!record) return;
  }
  FillPresetFromNamedParams(*record, name, params);
}

int Morvane2::MakeFactoryPresets() {
  FillPresetFromNamedParams(mPresetStore.mInitPreset, "Init", {});
  MakePresetFromNamedParams("Init", {});
  if (mPresetStore.mUseOwnLists) CopyPresetToSlot(&mPresetStore.mInitPreset, 0);
  for (const FactoryPreset& preset : kFactoryPresets) {
    std::vector<NamedParam> named;
    for (int c = 0; c < kColumns; ++c)
      if (!std::isnan(preset.values[c])) named.push_back({kFirstColumn + c, preset.values[c]});
    MakePresetFromNamedParams(preset.name, named);
  }
  return 1 + static_cast<int>(std::size(kFactoryPresets));
}

void Morvane2::MakePresetFromFile(PresetSlot* record, const std::string& path, bool listedOnly) {
  if (!record) return;
  record->mUsed = true;
  std::vector<double> values(static_cast<std::size_t>(NParams()), kNotGiven);
  std::string storedName;
  LoadPresetXML2ParamArray(this, path, values.data(), &storedName, listedOnly);
  record->SetName(Utf8Cut(ToValidUtf8(storedName), kMaxPresetNameBytes).c_str());
  AppendPresetChunk(this, *record, values);
}

void Morvane2::CopyPresetToSlot(const PresetSlot* record, int slotIndex) {
  PresetSlot* slot = GetPreset(slotIndex);
  if (!record || !slot) return;
  if (slot != record) {
    slot->mChunk.Clear();
    slot->mChunk.PutBytes(record->mChunk.GetData(), record->mChunk.Size());
    slot->SetName(record->mName);
  }
  slot->mUsed = true;
}
