// The text entry field, on stb_textedit: one line of Unicode text. The engine edits an array of
// code points, so that the cursor, Backspace, Delete and the selection always take whole
// characters; the text comes in and goes out as UTF-8.
#include "platform/core/text_encoding.h"
#include "platform/graphics/igraphics.h"
#include "platform/graphics/igraphics_widgets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Key codes above every code point.
enum : int {
  kKeyBase = 0x110000,
  kKeyLeft = kKeyBase + 1,
  kKeyRight,
  kKeyUp,
  kKeyDown,
  kKeyHome,
  kKeyEnd,
  kKeyDelete,
  kKeyBackspace,
  kKeyUndo,
  kKeyRedo,
  kKeyTextStart,
  kKeyTextEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyShift = 0x1000000,
};

size_t Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }


// The code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    bool ok = extra >= 0 && end - p > extra;
    for (int i = 1; ok && i <= extra; ++i) {
      ok = (p[i] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (ok && extra > 0) ok = cp >= (extra == 1 ? 0x80u : extra == 2 ? 0x800u : 0x10000u) && cp <= 0x10FFFF &&
                              !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      out += U'\uFFFD';
      ++p;
      continue;
    }
    out += cp;
    p += extra + 1;
  }
  return out;
}

// A character a person types into a line of text (no control characters).
bool IsTypedCharacter(char32_t c) {
  return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF;
}

} // namespace

namespace iplug::igraphics {

// What the editing engine works on: the code points, their widths, and the byte budget.
struct TextEntryBuffer {
  std::u32string chars;
  std::vector<float> widths; // of each character, layout points
  size_t bytes = 0;          // the text's length in UTF-8
  size_t maxBytes = 0;
};

} // namespace iplug::igraphics

using iplug::igraphics::TextEntryBuffer;

#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_STRING TextEntryBuffer
#define STB_TEXTEDIT_UNDOSTATECOUNT 32
#define STB_TEXTEDIT_UNDOCHARCOUNT 512
#define STB_TEXTEDIT_STRINGLEN(s) (static_cast<int>((s)->chars.size()))
#define STB_TEXTEDIT_GETCHAR(s, i) ((s)->chars[static_cast<size_t>(i)])
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_GETWIDTH(s, n, i) CharAdvance((s), (n) + (i))
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) < kKeyBase ? (k) : -1)
#define STB_TEXTEDIT_LAYOUTROW(r, s, n) LayoutRow((r), (s), (n))
#define STB_TEXTEDIT_DELETECHARS(s, i, n) DeleteChars((s), (i), (n))
#define STB_TEXTEDIT_INSERTCHARS(s, i, c, n) InsertChars((s), (i), (c), (n))
#define STB_TEXTEDIT_K_SHIFT kKeyShift
#define STB_TEXTEDIT_K_LEFT kKeyLeft
#define STB_TEXTEDIT_K_RIGHT kKeyRight
#define STB_TEXTEDIT_K_UP kKeyUp
#define STB_TEXTEDIT_K_DOWN kKeyDown
#define STB_TEXTEDIT_K_PGUP kKeyPageUp
#define STB_TEXTEDIT_K_PGDOWN kKeyPageDown
#define STB_TEXTEDIT_K_LINESTART kKeyHome
#define STB_TEXTEDIT_K_LINEEND kKeyEnd
#define STB_TEXTEDIT_K_TEXTSTART kKeyTextStart
#define STB_TEXTEDIT_K_TEXTEND kKeyTextEnd
#define STB_TEXTEDIT_K_DELETE kKeyDelete
#define STB_TEXTEDIT_K_BACKSPACE kKeyBackspace
#define STB_TEXTEDIT_K_UNDO kKeyUndo
#define STB_TEXTEDIT_K_REDO kKeyRedo

#include <stb/stb_textedit.h>

namespace {

float CharAdvance(const TextEntryBuffer* s, int i) {
  return i >= 0 && static_cast<size_t>(i) < s->widths.size() ? s->widths[static_cast<size_t>(i)] : 0.f;
}

void LayoutRow(StbTexteditRow* row, TextEntryBuffer* s, int start) {
  float w = 0.f;
  const int n = static_cast<int>(s->chars.size());
  for (int i = start; i < n; ++i) w += CharAdvance(s, i);
  row->x0 = 0.f;
  row->x1 = w;
  row->baseline_y_delta = 1.f;
  row->ymin = 0.f;
  row->ymax = 1.f;
  row->num_chars = n - start;
}

// Widths are measured again after every edit; until then a changed stretch measures 0.
void DeleteChars(TextEntryBuffer* s, int at, int n) {
  if (at < 0 || n <= 0 || static_cast<size_t>(at) >= s->chars.size()) return;
  const size_t end = std::min(s->chars.size(), static_cast<size_t>(at) + static_cast<size_t>(n));
  for (size_t i = static_cast<size_t>(at); i < end; ++i) s->bytes -= Utf8Length(s->chars[i]);
  s->chars.erase(static_cast<size_t>(at), end - static_cast<size_t>(at));
  if (s->widths.size() >= end) s->widths.erase(s->widths.begin() + at, s->widths.begin() + static_cast<long>(end));
}

// Text that would pass the byte budget is not taken (the engine then leaves the text as it is).
int InsertChars(TextEntryBuffer* s, int at, const char32_t* chars, int n) {
  if (at < 0 || n < 0 || static_cast<size_t>(at) > s->chars.size()) return 0;
  size_t added = 0;
  for (int i = 0; i < n; ++i) added += Utf8Length(chars[i]);
  if (s->bytes + added > s->maxBytes) return 0;
  s->chars.insert(static_cast<size_t>(at), chars, static_cast<size_t>(n));
  if (s->widths.size() >= static_cast<size_t>(at)) s->widths.insert(s->widths.begin() + at, static_cast<size_t>(n), 0.f);
  s->bytes += added;
  return 1;
}

} // namespace

#define STB_TEXTEDIT_IMPLEMENTATION
#include <stb/stb_textedit.h>

namespace iplug::igraphics {

namespace {
// Frame and text of a field whose text was refused.
constexpr IColor kRefusedColor{255, 210, 30, 30};
// Room between the field's edges and its text.
constexpr float kInset = 4.f;
constexpr const char* kTooLongNote = "Too long: no more characters fit";
} // namespace

struct ITextEntryControl::State {
  STB_TexteditState edit;
  TextEntryBuffer buffer;
};

ITextEntryControl::ITextEntryControl() : IControl(IRECT()), mState(new State) {
  stb_textedit_initialize_state(&mState->edit, 1);
  mState->buffer.maxBytes = kDefaultMaxBytes;
}

ITextEntryControl::~ITextEntryControl() { delete mState; }

float ITextEntryControl::CharWidth(int index) const { return CharAdvance(&mState->buffer, index); }

int ITextEntryControl::GetCursor() const { return mState->edit.cursor; }

void ITextEntryControl::TextChanged() {
  TextEntryBuffer& b = mState->buffer;
  mEditText.clear();
  for (const char32_t c : b.chars) AppendUtf8(mEditText, c);
  b.bytes = mEditText.size();
  MeasureChars();
}

void ITextEntryControl::MeasureChars() {
  TextEntryBuffer& b = mState->buffer;
  const IGraphics* g = GetUI();
  mMeasuredScale = g ? g->GetDrawScale() : 1.0;
  const float s = static_cast<float>(mMeasuredScale);
  b.widths.assign(b.chars.size(), 0.f);
  for (size_t i = 0; g && i < b.chars.size(); ++i) {
    std::string one;
    AppendUtf8(one, b.chars[i]);
    IRECT r;
    // The drawing engine sets each glyph a whole number of pixels after the last: so does the
    // cursor, or it would drift from the text along a long name.
    b.widths[i] = std::round(g->MeasureText(mText, one.c_str(), r) * s) / s;
  }
  // The note's width too: the overlay bounds ask for its place at every idle tick.
  IRECT m;
  mNoteWidth = g ? g->MeasureText(NoteStyle(), kTooLongNote, m) : 160.f;
}

float ITextEntryControl::TextWidth() const {
  float w = 0.f;
  for (const float x : mState->buffer.widths) w += x;
  return w;
}

float ITextEntryControl::CharX(int index) const {
  float x = 0.f;
  const std::vector<float>& widths = mState->buffer.widths;
  for (size_t j = 0; j < static_cast<size_t>(std::max(0, index)) && j < widths.size(); ++j) x += widths[j];
  return x;
}

IRECT ITextEntryControl::TextRect() const { return IRECT(mRECT.L + kInset, mRECT.T, mRECT.R - kInset, mRECT.B); }

float ITextEntryControl::TextLeft() const {
  const IRECT r = TextRect();
  const float w = TextWidth();
  // A text that fits is centred; a longer one scrolls.
  return w <= r.W() ? r.MW() - 0.5f * w : r.L - mScrollX;
}

void ITextEntryControl::KeepCursorVisible() {
  const float room = TextRect().W(), w = TextWidth();
  if (w <= room) {
    mScrollX = 0.f;
    return;
  }
  const float x = CharX(mState->edit.cursor);
  if (x - mScrollX > room) mScrollX = x - room;
  if (x < mScrollX) mScrollX = x;
  mScrollX = std::clamp(mScrollX, 0.f, w - room);
}

IText ITextEntryControl::NoteStyle() const {
  IText t = mText;
  t.mSize = 11.f;
  return t;
}

IRECT ITextEntryControl::NoteRect() const {
  const IGraphics* g = GetUI();
  const float w = mNoteWidth + 8.f, h = 16.f;
  const float W = g ? static_cast<float>(g->Width()) : mRECT.R + w, H = g ? static_cast<float>(g->Height()) : mRECT.B + h;
  const float l = std::max(0.f, std::min(mRECT.L, W - w));
  // Under the field, or over it where the editor ends.
  const float top = mRECT.B + 2.f + h <= H ? mRECT.B + 2.f : std::max(0.f, mRECT.T - 2.f - h);
  return IRECT(l, top, l + w, top + h);
}

IRECT ITextEntryControl::GetDrawnRECT() const { return mTooLong ? mRECT.Union(NoteRect()) : mRECT; }

void ITextEntryControl::Open(IControl& caller, const IText& text, const IRECT& bounds, const char* str, int valIdx,
                             size_t maxBytes) {
  if (mTooLong) SetDirty(false); // the last field's note goes
  mCaller = &caller;
  mValIdx = valIdx;
  mText = text;
  mText.mAlign = EAlign::Near;
  mRECT = bounds;
  mTargetRECT = bounds;
  mState->buffer.maxBytes = maxBytes;
  mState->buffer.chars = DecodeUtf8(str ? str : "");
  TextChanged();
  stb_textedit_initialize_state(&mState->edit, 1);
  // Everything selected: typing replaces the value.
  const int n = static_cast<int>(mState->buffer.chars.size());
  mState->edit.select_start = 0;
  mState->edit.select_end = n;
  mState->edit.cursor = n;
  mScrollX = 0.f;
  KeepCursorVisible();
  mRefused = false;
  // A text handed in over the limit is kept whole (nothing is cut unseen) but marked.
  mTooLong = mEditText.size() > maxBytes;
  SetDirty(false);
}

void ITextEntryControl::Commit() {
  if (!mCaller) return;
  // Text that is no value is not dropped silently: the field stays, marked, with the text
  // selected so that typing replaces it; Escape still cancels.
  if (!mCaller->AcceptsTextEntry(mEditText.c_str(), mValIdx)) {
    mRefused = true;
    mState->edit.select_start = 0;
    mState->edit.select_end = static_cast<int>(mState->buffer.chars.size());
    mState->edit.cursor = mState->edit.select_end;
    KeepCursorVisible();
    SetDirty(false);
    return;
  }
  IControl* caller = mCaller;
  mCaller = nullptr;
  mTooLong = false;
  SetDirty(false);
  const std::string text = mEditText;
  caller->OnTextEntryCompletion(text.c_str(), mValIdx);
}

void ITextEntryControl::Cancel() {
  if (!mCaller) return;
  IControl* caller = mCaller;
  mCaller = nullptr;
  mTooLong = false;
  SetDirty(false);
  caller->OnTextEntryCompletion(nullptr, mValIdx);
}

void ITextEntryControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  if (!mRECT.Contains(x, y)) {
    Commit(); // a click elsewhere takes the value as typed
    return;
  }
  stb_textedit_click(&mState->buffer, &mState->edit, x - TextLeft(), 0.5f);
  KeepCursorVisible();
  SetDirty(false);
}

void ITextEntryControl::OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) {
  stb_textedit_drag(&mState->buffer, &mState->edit, x - TextLeft(), 0.5f);
  KeepCursorVisible();
  SetDirty(false);
}

bool ITextEntryControl::OnKeyDown(float x, float y, const IKeyPress& key) {
  if (!mCaller) return false;
  STB_TexteditState& edit = mState->edit;
  int k = 0;
  switch (key.VK) {
    case kVK_RETURN: Commit(); return true;
    case kVK_ESCAPE: Cancel(); return true;
    case kVK_LEFT: k = kKeyLeft; break;
    case kVK_RIGHT: k = kKeyRight; break;
    case kVK_HOME: k = kKeyHome; break;
    case kVK_END: k = kKeyEnd; break;
    case kVK_DELETE: k = kKeyDelete; break;
    case kVK_BACK: k = kKeyBackspace; break;
    case kVK_UP:
    case kVK_DOWN:
    case kVK_TAB: return true;
    default: {
      // A key's text that is no UTF-8 types nothing.
      const std::u32string typed = iplug::IsValidUtf8(key.utf8) ? DecodeUtf8(key.utf8) : std::u32string();
      const char32_t c = typed.empty() ? 0 : typed[0];
      if (key.C && (c == 'z' || c == 'Z')) {
        k = key.S ? kKeyRedo : kKeyUndo;
      } else if (key.C && (c == 'a' || c == 'A')) {
        edit.select_start = 0;
        edit.select_end = static_cast<int>(mState->buffer.chars.size());
        edit.cursor = edit.select_end;
        KeepCursorVisible();
        SetDirty(false);
        return true;
      } else if (!key.C && IsTypedCharacter(c)) {
        // A character that would take the text past its limit is refused before the engine
        // sees it (the engine would first delete the selection it replaces), and said so.
        const size_t a = static_cast<size_t>(std::min(edit.select_start, edit.select_end));
        const size_t b = std::min(mState->buffer.chars.size(), static_cast<size_t>(std::max(edit.select_start, edit.select_end)));
        size_t replaced = 0;
        for (size_t i = a; i < b; ++i) replaced += Utf8Length(mState->buffer.chars[i]);
        if (mState->buffer.bytes - replaced + Utf8Length(c) > mState->buffer.maxBytes) {
          mTooLong = true;
          SetDirty(false);
          return true;
        }
        k = static_cast<int>(c);
      } else {
        return true;
      }
    }
  }
  if (key.S && k >= kKeyBase && k != kKeyDelete && k != kKeyBackspace) k |= kKeyShift;
  const std::u32string before = mState->buffer.chars;
  stb_textedit_key(&mState->buffer, &edit, k);
  if (mState->buffer.chars != before) {
    TextChanged();
    mRefused = false;
    mTooLong = mEditText.size() > mState->buffer.maxBytes;
  }
  KeepCursorVisible();
  SetDirty(false);
  return true;
}

void ITextEntryControl::Draw(IGraphics& g) {
  if (g.GetDrawScale() != mMeasuredScale) {
    MeasureChars();
    KeepCursorVisible();
  }
  const IRECT outer = g.GetClip();
  // Nothing of the field lies in the region being drawn; the note may.
  const bool fieldShows = outer.Empty() || outer.Intersects(mRECT);
  if (fieldShows) {
    g.FillRect(mText.mTextEntryBGColor, mRECT);
    IText t = mText;
    t.mFGColor = mRefused ? kRefusedColor : mText.mTextEntryFGColor;
    // The text and the cursor stay within the field.
    g.ClipRegion(outer.Empty() ? mRECT : outer.Intersect(mRECT));
    const float left = TextLeft();
    const int a = std::min(mState->edit.select_start, mState->edit.select_end);
    const int b = std::max(mState->edit.select_start, mState->edit.select_end);
    const float top = mRECT.MH() - 0.5f * t.mSize, bottom = mRECT.MH() + 0.5f * t.mSize;
    if (b > a) g.FillRect(IColor(255, 170, 200, 240), IRECT(left + CharX(a), top, left + CharX(b), bottom));
    // The characters that show, as one text from the first one's place.
    const std::u32string& chars = mState->buffer.chars;
    const std::vector<float>& widths = mState->buffer.widths;
    std::string shown;
    float x = left, runLeft = left, runWidth = 0.f;
    for (size_t i = 0; i < chars.size(); ++i) {
      if (x + widths[i] >= mRECT.L && x <= mRECT.R) {
        if (shown.empty()) runLeft = x;
        AppendUtf8(shown, chars[i]);
        runWidth += widths[i];
      }
      x += widths[i];
    }
    g.DrawText(t, shown.c_str(), IRECT(runLeft, mRECT.T, runLeft + runWidth + 1.f, mRECT.B));
    const float cx = std::clamp(left + CharX(mState->edit.cursor), mRECT.L + 1.f, mRECT.R - 1.f);
    g.DrawLine(t.mFGColor, cx, top, cx, bottom);
    g.ClipRegion(outer);
    if (mRefused || mTooLong) g.DrawRect(kRefusedColor, mRECT, nullptr, 2.f);
  }
  if (mTooLong) {
    const IRECT note = NoteRect();
    if (outer.Empty() || outer.Intersects(note)) {
      g.FillRect(kRefusedColor, note);
      IText t = NoteStyle();
      t.mAlign = EAlign::Center;
      t.mVAlign = EVAlign::Middle;
      t.mFGColor = COLOR_WHITE;
      g.DrawText(t, kTooLongNote, note);
    }
  }
}

} // namespace iplug::igraphics
