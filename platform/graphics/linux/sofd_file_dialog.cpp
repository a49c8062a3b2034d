// The X11 file dialog: libsofd on a connection of its own, run to its end in a modal loop.
#include "platform/graphics/sofd_file_dialog.h"

#include <X11/Xlib.h>
#ifndef HAVE_X11
#define HAVE_X11 1 // the X11 half of the header
#endif
#include <libsofd.h>
#include <poll.h>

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

  bool Run(EFileAction action, const std::string& startFolder, const std::string& extension, std::string& pathOut) override {
    pathOut.clear();
    bool expected = false;
    if (!gDialogOpen.compare_exchange_strong(expected, true)) return false;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      gDialogOpen = false;
      return false;
    }
    gExtension = extension.empty() ? std::string() : "." + extension;
    if (!startFolder.empty()) {
      const std::string dir = startFolder.back() == '/' ? startFolder : startFolder + "/";
      x_fib_configure(0, dir.c_str());
    }
    x_fib_configure(1, action == EFileAction::Save ? "Save preset (choose the file to write)" : "Open preset");
    x_fib_cfg_filter_callback(gExtension.empty() ? nullptr : FilterByExtension);
    bool chosen = false;
    if (x_fib_show(dpy, static_cast<Window>(mParent), 0, 0, 1.0) == 0) {
      const int fd = ConnectionNumber(dpy);
      while (x_fib_status() == 0) {
        while (XPending(dpy) > 0) {
          XEvent event;
          XNextEvent(dpy, &event);
          x_fib_handle_events(dpy, &event);
        }
        if (x_fib_status() != 0) break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
      }
      if (x_fib_status() > 0) {
        if (char* name = x_fib_filename()) {
          pathOut = name;
          std::free(name);
          // A file to save gets the extension when it lacks it.
          if (action == EFileAction::Save && !gExtension.empty() && !FilterByExtension(pathOut.c_str())) pathOut += gExtension;
          chosen = !pathOut.empty();
        }
      }
      x_fib_close(dpy);
    }
    XCloseDisplay(dpy);
    gDialogOpen = false;
    return chosen;
  }

private:
  uintptr_t mParent;
};

} // namespace

std::unique_ptr<IFileDialog> MakeX11FileDialog(uintptr_t parent) { return std::make_unique<X11FileDialog>(parent); }

} // namespace iplug::igraphics
