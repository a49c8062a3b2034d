#pragma once

#include "platform/os/open_url.h"

#include <string>
#include <vector>

// Records what the desktop handler would be started with, for the test's lifetime.
struct SpawnRecorder {
  SpawnRecorder() {
    iplug::SetDesktopSpawnerForTesting([this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return true;
    });
  }
  ~SpawnRecorder() { iplug::SetDesktopSpawnerForTesting(nullptr); }
  std::vector<std::vector<std::string>> calls;
};
