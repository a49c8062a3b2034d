#include "platform/graphics/sofd_file_dialog.h"

namespace iplug::igraphics {

namespace {
class X11FileDialog final : public IFileDialog {
public:
  explicit X11FileDialog(uintptr_t parent) : mParent(parent) {}
  bool Run(EFileAction, const std::string&, const std::string&, std::string& pathOut) override {
    pathOut.clear();
    return false;
  }

private:
  uintptr_t mParent;
};
} // namespace

std::unique_ptr<IFileDialog> MakeX11FileDialog(uintptr_t parent) { return std::make_unique<X11FileDialog>(parent); }

} // namespace iplug::igraphics
