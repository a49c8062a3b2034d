// The preset menu's actions: load and save a preset file, save the default preset, and
// rebuild the user preset list from the data folder.
#include "plugin/morvane2.h"

#include "platform/os/paths.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kPresetBarTag = 3;
constexpr size_t kMaxPresetNameFromPath = 259;

// The preset name a file name gives: no folder, no extension (a leading dot is part of the name).
std::string PresetNameFromPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > kMaxPresetNameFromPath) name.resize(kMaxPresetNameFromPath);
  return name;
}

// The names in a folder, sorted as the user's locale collates them.
std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  return names;
}

} // namespace

void Morvane2::RunPresetAction(int action) {
  iplug::igraphics::IControl* bar = GetUI()->GetControlWithTag(kPresetBarTag);
  const std::string path = bar ? bar->FilePath() : std::string();
  switch (action) {
    case kaction_load_preset:
      if (!path.empty()) _LoadPresetXML(this, path, nullptr, false, false, false, false, nullptr);
      break;
    case kaction_save_preset: {
      if (path.empty()) break;
      const std::string name = PresetNameFromPath(path);
      std::string error;
      if (SavePresetXML(this, path, name.c_str(), false, false, nullptr, &error)) {
        // The bar shows the preset just saved.
        ModifyCurrentPreset(name.c_str());
        if (bar) bar->SetDirty(false);
      } else {
        // The system's reason follows "cannot write PATH" in the error.
        const std::string lead = "cannot write " + path;
        const std::string why = error.compare(0, lead.size(), lead) == 0 ? error.substr(lead.size()) : ": " + error;
        GetUI()->ShowMessageBox("Could not write " + path + why + ".", "Save preset");
      }
      break;
    }
    case kaction_save_default_preset:
      SaveDefaultPresetXML(this, mFormatFolder, false, false, nullptr);
      break;
    case kaction_scan_user_presets: {
      mPresetStore.mUserPresets.clear();
      // No usable data folder means no file access at all.
      if (mDataFolder.empty()) break;
      const std::vector<std::string> names = ListFolder(mDataFolder);
      if (names.size() < 2) break;
      for (const std::string& name : names) {
        if (name.size() < 4 || name.find(".hws") == std::string::npos) continue;
        const std::string file = mDataFolder + "/" + name;
        if (!iplug::IsRegularFile(file)) continue;
        if (!_LoadPresetXML(this, file, nullptr, false, true, false, false, nullptr)) continue;
        auto slot = std::make_unique<PresetSlot>();
        MakePresetFromFile(slot.get(), file, mPresetStore.mRestoreListedOnly);
        mPresetStore.mUserPresets.push_back(std::move(slot));
      }
      break;
    }
    default:
      break;
  }
}
