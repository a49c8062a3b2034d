// The window back end: pugl for the window, the OpenGL context and the events; NanoVG for
// drawing. The controls are drawn into a framebuffer object that keeps the editor's picture
// between frames, so a frame redraws only the dirty controls' rectangles; the window shows that
// picture with the editor's widgets (menu, text entry, message box, tooltip) drawn over it.
//
// With a software renderer (Mesa's llvmpipe, what machines without a GPU driver use) every
// pixel costs CPU time, so a frame also shows only what changed: the box around the changed
// rectangles is copied from the framebuffer into the back buffer, the widgets drawn over it
// there, and only that box copied to the window (GLX_MESA_copy_sub_buffer). Where that
// extension is missing, and for the window system's own exposes, the whole picture is shown
// and swapped.
//
// Such a renderer also pays for every pixel of every shape it is handed, the parts a clip hides
// included, and NanoVG's one general shader is dear per pixel: shapes are cut to the clip
// before they go to it, a curve is one stroke and a heat-map strip one textured fill, bitmaps
// are drawn only where their texels show, and the whole pixels of a bitmap come from a copy
// already scaled, blended by a plain texture program.
#include "platform/graphics/igraphics_linux.h"

#include "platform/graphics/image_codec.h"
#include "platform/graphics/linux/x_window_watch.h"
#include "platform/graphics/sofd_file_dialog.h"
#include "platform/graphics/text_metrics.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

extern "C" {
#include <pugl/gl.h>
#include <pugl/pugl.h>
}

#include <nanovg.h>
#define NANOVG_GL2_IMPLEMENTATION
#include <nanovg_gl.h>
// Framebuffer objects are part of every OpenGL this runs on (Mesa): allow them with GL2.
#define NANOVG_FBO_VALID 1
#include <nanovg_gl_utils.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>

namespace iplug::igraphics {

struct IGraphicsLinux::Impl {
  IGraphicsLinux* owner = nullptr;
  PuglWorld* world = nullptr;
  PuglView* view = nullptr;
  // Whether the window still exists and shows; made with the connection, freed after it.
  std::unique_ptr<XWindowWatch> watch;
  NVGcontext* vg = nullptr;
  NVGLUframebuffer* fbo = nullptr;
  int fboW = 0, fboH = 0;
  bool canvasValid = false; // the framebuffer holds the whole editor
  bool windowValid = false; // the window shows the whole picture (a full frame since the last change of size)
  IRECT shownOverlay;       // where the widgets drew in the window's last frame
  int shownW = 0, shownH = 0; // the window's size at the last whole frame
  IRECT shapeLimit;         // not empty: filled shapes are cut to it (layout points), as to a clip
  double lastFrameMs = -1.0e9;
  double lastSizeCheckMs = -1.0e9;
  PFNGLXCOPYSUBBUFFERMESAPROC copySubBuffer = nullptr; // null: frames show the whole picture
  bool visible = false;
  bool closeRequested = false;
  bool entered = false;
  std::map<std::string, int> fonts;
  // Textures of the bitmaps; the shared data keeps each key alive.
  std::map<const BitmapData*, std::pair<std::shared_ptr<const BitmapData>, int>> images;
  // Pointer held in place while the cursor is hidden.
  bool holding = false;
  float holdX = 0.f, holdY = 0.f;
  bool warping = false;
  // The last window size imposed from outside, answered once.
  int imposedW = 0, imposedH = 0;
  // Textures of the cell strips, each holding the texels it was last given. A strip drawn
  // again with the same cells (the same graph in another dirty rectangle) draws from the
  // texture that holds them; other cells go to a texture no draw of the window's current frame
  // uses. Writing a texture that a draw not yet rendered reads would make the software
  // renderer render everything so far and wait for it, which costs more than the whole draw.
  struct CellTexture {
    int w = 0, h = 0, image = 0;
    std::vector<unsigned char> texels;
  };
  std::vector<CellTexture> cellTextures;
  size_t cellTexturesUsed = 0; // the first ones are used by the window's current frame
  std::vector<unsigned char> cellTexels;

  // Bitmap frames drawn at the current scale onto a transparent framebuffer, one frame at one
  // offset within a pixel each: where a frame covers whole pixels of the canvas, those pixels
  // are blended from here, texel for pixel, instead of being sampled from the bitmap again.
  // The renderer shades every pixel of a bitmap through NanoVG's general shader, which costs
  // far more than the plain texture program.
  struct ScaledFrame {
    const BitmapData* data = nullptr;
    int frame = 0;
    float fx = 0.f, fy = 0.f; // the frame's top-left corner within its pixel
    double scale = 0.0;
    int originX = 0, originY = 0; // canvas pixel of the cache's top-left corner, less the whole-pixel offset
    NVGLUframebuffer* fb = nullptr;
    int w = 0, h = 0;
  };
  std::vector<ScaledFrame> scaledFrames;
  size_t scaledPixels = 0;
  // Where a bitmap frame shows anything (alpha above 0): a rectangle of texels within the
  // frame, empty when it shows nothing; and a rectangle of texels inside it that shows nothing
  // (the opening of a frame drawn around something), empty when there is none.
  struct Shape {
    IRECT visible, hole;
  };
  std::map<std::pair<const BitmapData*, int>, Shape> shapes;
  bool drawingAroundHole = false; // a bitmap is being drawn in parts around its opening
  bool drawingCanvas = false; // the canvas framebuffer is bound and being drawn

  // A program that draws a texture's texels as they are, blended over the target: a scaled
  // copy drawn over the canvas gives what drawing the bitmap there gives, at a fraction of the
  // cost of NanoVG's general shader. 0: not made yet; -1: could not be made.
  GLint copyProgram = 0;
  GLint copyView = -1, copyTexture = -1;

  bool MakeCopyProgram() {
    if (copyProgram) return copyProgram > 0;
    copyProgram = -1;
    static const char* vertex = "#version 110\n"
                                "attribute vec2 pos;\nattribute vec2 uv;\nuniform vec2 view;\nvarying vec2 tc;\n"
                                "void main() {\n  tc = uv;\n"
                                "  gl_Position = vec4(2.0 * pos.x / view.x - 1.0, 1.0 - 2.0 * pos.y / view.y, 0.0, 1.0);\n}\n";
    static const char* fragment = "#version 110\n"
                                  "uniform sampler2D tex;\nvarying vec2 tc;\n"
                                  "void main() { gl_FragColor = texture2D(tex, tc); }\n";
    auto compile = [](GLenum type, const char* source) {
      const GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      GLint ok = 0;
      glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
      if (!ok) {
        glDeleteShader(shader);
        return 0u;
      }
      return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = vs && fs ? glCreateProgram() : 0;
    if (program) {
      glAttachShader(program, vs);
      glAttachShader(program, fs);
      glBindAttribLocation(program, 0, "pos");
      glBindAttribLocation(program, 1, "uv");
      glLinkProgram(program);
      GLint ok = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (ok) {
        copyProgram = static_cast<GLint>(program);
        copyView = glGetUniformLocation(program, "view");
        copyTexture = glGetUniformLocation(program, "tex");
      } else {
        glDeleteProgram(program);
      }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return copyProgram > 0;
  }

  // Draws texels (sl, st)-(sr, sb) of a w x h texture (rows top down, as the picture's) over
  // pixels (pl, pt)-(pr, pb) of the bound target, w x h pixels: one texel per pixel, blended as
  // NanoVG blends (premultiplied source over).
  void DrawCopy(GLuint texture, int tw, int th, int sl, int st, int sr, int sb, int pl, int pt, int pr, int pb, int w, int h) {
    const float u0 = static_cast<float>(sl) / static_cast<float>(tw), u1 = static_cast<float>(sr) / static_cast<float>(tw);
    const float v0 = 1.f - static_cast<float>(st) / static_cast<float>(th), v1 = 1.f - static_cast<float>(sb) / static_cast<float>(th);
    const float x0 = static_cast<float>(pl), x1 = static_cast<float>(pr), y0 = static_cast<float>(pt), y1 = static_cast<float>(pb);
    const float vertices[] = {x0, y0, u0, v0, x0, y1, u0, v1, x1, y0, u1, v0, x1, y1, u1, v1};
    glUseProgram(static_cast<GLuint>(copyProgram));
    glUniform2f(copyView, static_cast<float>(w), static_cast<float>(h));
    glUniform1i(copyTexture, 0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), vertices);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), vertices + 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
    RestoreTexture();
  }

  // NanoVG remembers which texture it bound last and skips binding it again: put it back.
  void RestoreTexture() {
    const GLNVGcontext* gl = static_cast<const GLNVGcontext*>(nvgInternalParams(vg)->userPtr);
    glBindTexture(GL_TEXTURE_2D, gl->boundTexture);
  }

  void DropScaledFrames() {
    for (ScaledFrame& f : scaledFrames)
      if (f.fb) nvgluDeleteFramebuffer(f.fb);
    scaledFrames.clear();
    scaledPixels = 0;
  }

  // Ends a NanoVG frame: its draw calls go to the renderer.
  void EndFrame() { nvgEndFrame(vg); }
  // A new frame of the window starts: what the last one drew has been rendered.
  void StartWindowFrame() { cellTexturesUsed = 0; }
  // A texture of w x h texels holding cellTexels (0 when none could be made).
  int TakeCellTexture(int w, int h) {
    for (size_t i = 0; i < cellTexturesUsed; ++i)
      if (cellTextures[i].w == w && cellTextures[i].h == h && cellTextures[i].texels == cellTexels) return cellTextures[i].image;
    // Unused so far in this frame: the one that holds these texels already, else the first.
    size_t k = cellTexturesUsed;
    for (size_t i = cellTexturesUsed; i < cellTextures.size(); ++i)
      if (cellTextures[i].w == w && cellTextures[i].h == h && cellTextures[i].texels == cellTexels) k = i;
    if (k == cellTextures.size()) cellTextures.emplace_back();
    std::swap(cellTextures[k], cellTextures[cellTexturesUsed]);
    CellTexture& t = cellTextures[cellTexturesUsed];
    if (t.w != w || t.h != h || t.image <= 0) {
      if (t.image > 0) nvgDeleteImage(vg, t.image);
      t.w = w;
      t.h = h;
      t.image = nvgCreateImageRGBA(vg, w, h, NVG_IMAGE_NEAREST, nullptr);
      t.texels.clear();
    }
    if (t.image <= 0) return 0;
    if (t.texels != cellTexels) {
      nvgUpdateImage(vg, t.image, cellTexels.data());
      t.texels = cellTexels;
    }
    ++cellTexturesUsed;
    return t.image;
  }

  Display* display() const { return world ? static_cast<Display*>(puglGetNativeWorld(world)) : nullptr; }
  Window window() const { return view ? static_cast<Window>(puglGetNativeView(view)) : 0; }
  bool gone() const { return watch && watch->Gone(); }

  // Makes the context current outside pugl's own expose handling.
  // The part of the window that can show, as the X server has it now (0 x 0 when unknown).
  void WindowSize(int& w, int& h) const {
    w = h = 0;
    Window root = 0;
    int x = 0, y = 0;
    unsigned ww = 0, hh = 0, border = 0, depth = 0;
    if (display() && window() && XGetGeometry(display(), window(), &root, &x, &y, &ww, &hh, &border, &depth)) {
      w = static_cast<int>(ww);
      h = static_cast<int>(hh);
      // Inside a host's window, only what the parent's size lets show.
      Window parent = 0, *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(display(), window(), &root, &parent, &children, &n)) {
        if (children) XFree(children);
        int px = 0, py = 0;
        unsigned pw = 0, ph = 0;
        if (parent && parent != root && XGetGeometry(display(), parent, &root, &px, &py, &pw, &ph, &border, &depth)) {
          w = std::min(w, static_cast<int>(pw) - x);
          h = std::min(h, static_cast<int>(ph) - y);
        }
      }
    }
  }

  bool Enter() {
    if (entered) return true;
    if (!view || gone()) return false;
    entered = puglEnterContext(view) == PUGL_SUCCESS;
    return entered;
  }
  void Leave() {
    if (!entered) return;
    (void)puglLeaveContext(view); // no swap: nothing was shown
    entered = false;
  }
};

namespace {

NVGcolor ToNVG(const IColor& c, const IBlend* blend) {
  const float a = static_cast<float>(c.A) / 255.f * std::clamp(BlendWeight(blend), 0.f, 1.f);
  return nvgRGBAf(static_cast<float>(c.R) / 255.f, static_cast<float>(c.G) / 255.f, static_cast<float>(c.B) / 255.f, a);
}

// The part of a filled rectangle that can show through the clip. The clip itself is applied
// per pixel (NanoVG's scissor), but the renderer still shades every pixel of the shape: a
// background drawn under a small dirty rectangle would cost the whole window. The margin of
// two pixels keeps the cut edges' anti-aliasing where the scissor shows nothing, so every pixel
// comes out as without the cut.
IRECT WithinClip(const IRECT& r, const IRECT& clip, double scale) {
  if (clip.Empty()) return r;
  return r.Intersect(clip.GetPadded(2.f / static_cast<float>(scale)));
}

// Whether a shape within the box (layout points) can show at all: a shape wholly outside the
// clip is not handed to the renderer, which would spend a draw call on it.
bool MayShow(const IRECT& box, const IRECT& clip, const IRECT& limit, double scale) {
  const IRECT b = box.GetPadded(2.f / static_cast<float>(scale));
  return (clip.Empty() || b.Intersects(clip)) && (limit.Empty() || b.Intersects(limit));
}

IRECT BoxOf(std::initializer_list<float> xs, std::initializer_list<float> ys, float pad) {
  const auto [l, r] = std::minmax(xs);
  const auto [t, b] = std::minmax(ys);
  return IRECT(l - pad, t - pad, r + pad, b + pad);
}

double NowMs(PuglWorld* world) { return world ? puglGetTime(world) * 1000.0 : 0.0; }

IMouseMod ModsOf(uint32_t state, int button) {
  IMouseMod m;
  m.L = button == 0;
  m.R = button == 1;
  m.S = (state & PUGL_MOD_SHIFT) != 0;
  m.C = (state & PUGL_MOD_CTRL) != 0;
  m.A = (state & PUGL_MOD_ALT) != 0;
  return m;
}

int VirtualKey(uint32_t key) {
  switch (key) {
    case PUGL_KEY_BACKSPACE: return kVK_BACK;
    case PUGL_KEY_ESCAPE: return kVK_ESCAPE;
    case PUGL_KEY_DELETE: return kVK_DELETE;
    case '\r': case '\n': return kVK_RETURN;
    case '\t': return kVK_TAB;
    case ' ': return kVK_SPACE;
    case PUGL_KEY_LEFT: return kVK_LEFT;
    case PUGL_KEY_RIGHT: return kVK_RIGHT;
    case PUGL_KEY_UP: return kVK_UP;
    case PUGL_KEY_DOWN: return kVK_DOWN;
    case PUGL_KEY_HOME: return kVK_HOME;
    case PUGL_KEY_END: return kVK_END;
    case PUGL_KEY_PAGE_UP: return kVK_PRIOR;
    case PUGL_KEY_PAGE_DOWN: return kVK_NEXT;
    default: return kVK_NONE;
  }
}

} // namespace

// --- lifetime ---

IGraphicsLinux::IGraphicsLinux(int width, int height, int fps, double scale)
    : IGraphics(width, height, fps, scale), mImpl(std::make_unique<Impl>()) {
  mImpl->owner = this;
}

IGraphicsLinux::~IGraphicsLinux() {
  // The controls may still draw or use the context while they go; release them first.
  CloseWindow();
}

bool IGraphicsLinux::DisplayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

int IGraphicsLinux::PixelWidth() const { return std::max(1, static_cast<int>(std::lround(Width() * GetDrawScale()))); }
int IGraphicsLinux::PixelHeight() const { return std::max(1, static_cast<int>(std::lround(Height() * GetDrawScale()))); }

namespace {
PuglStatus OnEvent(PuglView* view, const PuglEvent* event);
}

bool IGraphicsLinux::OpenWindow(uintptr_t parent, const char* title, bool visible) {
  if (IsWindowOpen()) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  Impl& m = *mImpl;
  m.world = puglNewWorld(PUGL_MODULE, static_cast<PuglWorldFlags>(0));
  if (!m.world) return false;
  m.watch = std::make_unique<XWindowWatch>(m.display());
  if (!mClassName.empty()) puglSetClassName(m.world, mClassName.c_str());
  m.view = puglNewView(m.world);
  if (!m.view) {
    CloseWindow();
    return false;
  }
  puglSetHandle(m.view, this);
  puglSetBackend(m.view, puglGlBackend());
  puglSetViewHint(m.view, PUGL_CONTEXT_VERSION_MAJOR, 2);
  puglSetViewHint(m.view, PUGL_CONTEXT_VERSION_MINOR, 1);
  puglSetViewHint(m.view, PUGL_STENCIL_BITS, 8); // NanoVG fills paths through the stencil
  puglSetViewHint(m.view, PUGL_DOUBLE_BUFFER, 1);
  puglSetViewHint(m.view, PUGL_SWAP_INTERVAL, 0); // never wait for a vertical blank inside a host's timer
  puglSetViewHint(m.view, PUGL_RESIZABLE, 0);
  puglSetViewHint(m.view, PUGL_IGNORE_KEY_REPEAT, 0);
  puglSetSizeHint(m.view, PUGL_DEFAULT_SIZE, static_cast<PuglSpan>(PixelWidth()), static_cast<PuglSpan>(PixelHeight()));
  if (parent) puglSetParentWindow(m.view, static_cast<PuglNativeView>(parent));
  if (title && *title) puglSetWindowTitle(m.view, title);
  puglSetEventFunc(m.view, OnEvent);
  if (puglRealize(m.view) != PUGL_SUCCESS) {
    CloseWindow();
    return false;
  }
  if (!m.Enter()) {
    CloseWindow();
    return false;
  }
  m.copySubBuffer = nullptr;
  if (Display* d = m.display()) {
    const char* ext = glXQueryExtensionsString(d, DefaultScreen(d));
    if (ext && std::strstr(ext, "GLX_MESA_copy_sub_buffer"))
      m.copySubBuffer = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
          glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
  }
  m.vg = nvgCreateGL2(NVG_ANTIALIAS | NVG_STENCIL_STROKES);
  if (m.vg) {
    for (const auto& [name, ttf] : mFonts)
      m.fonts[name] = nvgCreateFontMem(m.vg, name.c_str(), const_cast<unsigned char*>(ttf.data()), static_cast<int>(ttf.size()), 0);
  }
  m.Leave();
  if (!m.vg) {
    CloseWindow();
    return false;
  }
  if (!GetFileDialog()) SetFileDialog(MakeX11FileDialog(GetWindowId()));
  m.visible = visible;
  if (visible) puglShow(m.view);
  // A parent that is gone already (or goes now) leaves nothing to open.
  if (!m.watch->Watch(m.window())) {
    CloseWindow();
    return false;
  }
  SetAllControlsDirty();
  return true;
}

void IGraphicsLinux::CloseWindow() {
  Impl& m = *mImpl;
  // The file dialog is a transient of the window: it goes with it, unanswered.
  if (mFileDone) {
    mFileDone = nullptr;
    if (IFileDialog* dialog = GetFileDialog()) dialog->Close();
  }
  if (m.view && m.vg) {
    // Without its window (the host destroyed it first) the context cannot be made current:
    // these calls then only free our memory, and the context's end frees its GL objects.
    const bool current = m.Enter();
    for (auto& [data, entry] : m.images) nvgDeleteImage(m.vg, entry.second);
    for (const Impl::CellTexture& t : m.cellTextures)
      if (t.image > 0) nvgDeleteImage(m.vg, t.image);
    m.DropScaledFrames();
    if (m.fbo) nvgluDeleteFramebuffer(m.fbo);
    nvgDeleteGL2(m.vg);
    if (current) m.Leave();
  }
  m.images.clear();
  m.cellTextures.clear();
  m.cellTexturesUsed = 0;
  m.scaledFrames.clear();
  m.scaledPixels = 0;
  m.shapes.clear();
  m.copyProgram = 0;
  m.fonts.clear();
  m.fbo = nullptr;
  m.vg = nullptr;
  m.fboW = m.fboH = 0;
  m.canvasValid = false;
  m.windowValid = false;
  m.shownOverlay = IRECT();
  if (m.holding && m.display() && !m.gone()) XFixesShowCursor(m.display(), m.window());
  m.holding = false;
  if (m.view) {
    puglFreeView(m.view);
    m.view = nullptr;
  }
  if (m.world) {
    puglFreeWorld(m.world);
    m.world = nullptr;
  }
  m.watch.reset(); // after the connection: its last errors arrive while it closes
}

bool IGraphicsLinux::IsWindowOpen() const { return mImpl->view != nullptr && mImpl->vg != nullptr; }
int IGraphicsLinux::GetConnectionFd() const { return mImpl->display() ? ConnectionNumber(mImpl->display()) : -1; }
uintptr_t IGraphicsLinux::GetWindowId() const { return mImpl->window(); }
bool IGraphicsLinux::CloseRequested() const { return mImpl->closeRequested; }
bool IGraphicsLinux::WindowGone() const { return mImpl->gone(); }

// --- the event loop ---

namespace {

// Rectangles in window pixels (top row 0) of layout rectangles at scale s, made disjoint.
std::vector<IRECT> PixelRects(const std::vector<IRECT>& rects, float s, int w, int h) {
  std::vector<IRECT> px;
  const IRECT window(0.f, 0.f, static_cast<float>(w), static_cast<float>(h));
  for (const IRECT& r : rects) {
    const IRECT p = r.GetPixelAligned(s).Intersect(window);
    if (!p.Empty()) px.push_back(p);
  }
  MakeDisjoint(px);
  return px;
}

// GL's rectangles count rows from the bottom.
void ScissorTo(const IRECT& px, int h) {
  glScissor(static_cast<GLint>(px.L), h - static_cast<GLint>(px.B), static_cast<GLsizei>(px.W()), static_cast<GLsizei>(px.H()));
}

// Brings the framebuffer up to date: the controls in the dirty rectangles (or all of them)
// into it. Returns the rectangles redrawn, in window pixels.
std::vector<IRECT> UpdateCanvas(IGraphicsLinux& g, IGraphicsLinux::Impl& m) {
  const int w = g.PixelWidth(), h = g.PixelHeight();
  if (!m.fbo || m.fboW != w || m.fboH != h) {
    if (m.fbo) nvgluDeleteFramebuffer(m.fbo);
    m.DropScaledFrames(); // made for the old size's scale
    m.fbo = nvgluCreateFramebuffer(m.vg, w, h, 0);
    m.fboW = w;
    m.fboH = h;
    m.canvasValid = false;
  }
  if (!m.fbo) return {};
  m.StartWindowFrame();
  const float s = static_cast<float>(g.GetDrawScale());
  const std::vector<IRECT> px = PixelRects(m.canvasValid ? g.GetDirtyRects() : std::vector<IRECT>{g.GetBounds()}, s, w, h);
  if (px.empty()) {
    g.DrawRects({}); // dirty controls that take no space: nothing to draw, the flags go
    return {};
  }
  nvgluBindFramebuffer(m.fbo);
  glViewport(0, 0, w, h);
  // What lies under each rectangle is drawn again from the bottom up: clear it first.
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glEnable(GL_SCISSOR_TEST);
  for (const IRECT& p : px) {
    ScissorTo(p, h);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  // Each rectangle in layout points; its edges lie on pixel edges, so the controls' clips end
  // there and no pixel is drawn twice.
  std::vector<IRECT> rects;
  for (const IRECT& p : px) rects.push_back(p.GetScaled(1.f / s));
  nvgBeginFrame(m.vg, static_cast<float>(w), static_cast<float>(h), 1.f);
  nvgScale(m.vg, s, s);
  m.drawingCanvas = true;
  g.DrawRects(rects);
  m.drawingCanvas = false;
  m.EndFrame();
  nvgluBindFramebuffer(nullptr);
  m.canvasValid = true;
  return px;
}

// Draws the framebuffer with the widgets over it into whatever target is bound.
void Compose(IGraphicsLinux& g, IGraphicsLinux::Impl& m) {
  const int w = g.PixelWidth(), h = g.PixelHeight();
  glViewport(0, 0, w, h);
  glClearColor(0.f, 0.f, 0.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (!m.fbo) return;
  // The picture is opaque: a copy, which the renderer does without shading a pixel.
  GLint target = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m.fbo->fbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target));
  nvgBeginFrame(m.vg, static_cast<float>(w), static_cast<float>(h), 1.f);
  const float s = static_cast<float>(g.GetDrawScale());
  nvgScale(m.vg, s, s);
  g.DrawOverlays();
  m.EndFrame();
}

// Shows the framebuffer in the window with the widgets over it (pugl swaps afterwards).
void Present(IGraphicsLinux& g, IGraphicsLinux::Impl& m) {
  UpdateCanvas(g, m);
  m.shownOverlay = g.GetOverlayBounds();
  Compose(g, m);
  // Mesa's software GLX takes the window's size for its buffers only at a swap: the first
  // whole picture after a change of size may have been drawn into buffers of the old size and
  // show in part. The next frame shows it whole again, at the size this swap took.
  const int shownW = m.shownW, shownH = m.shownH;
  m.WindowSize(m.shownW, m.shownH);
  m.windowValid = m.shownW == shownW && m.shownH == shownH;
}

// Shows only what changed: the box around the redrawn rectangles and where the widgets drew
// before and draw now goes from the framebuffer to the back buffer, the widgets are drawn over
// it, and just that box is copied to the window. The back buffer outside it is never shown.
// One box, not each rectangle: every copy to the window makes the software renderer finish
// all it was given and the X server answer, which costs far more than the pixels between
// the rectangles (the framebuffer holds the whole picture, so those come out the same).
void PresentChanges(IGraphicsLinux& g, IGraphicsLinux::Impl& m) {
  const int w = g.PixelWidth(), h = g.PixelHeight();
  const float s = static_cast<float>(g.GetDrawScale());
  const IRECT overlay = g.GetOverlayBounds();
  const bool overlayChanged = g.OverlaysDirty() || !(overlay == m.shownOverlay);
  IRECT box;
  for (const IRECT& p : UpdateCanvas(g, m)) box = box.Union(p);
  if (overlayChanged)
    for (const IRECT& p : PixelRects({m.shownOverlay, overlay}, s, w, h)) box = box.Union(p);
  // With no widget open, drawing them draws nothing and clears their flags.
  if (overlay.Empty()) g.DrawOverlays();
  m.shownOverlay = overlay;
  if (box.Empty() || !m.fbo) return;
  const GLint l = static_cast<GLint>(box.L), r = static_cast<GLint>(box.R);
  const GLint b = h - static_cast<GLint>(box.B), t = h - static_cast<GLint>(box.T);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m.fbo->fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(l, b, r, t, l, b, r, t, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!overlay.Empty()) {
    // The widgets once, unclipped (a clip edge would be anti-aliased by a fraction of a level
    // at fractional scales), their shapes cut short only where nothing is copied.
    glViewport(0, 0, w, h);
    // The back buffer's stencil is undefined after a swap; NanoVG's strokes need it clear.
    glEnable(GL_SCISSOR_TEST);
    ScissorTo(box, h);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    nvgBeginFrame(m.vg, static_cast<float>(w), static_cast<float>(h), 1.f);
    nvgScale(m.vg, s, s);
    m.shapeLimit = box.GetScaled(1.f / s);
    g.DrawOverlays();
    m.shapeLimit = IRECT();
    m.EndFrame();
  }
  m.copySubBuffer(m.display(), m.window(), l, b, r - l, t - b);
}

} // namespace

void IGraphicsLinux::Idle() {
  Impl& m = *mImpl;
  if (!m.world) return;
  if (m.gone()) {
    // Nothing more to draw: the host closes the editor later.
    m.watch->Drain();
    return;
  }
  puglUpdate(m.world, 0.0); // events; the window system's exposes show the whole picture
  m.watch->Update();
  if (m.gone()) return;
  OnIdle();
  const double now = NowMs(m.world);
  ProcessTime(now);
  if (!m.visible) return;
  // Hidden (unmapped, inside a window the host unmapped, or wholly covered): nothing is drawn,
  // and the whole picture is shown once it shows again. What changes meanwhile stays dirty.
  if (!m.watch->Shows()) {
    m.windowValid = false;
    return;
  }
  // A resize (ours, or the host's window around ours) reaches the X server after the frame
  // drawn for it, and no expose need follow: a look at the size that shows, ten times a
  // second, shows the window whole again when it changed.
  if (m.windowValid && now - m.lastSizeCheckMs >= 100.0) {
    m.lastSizeCheckMs = now;
    int ww = 0, wh = 0;
    m.WindowSize(ww, wh);
    if (ww != m.shownW || wh != m.shownH) m.windowValid = false;
  }
  IRECT region;
  if (!IsDirty(region) && !OverlaysDirty() && m.canvasValid && m.windowValid && GetOverlayBounds() == m.shownOverlay)
    return;
  // No more frames than the editor's frame rate, however often the host calls.
  if (now - m.lastFrameMs < 1000.0 / std::max(1, FPS()) - 1.0) return;
  m.lastFrameMs = now;
  if (!m.copySubBuffer || !m.canvasValid || !m.windowValid) {
    puglPostRedisplay(m.view);
    puglUpdate(m.world, 0.0);
    return;
  }
  if (!m.Enter()) return;
  PresentChanges(*this, m);
  m.Leave();
}

namespace {

PuglStatus OnEvent(PuglView* view, const PuglEvent* event) {
  auto* g = static_cast<IGraphicsLinux*>(puglGetHandle(view));
  if (!g) return PUGL_SUCCESS;
  g->HandleEvent(event);
  return PUGL_SUCCESS;
}

} // namespace

void IGraphicsLinux::HandleEvent(const void* e) {
  const PuglEvent* event = static_cast<const PuglEvent*>(e);
  Impl& m = *mImpl;
  const float s = static_cast<float>(GetDrawScale());
  const double now = NowMs(m.world);
  switch (event->type) {
    case PUGL_EXPOSE:
      // An expose asked for before the window was hidden: the picture is shown when it shows.
      if (!m.watch->Shows()) {
        m.windowValid = false;
        break;
      }
      // pugl has made the context current and swaps the buffers afterwards.
      m.entered = true;
      Present(*this, m);
      m.entered = false;
      break;
    case PUGL_CLOSE: m.closeRequested = true; break;
    case PUGL_CONFIGURE:
      // The window took a new size (ours, late, or the host's): the next frame shows it whole.
      m.windowValid = false;
      FitToImposedSize(static_cast<int>(event->configure.width), static_cast<int>(event->configure.height));
      break;
    case PUGL_BUTTON_PRESS: {
      const PuglButtonEvent& b = event->button;
      if (b.button > 1) break;
      ProcessMouseDown(static_cast<float>(b.x) / s, static_cast<float>(b.y) / s, ModsOf(b.state, static_cast<int>(b.button)), now);
      break;
    }
    case PUGL_BUTTON_RELEASE: {
      const PuglButtonEvent& b = event->button;
      if (b.button > 1) break;
      ProcessMouseUp(static_cast<float>(b.x) / s, static_cast<float>(b.y) / s, ModsOf(b.state, static_cast<int>(b.button)));
      break;
    }
    case PUGL_MOTION: {
      const PuglMotionEvent& mo = event->motion;
      float x = static_cast<float>(mo.x) / s, y = static_cast<float>(mo.y) / s;
      if (m.holding) {
        // The pointer is put back where the drag began; each motion is a step from there.
        if (std::fabs(x - m.holdX) * s < 0.5f && std::fabs(y - m.holdY) * s < 0.5f) break;
        mLastX = m.holdX;
        mLastY = m.holdY;
      }
      IMouseMod mod = ModsOf(mo.state, -1);
      mod.L = mDownMod.L && mButtonDown;
      mod.R = mDownMod.R && mButtonDown;
      ProcessMouseMove(x, y, mod, now);
      if (m.holding && m.display()) {
        XWarpPointer(m.display(), None, m.window(), 0, 0, 0, 0, static_cast<int>(std::lround(m.holdX * s)),
                     static_cast<int>(std::lround(m.holdY * s)));
        XFlush(m.display());
        mLastX = m.holdX;
        mLastY = m.holdY;
      }
      break;
    }
    case PUGL_SCROLL: {
      const PuglScrollEvent& sc = event->scroll;
      float d = static_cast<float>(sc.dy);
      if (sc.direction == PUGL_SCROLL_UP) d = 1.f;
      else if (sc.direction == PUGL_SCROLL_DOWN) d = -1.f;
      else if (sc.direction != PUGL_SCROLL_SMOOTH) break;
      ProcessMouseWheel(static_cast<float>(sc.x) / s, static_cast<float>(sc.y) / s, ModsOf(sc.state, -1), d);
      break;
    }
    case PUGL_POINTER_OUT:
      if (!m.holding) ProcessMouseLeave();
      break;
    case PUGL_KEY_PRESS: {
      const PuglKeyEvent& k = event->key;
      const int vk = VirtualKey(k.key);
      char text[5] = {0, 0, 0, 0, 0};
      if (vk == kVK_NONE && k.key >= 32 && k.key < 127) text[0] = static_cast<char>(k.key);
      if (vk == kVK_NONE && !text[0]) break;
      // The space also arrives as a text event, which delivers it once.
      if (vk == kVK_SPACE) break;
      IKeyPress key(vk, text, (k.state & PUGL_MOD_SHIFT) != 0, (k.state & PUGL_MOD_CTRL) != 0, (k.state & PUGL_MOD_ALT) != 0);
      // Shifted characters come as the typed text.
      if (vk == kVK_NONE && !key.C) break; // typed text arrives as a text event
      ProcessKeyDown(mLastX, mLastY, key);
      break;
    }
    case PUGL_TEXT: {
      const PuglTextEvent& t = event->text;
      if (t.state & PUGL_MOD_CTRL) break;
      if (static_cast<unsigned char>(t.string[0]) < 32 || t.string[0] == 127) break;
      IKeyPress key(kVK_NONE, t.string, (t.state & PUGL_MOD_SHIFT) != 0, false, (t.state & PUGL_MOD_ALT) != 0);
      if (t.string[0] == ' ') key.VK = kVK_SPACE;
      ProcessKeyDown(mLastX, mLastY, key);
      break;
    }
    default: break;
  }
}

// --- size ---

void IGraphicsLinux::FitToImposedSize(int pixelW, int pixelH) {
  Impl& m = *mImpl;
  Display* d = m.display();
  if (!d || pixelW <= 0 || pixelH <= 0 || GetResizingInProcess()) return;
  if (pixelW == PixelWidth() && pixelH == PixelHeight()) return;
  // Sizes of our own resizes arrive late during a drag: only the window's size now counts.
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, m.window(), &root, &x, &y, &w, &h, &border, &depth)) return;
  if (static_cast<int>(w) == PixelWidth() && static_cast<int>(h) == PixelHeight()) return;
  // Someone else (the host's frame) gave the window another size. The layout keeps its
  // proportions, so it takes the largest scale that fits and asks for exactly the size that
  // then takes: no strip is left that nothing draws. Each imposed size is answered once, so
  // a host that insists cannot start a ping-pong.
  if (static_cast<int>(w) == m.imposedW && static_cast<int>(h) == m.imposedH) return;
  m.imposedW = static_cast<int>(w);
  m.imposedH = static_cast<int>(h);
  const double s = std::clamp(std::min(static_cast<double>(w) / Width(), static_cast<double>(h) / Height()), GetMinScale(),
                              GetMaxScale());
  if (std::fabs(s - GetDrawScale()) > 1e-9) {
    Resize(Width(), Height(), s);
  } else {
    puglSetSize(m.view, static_cast<unsigned>(PixelWidth()), static_cast<unsigned>(PixelHeight()));
    if (mWindowSizeCallback) mWindowSizeCallback(PixelWidth(), PixelHeight());
  }
}

bool IGraphicsLinux::GetPointerPosition(float& x, float& y) const {
  const Impl& m = *mImpl;
  Display* d = m.display();
  if (!d || !m.window()) return IGraphics::GetPointerPosition(x, y);
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, m.window(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return false;
  if (winX < 0 || winY < 0 || winX >= PixelWidth() || winY >= PixelHeight()) return false;
  const float s = static_cast<float>(GetDrawScale());
  x = static_cast<float>(winX) / s;
  y = static_cast<float>(winY) / s;
  return true;
}

bool IGraphicsLinux::GetMaxWindowPixels(int& pixelW, int& pixelH) const {
  const Impl& m = *mImpl;
  Display* d = m.display();
  if (!d || !m.window()) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, m.window(), &attributes) || !attributes.screen) return false;
  // Where the window's top-left corner lies on its screen, embedded in a host's window or not.
  Window child = 0;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(d, m.window(), attributes.root, 0, 0, &x, &y, &child)) return false;
  pixelW = WidthOfScreen(attributes.screen) - std::max(0, x);
  pixelH = HeightOfScreen(attributes.screen) - std::max(0, y);
  return pixelW > 0 && pixelH > 0;
}

void IGraphicsLinux::Resize(int width, int height, double scale) {
  IGraphics::Resize(width, height, scale);
  Impl& m = *mImpl;
  if (m.view && !m.gone()) {
    puglSetSize(m.view, static_cast<unsigned>(PixelWidth()), static_cast<unsigned>(PixelHeight()));
    m.canvasValid = false;
  }
}

// --- cursor ---

void IGraphicsLinux::OnCursorChanged() {
  if (!mImpl->view) return;
  PuglCursor c = PUGL_CURSOR_ARROW;
  switch (GetMouseCursor()) {
    case ECursor::Arrow: c = PUGL_CURSOR_ARROW; break;
    case ECursor::IBeam: c = PUGL_CURSOR_CARET; break;
    case ECursor::Hand: c = PUGL_CURSOR_HAND; break;
    case ECursor::SizeNWSE: c = PUGL_CURSOR_DIAGONAL; break;
    case ECursor::SizeNS: c = PUGL_CURSOR_UP_DOWN; break;
    case ECursor::SizeWE: c = PUGL_CURSOR_LEFT_RIGHT; break;
  }
  puglSetCursor(mImpl->view, c);
}

void IGraphicsLinux::OnCursorHidden(bool hide, bool lock) {
  Impl& m = *mImpl;
  Display* d = m.display();
  if (!d) return;
  if (hide && !m.holding) {
    XFixesHideCursor(d, m.window());
    m.holding = lock;
    m.holdX = mLastX;
    m.holdY = mLastY;
    if (!lock) m.holding = false;
  } else if (!hide) {
    XFixesShowCursor(d, m.window());
    m.holding = false;
  }
  XFlush(d);
}

void IGraphicsLinux::RequestKeyboardFocus() {
  // A window inside a host's window gets keys only while it holds the focus.
  // The focus cannot go to a window that does not show.
  if (mImpl->view && mImpl->visible && mImpl->watch->Shows()) puglGrabFocus(mImpl->view);
}

// --- reading the picture ---

bool IGraphicsLinux::ReadPixels(std::vector<unsigned char>& rgba, int& pixelW, int& pixelH) {
  Impl& m = *mImpl;
  if (!IsWindowOpen() || !m.Enter()) return false;
  m.canvasValid = false; // the whole editor, whatever is dirty
  UpdateCanvas(*this, m);
  bool ok = false;
  // The picture as it shows on screen, widgets included: composed into a framebuffer of its
  // own, since the window's buffer may be hidden or covered.
  NVGLUframebuffer* shot = m.fbo ? nvgluCreateFramebuffer(m.vg, m.fboW, m.fboH, 0) : nullptr;
  if (shot) {
    pixelW = m.fboW;
    pixelH = m.fboH;
    nvgluBindFramebuffer(shot);
    Compose(*this, m);
    std::vector<unsigned char> raw(static_cast<size_t>(pixelW) * static_cast<size_t>(pixelH) * 4u);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pixelW, pixelH, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    nvgluBindFramebuffer(nullptr);
    // OpenGL's rows run bottom up; the picture is opaque.
    rgba.resize(raw.size());
    const size_t row = static_cast<size_t>(pixelW) * 4u;
    for (int y = 0; y < pixelH; ++y) {
      std::memcpy(&rgba[static_cast<size_t>(y) * row], &raw[static_cast<size_t>(pixelH - 1 - y) * row], row);
      for (size_t x = 0; x < row; x += 4) rgba[static_cast<size_t>(y) * row + x + 3] = 255;
    }
    ok = glGetError() == GL_NO_ERROR;
    nvgluDeleteFramebuffer(shot);
  }
  m.Leave();
  return ok;
}

bool IGraphicsLinux::WritePNG(const std::string& path) {
  std::vector<unsigned char> rgba;
  int w = 0, h = 0;
  if (!ReadPixels(rgba, w, h)) return false;
  return WritePNGFile(path, rgba.data(), w, h);
}

// --- drawing ---

namespace {

// The texels of a bitmap frame (l, t, r, b) that show anything.
IRECT VisibleTexels(const BitmapData& data, int l, int t, int r, int b) {
  int vl = r, vt = b, vr = l, vb = t;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x)
      if (data.rgba[(static_cast<size_t>(y) * static_cast<size_t>(data.pixelW) + static_cast<size_t>(x)) * 4u + 3u] > 0) {
        vl = std::min(vl, x);
        vr = std::max(vr, x + 1);
        vt = std::min(vt, y);
        vb = std::max(vb, y + 1);
      }
  if (vl >= vr || vt >= vb) return IRECT();
  return IRECT(static_cast<float>(vl), static_cast<float>(vt), static_cast<float>(vr), static_cast<float>(vb));
}

// The largest rectangle of transparent texels found by growing one from the middle of the
// visible texels v, a row or column at a time (empty when the middle shows something).
IRECT TransparentHole(const BitmapData& data, const IRECT& v) {
  auto clear = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (data.rgba[(static_cast<size_t>(y) * static_cast<size_t>(data.pixelW) + static_cast<size_t>(x)) * 4u + 3u] > 0)
          return false;
    return true;
  };
  const int vl = static_cast<int>(v.L), vt = static_cast<int>(v.T), vr = static_cast<int>(v.R), vb = static_cast<int>(v.B);
  int l = (vl + vr) / 2, t = (vt + vb) / 2, r = l + 1, b = t + 1;
  if (v.Empty() || !clear(l, t, r, b)) return IRECT();
  for (bool grown = true; grown;) {
    grown = false;
    if (l > vl && clear(l - 1, t, l, b)) grown = true, --l;
    if (r < vr && clear(r, t, r + 1, b)) grown = true, ++r;
    if (t > vt && clear(l, t - 1, r, t)) grown = true, --t;
    if (b < vb && clear(l, b, r, b + 1)) grown = true, ++b;
  }
  return IRECT(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r), static_cast<float>(b));
}

} // namespace

void IGraphicsLinux::DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame, const IBlend* blend) {
  Impl& m = *mImpl;
  const BitmapData* data = bitmap.GetData();
  if (!m.vg || !data || data->rgba.empty()) return;
  auto it = m.images.find(data);
  if (it == m.images.end()) {
    const int image = nvgCreateImageRGBA(m.vg, data->pixelW, data->pixelH, NVG_IMAGE_GENERATE_MIPMAPS, data->rgba.data());
    it = m.images.emplace(data, std::make_pair(bitmap.GetSharedData(), image)).first;
  }
  const int image = it->second.second;
  if (image <= 0) return;
  const float fw = static_cast<float>(bitmap.FW()), fh = static_cast<float>(bitmap.FH());
  const float iw = static_cast<float>(data->pixelW) / bitmap.GetScale(), ih = static_cast<float>(data->pixelH) / bitmap.GetScale();
  const int f = std::clamp(frame, 1, bitmap.N()) - 1;
  float ox = bounds.L, oy = bounds.T;
  if (bitmap.GetFramesAreHorizontal()) ox -= static_cast<float>(f) * fw;
  else oy -= static_cast<float>(f) * fh;
  const IRECT frameRect = IRECT(bounds.L, bounds.T, bounds.L + fw, bounds.T + fh).Intersect(bounds);
  // Where the frame shows anything, in layout points, with a margin for the texture filter: a
  // pixel within it may blend texels that far apart (mipmaps included).
  const float bs = bitmap.GetScale();
  auto shape = m.shapes.find({data, f});
  if (shape == m.shapes.end()) {
    // The whole frame's texels, whatever part of it the bounds take.
    const int tl = static_cast<int>(std::lround((bounds.L - ox) * bs)), tt = static_cast<int>(std::lround((bounds.T - oy) * bs));
    const int tr = std::min(data->pixelW, tl + static_cast<int>(std::lround(fw * bs)));
    const int tb = std::min(data->pixelH, tt + static_cast<int>(std::lround(fh * bs)));
    const bool within = tl >= 0 && tt >= 0 && tl < tr && tt < tb;
    Impl::Shape found;
    found.visible = within ? VisibleTexels(*data, tl, tt, tr, tb)
                           : IRECT(0.f, 0.f, static_cast<float>(data->pixelW), static_cast<float>(data->pixelH));
    if (within) found.hole = TransparentHole(*data, found.visible);
    shape = m.shapes.emplace(std::make_pair(data, f), found).first;
  }
  if (shape->second.visible.Empty()) return;
  const float margin = BitmapFilterReach(bs, GetDrawScale());
  // Widened to whole pixels: cut there, the part drawn from the scaled copy ends on whole
  // pixels too, and no edge is left to draw on its own.
  const float ds = static_cast<float>(GetDrawScale());
  const IRECT& t = shape->second.visible;
  const IRECT visible = IRECT(ox + t.L / bs, oy + t.T / bs, ox + t.R / bs, oy + t.B / bs).GetPadded(margin).GetPixelAligned(ds).GetScaled(1.f / ds);
  // Nothing shows outside the visible part: a transparent texel leaves the canvas as it is.
  const IRECT r = WithinClip(WithinClip(frameRect.Intersect(visible), GetClip(), GetDrawScale()), m.shapeLimit, GetDrawScale());
  if (r.Empty()) return;
  const bool copies = m.drawingCanvas && m.shapeLimit.Empty() && !GetClip().Empty() && BlendWeight(blend) >= 1.f;
  if (copies && !m.drawingAroundHole && !shape->second.hole.Empty()) {
    // A frame around something (a graph's border) is drawn in the parts around its opening:
    // the renderer would shade every pixel of the opening for nothing. The opening is narrowed
    // by the filter's reach and cut at whole pixels, so each part comes out as in one draw.
    const IRECT& o = shape->second.hole;
    const IRECT hole = IRECT(std::ceil((ox + o.L / bs + margin) * ds) / ds, std::ceil((oy + o.T / bs + margin) * ds) / ds,
                             std::floor((ox + o.R / bs - margin) * ds) / ds, std::floor((oy + o.B / bs - margin) * ds) / ds);
    const IRECT clip = GetClip();
    const IRECT inside = hole.Intersect(clip);
    if (inside.W() * ds >= 16.f && inside.H() * ds >= 16.f) {
      const IRECT parts[] = {IRECT(clip.L, clip.T, clip.R, inside.T), IRECT(clip.L, inside.B, clip.R, clip.B),
                             IRECT(clip.L, inside.T, inside.L, inside.B), IRECT(inside.R, inside.T, clip.R, inside.B)};
      m.drawingAroundHole = true;
      for (const IRECT& part : parts)
        if (!part.Empty()) {
          ClipRegion(part);
          DrawBitmap(bitmap, bounds, frame, blend);
        }
      m.drawingAroundHole = false;
      ClipRegion(clip);
      return;
    }
  }
  const NVGpaint paint = nvgImagePattern(m.vg, ox, oy, iw, ih, 0.f, image, std::clamp(BlendWeight(blend), 0.f, 1.f));
  auto fill = [&](const IRECT& part) {
    nvgBeginPath(m.vg);
    nvgRect(m.vg, part.L, part.T, part.W(), part.H());
    nvgFillPaint(m.vg, paint);
    nvgFill(m.vg);
  };
  // The whole pixels of the clip come from the frame's scaled copy; only the pixels along the
  // clip's edges, which the clip covers in part, are drawn.
  IRECT copied;
  if (copies)
    copied = CopyScaledFrame(bitmap, frameRect, frameRect.Intersect(visible), f, ox, oy);
  if (copied.Empty()) {
    fill(r);
    return;
  }
  // Each edge strip cut exactly at the drawn pixels' edges by the clip, so that no
  // anti-aliased border of its own reaches into them: its pixels come out as one fill of the
  // whole frame gives them.
  const IRECT clip = GetClip();
  const float pad = 2.f / static_cast<float>(GetDrawScale());
  auto part = [&](const IRECT& p) {
    if (p.Intersect(clip).Empty()) return;
    nvgSave(m.vg);
    nvgIntersectScissor(m.vg, p.L, p.T, p.W(), p.H());
    fill(p.GetPadded(pad).Intersect(r));
    nvgRestore(m.vg);
  };
  part(IRECT(r.L, r.T, r.R, copied.T));
  part(IRECT(r.L, copied.B, r.R, r.B));
  part(IRECT(r.L, copied.T, copied.L, copied.B));
  part(IRECT(copied.R, copied.T, r.R, copied.B));
}

IRECT IGraphicsLinux::CopyScaledFrame(const IBitmap& bitmap, const IRECT& frameRect, const IRECT& shows, int frame, float ox,
                                       float oy) {
  Impl& m = *mImpl;
  const BitmapData* data = bitmap.GetData();
  // The whole pixels inside the part that shows and the clip (a hair of rounding forgiven).
  const float s = static_cast<float>(GetDrawScale());
  const IRECT area = shows.Intersect(GetClip());
  auto in = [s](float v) { return std::ceil(v * s - 1e-3f); };
  auto out = [s](float v) { return std::floor(v * s + 1e-3f); };
  const int pl = static_cast<int>(in(area.L)), pt = static_cast<int>(in(area.T));
  const int pr = static_cast<int>(out(area.R)), pb = static_cast<int>(out(area.B));
  if (pr - pl < 4 || pb - pt < 4) return IRECT();
  if (!m.MakeCopyProgram()) return IRECT();
  // The scaled copy of this frame at this offset within a pixel, made on first use.
  const float fx = frameRect.L * s - std::floor(frameRect.L * s), fy = frameRect.T * s - std::floor(frameRect.T * s);
  const int wholeX = static_cast<int>(std::floor(frameRect.L * s)), wholeY = static_cast<int>(std::floor(frameRect.T * s));
  auto cached = std::find_if(m.scaledFrames.begin(), m.scaledFrames.end(), [&](const Impl::ScaledFrame& c) {
    return c.data == data && c.frame == frame && c.fx == fx && c.fy == fy && c.scale == GetDrawScale();
  });
  const int cw = static_cast<int>(std::ceil(frameRect.W() * s)) + 2, ch = static_cast<int>(std::ceil(frameRect.H() * s)) + 2;
  NVGcontext* vg = m.vg;
  // What NanoVG holds of this frame goes to the renderer first: the copy must land on it.
  m.EndFrame();
  if (cached == m.scaledFrames.end()) {
    // Bounded: a new scale or many frames start the cache afresh.
    if (m.scaledPixels + static_cast<size_t>(cw) * static_cast<size_t>(ch) > kMaxScaledPixels) m.DropScaledFrames();
    Impl::ScaledFrame c;
    c.data = data;
    c.frame = frame;
    c.fx = fx;
    c.fy = fy;
    c.scale = GetDrawScale();
    c.originX = 1; // one pixel of margin on each side
    c.originY = 1;
    c.w = cw;
    c.h = ch;
    c.fb = nvgluCreateFramebuffer(vg, cw, ch, 0);
    if (c.fb) {
      // Read texel for pixel, never between two.
      glBindTexture(GL_TEXTURE_2D, c.fb->texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      m.RestoreTexture();
      // The frame drawn exactly as on the canvas, shifted by whole pixels.
      nvgluBindFramebuffer(c.fb);
      glViewport(0, 0, cw, ch);
      glClearColor(0.f, 0.f, 0.f, 0.f);
      glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      nvgBeginFrame(vg, static_cast<float>(cw), static_cast<float>(ch), 1.f);
      nvgTranslate(vg, static_cast<float>(c.originX - wholeX), static_cast<float>(c.originY - wholeY));
      nvgScale(vg, s, s);
      const NVGpaint paint = nvgImagePattern(vg, ox, oy, static_cast<float>(data->pixelW) / bitmap.GetScale(),
                                             static_cast<float>(data->pixelH) / bitmap.GetScale(), 0.f, m.images[data].second, 1.f);
      nvgBeginPath(vg);
      nvgRect(vg, frameRect.L, frameRect.T, frameRect.W(), frameRect.H());
      nvgFillPaint(vg, paint);
      nvgFill(vg);
      m.EndFrame();
      m.scaledPixels += static_cast<size_t>(cw) * static_cast<size_t>(ch);
      m.scaledFrames.push_back(c);
      cached = m.scaledFrames.end() - 1;
    }
  }
  const int w = PixelWidth(), h = PixelHeight();
  bool ok = false;
  if (cached != m.scaledFrames.end() && m.fbo) {
    const Impl::ScaledFrame& c = *cached;
    // Canvas pixel x is the copy's pixel x - wholeX + originX; GL's rows count from the bottom.
    const int sl = pl - wholeX + c.originX, sr = pr - wholeX + c.originX;
    const int st = pt - wholeY + c.originY, sb = pb - wholeY + c.originY;
    if (sl >= 0 && st >= 0 && sr <= c.w && sb <= c.h) {
      nvgluBindFramebuffer(m.fbo);
      glViewport(0, 0, w, h);
      m.DrawCopy(c.fb->texture, c.w, c.h, sl, st, sr, sb, pl, pt, pr, pb, w, h);
      ok = true;
    }
  }
  nvgluBindFramebuffer(m.fbo);
  glViewport(0, 0, w, h);
  nvgBeginFrame(vg, static_cast<float>(w), static_cast<float>(h), 1.f);
  nvgScale(vg, s, s);
  ClipRegion(GetClip());
  if (!ok) return IRECT();
  return IRECT(static_cast<float>(pl) / s, static_cast<float>(pt) / s, static_cast<float>(pr) / s, static_cast<float>(pb) / s);
}

void IGraphicsLinux::DrawControl(IControl& control, const IRECT& region) {
  IGraphics::DrawControl(control, region);
  // Each control's shapes go to the renderer on their own: the software renderer handles the
  // vertices of a whole NanoVG frame at every draw call, so frames stay small.
  NVGcontext* vg = mImpl->vg;
  if (!vg) return;
  const float s = static_cast<float>(GetDrawScale());
  mImpl->EndFrame();
  nvgBeginFrame(vg, static_cast<float>(PixelWidth()), static_cast<float>(PixelHeight()), 1.f);
  nvgScale(vg, s, s);
}

void IGraphicsLinux::FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend) {
  NVGcontext* vg = mImpl->vg;
  if (!vg) return;
  const IRECT r = WithinClip(WithinClip(bounds, GetClip(), GetDrawScale()), mImpl->shapeLimit, GetDrawScale());
  if (r.Empty()) return;
  nvgBeginPath(vg);
  nvgRect(vg, r.L, r.T, r.W(), r.H());
  nvgFillColor(vg, ToNVG(color, blend));
  nvgFill(vg);
}

void IGraphicsLinux::FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend) {
  NVGcontext* vg = mImpl->vg;
  if (!vg || !MayShow(bounds, GetClip(), mImpl->shapeLimit, GetDrawScale())) return;
  nvgBeginPath(vg);
  nvgRoundedRect(vg, bounds.L, bounds.T, bounds.W(), bounds.H(), cornerRadius);
  nvgFillColor(vg, ToNVG(color, blend));
  nvgFill(vg);
}

void IGraphicsLinux::DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend, float thickness) {
  NVGcontext* vg = mImpl->vg;
  if (!vg || !MayShow(bounds, GetClip(), mImpl->shapeLimit, GetDrawScale())) return;
  const float h = 0.5f * thickness;
  nvgBeginPath(vg);
  nvgRect(vg, bounds.L + h, bounds.T + h, bounds.W() - thickness, bounds.H() - thickness);
  nvgStrokeColor(vg, ToNVG(color, blend));
  nvgStrokeWidth(vg, thickness);
  nvgStroke(vg);
}

void IGraphicsLinux::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend, float thickness) {
  NVGcontext* vg = mImpl->vg;
  if (!vg || !MayShow(BoxOf({x1, x2}, {y1, y2}, thickness), GetClip(), mImpl->shapeLimit, GetDrawScale())) return;
  nvgBeginPath(vg);
  nvgMoveTo(vg, x1, y1);
  nvgLineTo(vg, x2, y2);
  nvgStrokeColor(vg, ToNVG(color, blend));
  nvgStrokeWidth(vg, thickness);
  nvgLineCap(vg, NVG_BUTT);
  nvgStroke(vg);
}

void IGraphicsLinux::DrawLines(const IColor& color, std::span<const float> segments, const IBlend* blend, float thickness) {
  NVGcontext* vg = mImpl->vg;
  if (!vg || segments.size() < 4) return;
  float l = segments[0], r = l, t = segments[1], b = t;
  for (size_t i = 0; i + 1 < segments.size(); i += 2) {
    l = std::min(l, segments[i]);
    r = std::max(r, segments[i]);
    t = std::min(t, segments[i + 1]);
    b = std::max(b, segments[i + 1]);
  }
  if (!MayShow(IRECT(l - thickness, t - thickness, r + thickness, b + thickness), GetClip(), mImpl->shapeLimit, GetDrawScale()))
    return;
  // One path, so one stroke for the renderer, where each line on its own costs a draw call
  // (three with stencil strokes). Segments that meet are joined: a bevel fills no more than
  // the notch two butt ends leave at a bend.
  // Segments that cannot show are left out: the renderer shades a stroke's every pixel, the
  // clip only masks them. A join at a left-out end lies outside the clip as well.
  nvgSave(vg);
  nvgBeginPath(vg);
  bool joined = false;
  for (size_t i = 0; i + 3 < segments.size(); i += 4) {
    const float x1 = segments[i], y1 = segments[i + 1], x2 = segments[i + 2], y2 = segments[i + 3];
    if (!MayShow(BoxOf({x1, x2}, {y1, y2}, thickness), GetClip(), mImpl->shapeLimit, GetDrawScale())) {
      joined = false;
      continue;
    }
    if (!joined || x1 != segments[i - 2] || y1 != segments[i - 1]) nvgMoveTo(vg, x1, y1);
    nvgLineTo(vg, x2, y2);
    joined = true;
  }
  nvgStrokeColor(vg, ToNVG(color, blend));
  nvgStrokeWidth(vg, thickness);
  nvgLineCap(vg, NVG_BUTT);
  nvgLineJoin(vg, NVG_BEVEL);
  nvgStroke(vg);
  nvgRestore(vg);
}

void IGraphicsLinux::FillCells(std::span<const IColor> colors, const IRECT& bounds, EDirection direction, const IBlend* blend) {
  Impl& m = *mImpl;
  if (!m.vg || colors.empty()) return;
  const IRECT r = WithinClip(WithinClip(bounds, GetClip(), GetDrawScale()), m.shapeLimit, GetDrawScale());
  if (r.Empty()) return;
  // The cells as the texels of a small texture, sampled to the nearest texel: one fill for the
  // whole strip instead of a draw call per cell.
  const bool across = direction == EDirection::Horizontal;
  const size_t n = colors.size();
  m.cellTexels.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    const IColor& c = colors[i];
    unsigned char* texel = &m.cellTexels[4 * (across ? i : n - 1 - i)]; // the image's rows run top down
    texel[0] = static_cast<unsigned char>(std::clamp(c.R, 0, 255));
    texel[1] = static_cast<unsigned char>(std::clamp(c.G, 0, 255));
    texel[2] = static_cast<unsigned char>(std::clamp(c.B, 0, 255));
    texel[3] = static_cast<unsigned char>(std::clamp(c.A, 0, 255));
  }
  const int count = static_cast<int>(n);
  const int image = m.TakeCellTexture(across ? count : 1, across ? 1 : count);
  if (image <= 0) {
    IGraphics::FillCells(colors, bounds, direction, blend);
    return;
  }
  // Shifted by a hundredth of a cell: a pixel centre that falls on the line between two cells
  // (at scale 0.5, every other one) takes the same cell however the fill around it is cut.
  const float shiftX = across ? 0.01f * bounds.W() / static_cast<float>(n) : 0.f;
  const float shiftY = across ? 0.f : 0.01f * bounds.H() / static_cast<float>(n);
  const NVGpaint paint = nvgImagePattern(m.vg, bounds.L - shiftX, bounds.T - shiftY, bounds.W(), bounds.H(), 0.f, image,
                                         std::clamp(BlendWeight(blend), 0.f, 1.f));
  nvgBeginPath(m.vg);
  nvgRect(m.vg, r.L, r.T, r.W(), r.H());
  nvgFillPaint(m.vg, paint);
  nvgFill(m.vg);
}

void IGraphicsLinux::FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                                  const IBlend* blend) {
  NVGcontext* vg = mImpl->vg;
  if (!vg || !MayShow(BoxOf({x1, x2, x3}, {y1, y2, y3}, 0.f), GetClip(), mImpl->shapeLimit, GetDrawScale())) return;
  nvgBeginPath(vg);
  nvgMoveTo(vg, x1, y1);
  nvgLineTo(vg, x2, y2);
  nvgLineTo(vg, x3, y3);
  nvgClosePath(vg);
  nvgFillColor(vg, ToNVG(color, blend));
  nvgFill(vg);
}

void IGraphicsLinux::DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend) {
  Impl& m = *mImpl;
  if (!m.vg || !str || !*str) return;
  if (!GetClip().Empty() || !m.shapeLimit.Empty()) {
    // Text may run past its box: allow its measured width and height on every side.
    IRECT r = bounds;
    const float tw = MeasureText(text, str, r);
    const float reach = std::max(tw, text.mSize);
    if (text.mAngle == 0.f && !MayShow(bounds.GetPadded(reach), GetClip(), m.shapeLimit, GetDrawScale())) return;
  }
  auto it = m.fonts.find(text.mFont);
  if (it == m.fonts.end() || it->second < 0) {
    // Any loaded font rather than no text.
    if (m.fonts.empty()) return;
    it = m.fonts.begin();
  }
  int align = 0;
  float x = bounds.L, y = bounds.T;
  switch (text.mAlign) {
    case EAlign::Near: align |= NVG_ALIGN_LEFT; x = bounds.L; break;
    case EAlign::Center: align |= NVG_ALIGN_CENTER; x = bounds.MW(); break;
    case EAlign::Far: align |= NVG_ALIGN_RIGHT; x = bounds.R; break;
  }
  switch (text.mVAlign) {
    case EVAlign::Top: align |= NVG_ALIGN_TOP; y = bounds.T; break;
    case EVAlign::Middle: align |= NVG_ALIGN_MIDDLE; y = bounds.MH(); break;
    case EVAlign::Bottom: align |= NVG_ALIGN_BOTTOM; y = bounds.B; break;
  }
  nvgFontFaceId(m.vg, it->second);
  nvgFontSize(m.vg, text.mSize);
  nvgTextAlign(m.vg, align);
  nvgFillColor(m.vg, ToNVG(text.mFGColor, blend));
  if (text.mAngle != 0.f) {
    nvgSave(m.vg);
    nvgTranslate(m.vg, x, y);
    nvgRotate(m.vg, nvgDegToRad(text.mAngle));
    nvgText(m.vg, 0, 0, str, nullptr);
    nvgRestore(m.vg);
    return;
  }
  // The engine rounds every glyph's advance to whole pixels at the drawn size, so at some
  // scales a text comes out wider than the layout measured it: a right-aligned read-out such
  // as "-15.2", which just fits its box, then loses its minus sign to the clip. Only such a
  // text, pushed out of its box by the rounding alone, is laid out glyph by glyph: each glyph
  // where the font's own advances put it, on a whole pixel, rendered at a whole pixel size.
  // Everything else keeps the engine's even spacing.
  const auto font = mFonts.find(it->first);
  float width = 0.f;
  const std::vector<TextMetrics::GlyphStart> starts = font == mFonts.end()
                                                          ? std::vector<TextMetrics::GlyphStart>()
                                                          : TextMetrics::GlyphStarts(font->second, text.mSize, str, width);
  const float s = static_cast<float>(GetDrawScale());
  float left = bounds.L;
  if (text.mAlign == EAlign::Center) left = bounds.MW() - 0.5f * width;
  else if (text.mAlign == EAlign::Far) left = bounds.R - width;
  const float engineWidth = nvgTextBounds(m.vg, 0.f, 0.f, str, nullptr, nullptr);
  float engineLeft = bounds.L;
  if (text.mAlign == EAlign::Center) engineLeft = bounds.MW() - 0.5f * engineWidth;
  else if (text.mAlign == EAlign::Far) engineLeft = bounds.R - engineWidth;
  auto overflow = [&](float l, float w) { return std::max({0.f, bounds.L - l, l + w - bounds.R}) * s; };
  if (starts.empty() || overflow(engineLeft, engineWidth) < 0.5f || overflow(left, width) >= 1.f) {
    nvgText(m.vg, x, y, str, nullptr);
    return;
  }
  // A whole pixel, nudged inside it: the engine floors v * s again, and a product that comes
  // out a hair below the whole number would land a pixel to the left.
  auto snap = [s](float v) { return (std::round(v * s) + 0.02f) / s; };
  nvgTextAlign(m.vg, NVG_ALIGN_LEFT | (align & ~(NVG_ALIGN_LEFT | NVG_ALIGN_CENTER | NVG_ALIGN_RIGHT)));
  nvgFontSize(m.vg, std::max(1.f, std::round(text.mSize * s)) / s);
  // Within a pixel of the box: the first glyph starts on the box's first whole pixel.
  const float firstPixel = std::ceil(bounds.L * s - 0.01f) / s;
  const size_t length = std::strlen(str);
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1].byteOffset : length;
    nvgText(m.vg, std::max(snap(left + starts[i].x), firstPixel), snap(y), str + starts[i].byteOffset, str + end);
  }
}

void IGraphicsLinux::ClipRegion(const IRECT& bounds) {
  IGraphics::ClipRegion(bounds);
  NVGcontext* vg = mImpl->vg;
  if (!vg) return;
  if (bounds.Empty()) nvgResetScissor(vg);
  else nvgScissor(vg, bounds.L, bounds.T, bounds.W(), bounds.H());
}

float IGraphicsLinux::MeasureTextWidth(const IText& text, const char* str) const { return IGraphics::MeasureTextWidth(text, str); }

void IGraphicsLinux::OnFontLoaded(const std::string& fontID, const std::vector<unsigned char>& ttf) {
  Impl& m = *mImpl;
  if (!m.vg) return;
  m.fonts[fontID] = nvgCreateFontMem(m.vg, fontID.c_str(), const_cast<unsigned char*>(ttf.data()), static_cast<int>(ttf.size()), 0);
}

} // namespace iplug::igraphics
