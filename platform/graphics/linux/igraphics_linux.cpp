#include "platform/graphics/igraphics_linux.h"

namespace iplug::igraphics {

struct IGraphicsLinux::Impl {};

IGraphicsLinux::IGraphicsLinux(int width, int height, int fps, double scale)
    : IGraphics(width, height, fps, scale), mImpl(std::make_unique<Impl>()) {}
IGraphicsLinux::~IGraphicsLinux() = default;
bool IGraphicsLinux::DisplayAvailable() { return false; }
bool IGraphicsLinux::OpenWindow(uintptr_t, const char*, bool) { return false; }
void IGraphicsLinux::CloseWindow() {}
bool IGraphicsLinux::IsWindowOpen() const { return false; }
void IGraphicsLinux::Idle() {}
int IGraphicsLinux::GetConnectionFd() const { return -1; }
uintptr_t IGraphicsLinux::GetWindowId() const { return 0; }
bool IGraphicsLinux::CloseRequested() const { return false; }
int IGraphicsLinux::PixelWidth() const { return 0; }
int IGraphicsLinux::PixelHeight() const { return 0; }
bool IGraphicsLinux::ReadPixels(std::vector<unsigned char>&, int&, int&) { return false; }
bool IGraphicsLinux::WritePNG(const std::string&) { return false; }
void IGraphicsLinux::Resize(int width, int height, double scale) { IGraphics::Resize(width, height, scale); }
void IGraphicsLinux::DrawBitmap(const IBitmap&, const IRECT&, int, const IBlend*) {}
void IGraphicsLinux::FillRect(const IColor&, const IRECT&, const IBlend*) {}
void IGraphicsLinux::FillRoundRect(const IColor&, const IRECT&, float, const IBlend*) {}
void IGraphicsLinux::DrawRect(const IColor&, const IRECT&, const IBlend*, float) {}
void IGraphicsLinux::DrawLine(const IColor&, float, float, float, float, const IBlend*, float) {}
void IGraphicsLinux::FillTriangle(const IColor&, float, float, float, float, float, float, const IBlend*) {}
void IGraphicsLinux::DrawText(const IText&, const char*, const IRECT&, const IBlend*) {}
void IGraphicsLinux::ClipRegion(const IRECT& bounds) { IGraphics::ClipRegion(bounds); }
void IGraphicsLinux::OnCursorChanged() {}
void IGraphicsLinux::OnCursorHidden(bool, bool) {}
float IGraphicsLinux::MeasureTextWidth(const IText& text, const char* str) const { return IGraphics::MeasureTextWidth(text, str); }
void IGraphicsLinux::OnFontLoaded(const std::string&, const std::vector<unsigned char>&) {}

} // namespace iplug::igraphics
