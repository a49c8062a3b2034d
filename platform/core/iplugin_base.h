#pragma once
// Identity, the parameter list and the preset slots of the platform base.
#include "platform/core/config.h"
#include "platform/core/ibyte_chunk.h"
#include "platform/core/iparam.h"
#include "platform/core/preset_slot.h"

#include <memory>
#include <string>
#include <vector>

namespace iplug {

class IPluginBase {
public:
  explicit IPluginBase(const Config& config);
  virtual ~IPluginBase() = default;
  IPluginBase(const IPluginBase&) = delete;
  IPluginBase& operator=(const IPluginBase&) = delete;

  // State hooks. SaveState appends to the chunk and returns true on success; LoadState reads
  // from pos and returns the position after what it read, or -1 when it refused the data.
  // CheckState answers what LoadState would, changing nothing: the format bindings check a
  // whole carrier (several states, a trailing flag) before any of it is applied.
  virtual bool SaveState(IByteChunk& chunk) const { return false; }
  virtual int LoadState(const IByteChunk& chunk, int startPos) { return -1; }
  virtual int CheckState(const IByteChunk& chunk, int startPos) const { return -1; }

  const char* GetPluginName() const { return mPluginName.c_str(); }
  const char* GetProductName() const { return mProductName.c_str(); }
  const char* GetMfrName() const { return mMfrName.c_str(); }
  int GetPluginVersion() const { return mVersion; }
  // "major.minor.patch"
  std::string GetPluginVersionStr() const;
  int32_t GetUniqueID() const { return mUniqueID; }
  int32_t GetMfrID() const { return mMfrID; }
  bool DoesStateChunks() const { return mStateChunks; }
  const Config& GetConfig() const { return mConfig; }

  int NParams() const { return static_cast<int>(mParams.size()); }
  IParam* GetParam(int idx) { return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr; }
  const IParam* GetParam(int idx) const {
    return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr;
  }

  int NPresets() const { return static_cast<int>(mPresets.size()); }
  PresetSlot* GetPreset(int idx) {
    return idx >= 0 && idx < NPresets() ? mPresets[static_cast<size_t>(idx)].get() : nullptr;
  }
  int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
  void SetCurrentPresetIdx(int idx) {
    if (idx >= 0 && idx < NPresets()) mCurrentPresetIdx = idx;
  }
  const char* GetPresetName(int idx) const {
    return idx >= 0 && idx < NPresets() ? mPresets[static_cast<size_t>(idx)]->mName : "";
  }
  // Stores the current state (SaveState) in the current slot, renaming it when name is given.
  void ModifyCurrentPreset(const char* name = nullptr);
  // Restores a slot's state; true when its chunk was read (LoadState gave a position > 0).
  bool RestorePreset(int idx);
  // Number of used slots; appends slots until there are at least n.
  void EnsurePresetCount(int n);

protected:
  Config mConfig;
  std::string mPluginName, mProductName, mMfrName;
  int mVersion = 0;
  int32_t mUniqueID = 0, mMfrID = 0;
  bool mStateChunks = false;
  std::vector<std::unique_ptr<IParam>> mParams;
  std::vector<std::unique_ptr<PresetSlot>> mPresets;
  int mCurrentPresetIdx = 0;
};

} // namespace iplug
