// The X11 file dialog: libsofd on a connection of its own, stepped from the editor's idle
// tick. Nothing waits here: each step handles the events already queued and returns.
#include "platform/graphics/sofd_file_dialog.h"

#include <X11/Xlib.h>
#ifndef HAVE_X11
#define HAVE_X11 1 // the X11 half of the header
#endif
#include <libsofd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace iplug::igraphics {

namespace {

// libsofd's state is global: one dialog per process.
std::atomic<bool> gDialogOpen{false};
std::string gExtension; // ".hws": files shown by default

int FilterByExtension(const char* name) {
  if (gExtension.empty()) return 1;
  const std::string n = name ? name : "";
  return n.size() >= gExtension.size() && n.compare(n.size() - gExtension.size(), gExtension.size(), gExtension) == 0;
}

class X11FileDialog final : public IFileDialog {
public:
  explicit X11FileDialog(uintptr_t parent) : mParent(parent) {}
  ~X11FileDialog() override { Close(); }

  bool Start(EFileAction action, const std::string& startFolder, const std::string& extension) override {
    if (mDisplay) return false;
    bool expected = false;
    if (!gDialogOpen.compare_exchange_strong(expected, true)) return false;
    mDisplay = XOpenDisplay(nullptr);
    if (!mDisplay) {
      gDialogOpen = false;
      return false;
    }
    mAction = action;
    gExtension = extension.empty() ? std::string() : "." + extension;
    if (!startFolder.empty()) {
      const std::string dir = startFolder.back() == '/' ? startFolder : startFolder + "/";
      x_fib_configure(0, dir.c_str());
    }
    x_fib_configure(1, action == EFileAction::Save ? "Save preset (choose the file to write)" : "Open preset");
    x_fib_cfg_filter_callback(gExtension.empty() ? nullptr : FilterByExtension);
    if (x_fib_show(mDisplay, static_cast<Window>(mParent), 0, 0, 1.0) != 0) {
      XCloseDisplay(mDisplay);
      mDisplay = nullptr;
      gDialogOpen = false;
      return false;
    }
    XFlush(mDisplay);
    return true;
  }

  EFileDialogState Poll(std::string& pathOut) override {
    pathOut.clear();
    if (!mDisplay) return EFileDialogState::Cancelled;
    while (x_fib_status() == 0 && XPending(mDisplay) > 0) {
      XEvent event;
      XNextEvent(mDisplay, &event);
      x_fib_handle_events(mDisplay, &event);
    }
    XFlush(mDisplay);
    const int status = x_fib_status();
    if (status == 0) return EFileDialogState::Running;
    if (status > 0) {
      if (char* name = x_fib_filename()) {
        pathOut = name;
        std::free(name);
        // A file to save gets the extension when it lacks it.
        if (mAction == EFileAction::Save && !gExtension.empty() && !pathOut.empty() &&
            !FilterByExtension(pathOut.c_str()))
          pathOut += gExtension;
      }
    }
    Close();
    return pathOut.empty() ? EFileDialogState::Cancelled : EFileDialogState::Chosen;
  }

  void Close() override {
    if (!mDisplay) return;
    x_fib_close(mDisplay);
    XCloseDisplay(mDisplay);
    mDisplay = nullptr;
    gDialogOpen = false;
  }

private:
  uintptr_t mParent;
  Display* mDisplay = nullptr;
  EFileAction mAction = EFileAction::Open;
};

} // namespace

std::unique_ptr<IFileDialog> MakeX11FileDialog(uintptr_t parent) { return std::make_unique<X11FileDialog>(parent); }

} // namespace iplug::igraphics
