#pragma once
// A window of the host's own on the X display, for a plug-in's editor to live in: a top-level
// window with a plain background, on an X connection of the host's. The host resizes it when
// the editor asks and can read back what it shows.
#include <cstdint>
#include <memory>
#include <vector>

namespace host {

class HostWindow {
public:
  // Opens the display named by DISPLAY and maps a window of the size; null when the display
  // cannot be opened.
  static std::unique_ptr<HostWindow> Create(int width, int height, const char* title);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // The X window id handed to the plug-in as its parent.
  uintptr_t Id() const { return mWindow; }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  void Resize(int width, int height);
  // Destroys the window now, keeping the connection, as a host closing a project or a rack may
  // do before it closes the editor inside. The object then only waits to be released.
  void Destroy();
  // Unmaps or maps the window again, as a host hides its window (minimised, another tab).
  void Hide();
  void Show();
  // The window's contents as the server shows them, children included: RGB rows, top first;
  // only the part that lies on the screen.
  bool Capture(std::vector<uint8_t>& rgb, int& width, int& height) const;
  // The background colour (RGB) the window shows where nothing covers it.
  static constexpr uint32_t kBackground = 0xFF00FF;

private:
  HostWindow() = default;
  void* mDisplay = nullptr;
  uintptr_t mWindow = 0;
  int mWidth = 0, mHeight = 0;
};

} // namespace host
