#include "host/render/param_catalog.h"

#include "host/plugin_host.h"
#include "morvane2/identity.h"
#include "platform/core/iparam.h"
#include "plugin/ixml_parameters.h"
#include "plugin/morvane2.h"
#include "plugin/state_chunk.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace host {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A number as the plug-in shows it: as many decimals as the step has.
std::string FormatNumber(double value, double step) {
  int decimals = 0;
  for (double s = step; decimals < 6 && s > 0.0 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, s); s *= 10.0)
    ++decimals;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string JoinTexts(const std::vector<std::string>& texts, const char* sep) {
  std::string s;
  for (size_t i = 0; i < texts.size(); ++i) s += (i ? sep : "") + texts[i];
  return s;
}

template <typename Match> const PresetSlot* FindRecord(const PresetStore& store, Match match) {
  for (const auto& r : store.mFactoryPresets)
    if (r && match(std::string(r->mName))) return r.get();
  return nullptr;
}

} // namespace

int FindStateChunk(const std::vector<uint8_t>& state) {
  for (size_t p = 0; p + 16 <= state.size(); ++p)
    if (std::memcmp(state.data() + p, "RIFF", 4) == 0 && std::memcmp(state.data() + p + 12, "HWCM", 4) == 0)
      return p <= static_cast<size_t>(INT32_MAX) ? static_cast<int>(p) : -1;
  return -1;
}

ParamCatalog::ParamCatalog() : mHost(std::make_unique<PluginHost>(iplug::kAPIVST3)) {
  mPlugin = &mHost->Plugin();
  for (int i = 0; i < mPlugin->NParams(); ++i) {
    const iplug::IParam* p = mPlugin->ParamAt(i);
    if (!p) continue;
    ParamSpec s;
    s.index = i;
    s.name = p->GetName();
    s.label = p->GetLabel();
    s.choice = p->Type() != iplug::IParam::kTypeDouble;
    s.minValue = p->GetMin();
    s.maxValue = p->GetMax();
    s.step = p->GetStep();
    s.defaultValue = p->GetDefault();
    if (s.choice) {
      for (int k = static_cast<int>(s.minValue); k <= static_cast<int>(s.maxValue); ++k) {
        const char* t = p->GetDisplayText(k);
        s.texts.push_back(t ? t : std::to_string(k));
      }
    }
    mValues.push_back(s.defaultValue);
    mParams.push_back(std::move(s));
  }
}

ParamCatalog::~ParamCatalog() = default;

const ParamSpec* ParamCatalog::Find(const std::string& name) const {
  for (const ParamSpec& p : mParams)
    if (p.name == name) return &p;
  const ParamSpec* found = nullptr;
  for (const ParamSpec& p : mParams) {
    if (!SameIgnoringCase(p.name, name)) continue;
    if (found) return nullptr;
    found = &p;
  }
  return found;
}

std::vector<std::string> ParamCatalog::FactoryPresetNames() const {
  std::vector<std::string> names;
  for (const auto& r : mPlugin->Presets().mFactoryPresets)
    if (r) names.emplace_back(r->mName);
  return names;
}

bool ParamCatalog::HasFactoryPreset(const std::string& name) const {
  return FindRecord(mPlugin->Presets(), [&](const std::string& n) { return n == name; }) ||
         FindRecord(mPlugin->Presets(), [&](const std::string& n) { return SameIgnoringCase(n, name); });
}

bool ParamCatalog::ParseValue(const ParamSpec& p, const std::string& text, double* value, std::string* error) const {
  const std::string t = Trim(text);
  if (p.choice) {
    for (size_t k = 0; k < p.texts.size(); ++k)
      if (p.texts[k] == t) {
        *value = p.minValue + static_cast<double>(k);
        return true;
      }
    for (size_t k = 0; k < p.texts.size(); ++k)
      if (SameIgnoringCase(p.texts[k], t)) {
        *value = p.minValue + static_cast<double>(k);
        return true;
      }
    *error = "\"" + p.name + "\" has no choice \"" + t + "\"; accepted: " + JoinTexts(p.texts, ", ");
    return false;
  }
  const std::string range = FormatNumber(p.minValue, p.step) + " to " + FormatNumber(p.maxValue, p.step) +
                            (p.label.empty() ? "" : " " + p.label);
  double v = 0.0;
  if (!iplug::ParseNumberWithUnit(t, p.label, &v)) {
    *error = "\"" + p.name + "\" takes a number from " + range + "; \"" + t + "\" is not one";
    return false;
  }
  if (v < p.minValue || v > p.maxValue) {
    *error = "\"" + p.name + "\" takes " + range + "; " + t + " is out of range";
    return false;
  }
  *value = v;
  return true;
}

std::string ParamCatalog::DisplayText(const ParamSpec& p, double value) const {
  if (p.choice) {
    const double k = std::round(value - p.minValue);
    if (k >= 0.0 && k < static_cast<double>(p.texts.size())) return p.texts[static_cast<size_t>(k)];
    return FormatNumber(value, 1.0);
  }
  return FormatNumber(value, p.step) + (p.label.empty() ? "" : " " + p.label);
}

std::string ParamCatalog::HelpText() const {
  std::string s;
  for (const ParamSpec& p : mParams) {
    std::string what = p.choice ? JoinTexts(p.texts, " | ")
                                : FormatNumber(p.minValue, p.step) + " to " + FormatNumber(p.maxValue, p.step) +
                                      (p.label.empty() ? "" : " " + p.label) + ", step " + FormatNumber(p.step, p.step);
    char line[512];
    std::snprintf(line, sizeof line, "  %-27s %s (default %s)\n", p.name.c_str(), what.c_str(),
                  DisplayText(p, p.defaultValue).c_str());
    s += line;
  }
  return s;
}

double ParamCatalog::Value(int index) const {
  return index >= 0 && static_cast<size_t>(index) < mValues.size() ? mValues[static_cast<size_t>(index)] : 0.0;
}

void ParamCatalog::SetValue(int index, double value) {
  // Snapped to the step and clamped, as the plug-in's parameter takes it.
  if (const iplug::IParam* p = mPlugin->ParamAt(index)) mValues[static_cast<size_t>(index)] = p->Constrain(value);
}

namespace {

// The XML text of the well-formed state chunk at pos of bytes, or false.
bool ChunkText(const std::vector<uint8_t>& bytes, int pos, std::string* text, int* end) {
  if (pos < 0 || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  iplug::IByteChunk chunk;
  chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  StateChunkView view;
  const int e = CheckStateChunk(chunk, pos, &view);
  if (e < 0) return false;
  const auto* first = bytes.data() + view.textLengthPos + 4;
  text->assign(reinterpret_cast<const char*>(first), static_cast<size_t>(view.textLength));
  if (end) *end = e;
  return true;
}

} // namespace

bool ParamCatalog::ApplyDocument(const std::string& text, std::string* error) {
  PresetDocument doc;
  if (!ReadPresetDocument(mPlugin, text, false, true, false, &doc)) {
    *error = "its parameter text is damaged or belongs to another plug-in";
    return false;
  }
  for (const auto& [index, value] : doc.values) SetValue(index, value);
  mPresetName = doc.presetName;
  return true;
}

bool ParamCatalog::LoadState(const std::vector<uint8_t>& state, std::string* error) {
  const int pos = FindStateChunk(state);
  if (pos < 0) {
    *error = "it holds no " MORVANE2_PRODUCT_NAME " state";
    return false;
  }
  std::string text;
  if (!ChunkText(state, pos, &text, nullptr)) {
    *error = "its state chunk is damaged (sizes or tags do not hold)";
    return false;
  }
  return ApplyDocument(text, error);
}

bool ParamCatalog::ApplyFactoryPreset(const std::string& name, std::string* error) {
  const PresetSlot* r = FindRecord(mPlugin->Presets(), [&](const std::string& n) { return n == name; });
  if (!r) r = FindRecord(mPlugin->Presets(), [&](const std::string& n) { return SameIgnoringCase(n, name); });
  if (!r) {
    *error = "unknown preset \"" + name + "\"; factory presets: \"" + JoinTexts(FactoryPresetNames(), "\", \"") + "\"";
    return false;
  }
  // As the preset menu applies a record: through the plug-in's slot 0, only the parameters
  // presets carry; the slot, and so the state, then bears the record's name.
  if (!PutIntoPlugin()) {
    *error = "the factory preset \"" + name + "\" could not be recalled";
    return false;
  }
  PresetStore& store = mPlugin->Presets();
  store.mRestoreListedOnly = true;
  mPlugin->CopyPresetToSlot(r, 0);
  const bool recalled = mPlugin->RestorePreset(0);
  store.mRestoreListedOnly = false;
  if (!recalled || !TakeFromPlugin(error)) {
    *error = "the factory preset \"" + name + "\" could not be recalled";
    return false;
  }
  return true;
}

bool ParamCatalog::ApplyPresetFile(const std::string& path, std::string* error) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
      *error = "cannot read preset file " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  // As the preset menu's "Load preset ..." does: the parameters presets carry start from
  // their defaults, every parameter the file names takes its value, and the preset takes the
  // file's preset name.
  if (!PutIntoPlugin()) {
    *error = "the preset file " + path + " could not be applied";
    return false;
  }
  if (!mPlugin->_LoadPresetXML(mPlugin, path, nullptr, false, false, false, false, nullptr)) {
    *error = path + " is not a " MORVANE2_PRODUCT_NAME " preset file";
    return false;
  }
  return TakeFromPlugin(error);
}

bool ParamCatalog::WriteChunk(iplug::IByteChunk& chunk) const {
  const StateChunkHead head = BeginStateChunk(chunk);
  return IXMLParameters::SerializePresetParams2XMLString(mPlugin, mValues.data(), chunk, mPresetName.c_str()) &&
         EndStateChunk(chunk, head);
}

bool ParamCatalog::PutIntoPlugin() {
  iplug::IByteChunk chunk;
  return WriteChunk(chunk) && mPlugin->LoadState(chunk, 0) > 0;
}

bool ParamCatalog::TakeFromPlugin(std::string* error) {
  iplug::IByteChunk chunk;
  if (!mPlugin->SaveState(chunk)) {
    *error = "the plug-in gave no state";
    return false;
  }
  return LoadState(std::vector<uint8_t>(chunk.GetData(), chunk.GetData() + chunk.Size()), error);
}

bool ParamCatalog::WriteState(const std::vector<uint8_t>& moduleState, std::vector<uint8_t>* out) const {
  const int pos = FindStateChunk(moduleState);
  std::string oldText;
  int end = 0;
  if (!ChunkText(moduleState, pos, &oldText, &end)) return false;
  iplug::IByteChunk fresh;
  if (!WriteChunk(fresh)) return false;
  out->assign(moduleState.begin(), moduleState.begin() + pos);
  out->insert(out->end(), fresh.GetData(), fresh.GetData() + fresh.Size());
  out->insert(out->end(), moduleState.begin() + end, moduleState.end());
  return true;
}

bool ParamCatalog::WriteState(std::vector<uint8_t>* out) const {
  iplug::IByteChunk chunk;
  if (!WriteChunk(chunk)) return false;
  out->assign(chunk.GetData(), chunk.GetData() + chunk.Size());
  return true;
}

} // namespace host
