/*
 * Draws the editor's own overlay widgets: a popup menu with cascading submenus, a message box with
 * an optional Yes/No question, and a tooltip. The popup menu keeps one Column per open level.
 * OpenColumn lays a level out, Highlight drops deeper levels and opens a submenu beside its item,
 * and Close hands the chosen menu to the caller through OnPopupMenuSelection. The message box
 * wraps and shortens its text to fit the editor and calls its answer callback once. Each widget
 * sets mRECT to the area it covers and marks itself dirty so that area is redrawn.
 */
#include "platform/graphics/igraphics_widgets.h"

#include "platform/core/text_encoding.h"
#include "platform/graphics/igraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace iplug::igraphics {

namespace {
const IColor kMenuBG(255, 40, 42, 46); // opaque: controls under the menu must not show through its text
const IColor kMenuBorder(255, 90, 92, 98);
const IColor kMenuText(255, 230, 230, 230);
const IColor kMenuDisabledText(255, 120, 120, 120);
const IColor kMenuHighlight(255, 70, 110, 170);
const IColor kMenuSeparator(255, 80, 82, 88);
// Room left of the text for the check mark and right of it for the submenu arrow; Draw uses the
// same widths.
constexpr float kCheckWidth = 14.f;
constexpr float kArrowWidth = 14.f;
} // namespace

// --- IPopupMenuControl ---

IPopupMenuControl::IPopupMenuControl(const IText& text, const IRECT& bounds) : IControl(bounds) {
  // The caller's font is kept, but colour and alignment are the menu's own, and the size is capped
  // at 13.
  mText = text;
  mText.mFGColor = kMenuText;
  mText.mAlign = EAlign::Near;
  mText.mVAlign = EVAlign::Middle;
  if (mText.mSize > 13.f) mText.mSize = 13.f;
}

void IPopupMenuControl::Open(IControl& caller, IPopupMenu& menu, const IRECT& anchor, int valIdx) {
  // Reopening closes the previous menu unchosen, so its caller gets OnPopupMenuSelection(nullptr,
  // ...).
  if (IsOpen()) Close(false);
  mCaller = &caller;
  mMenu = &menu;
  mValIdx = valIdx;
  // Nothing chosen yet, in any level.
  std::vector<IPopupMenu*> stack{&menu};
  while (!stack.empty()) {
    IPopupMenu* m = stack.back();
    stack.pop_back();
    m->SetChosenItemIdx(-1);
    for (int i = 0; i < m->NItems(); ++i)
      if (IPopupMenu* sub = m->GetItem(i)->GetSubmenu()) stack.push_back(sub);
  }
  OpenColumn(&menu, anchor.L, anchor.B);
}

void IPopupMenuControl::OpenColumn(IPopupMenu* menu, float x, float y) {
  Column c;
  c.menu = menu;
  // At least 60 wide, else the widest item text plus padding on both sides and the check and arrow
  // slots. For example, a 100-point item text with padding p gives 128 + 2p.
  float w = 60.f;
  const IGraphics* g = GetUI();
  for (int i = 0; i < menu->NItems(); ++i) {
    IRECT r;
    const float tw = g ? g->MeasureText(mText, menu->GetItem(i)->GetText().c_str(), r) : 0.f;
    w = std::max(w, tw + 2.f * kPadding + kCheckWidth + kArrowWidth);
  }
  // Starts at 2 for a one-point border above and below; items start at y + 1.
  float h = 2.f;
  for (int i = 0; i < menu->NItems(); ++i) h += menu->GetItem(i)->GetIsSeparator() ? kSeparatorHeight : kItemHeight;
  // Kept inside the editor.
  const float W = g ? static_cast<float>(g->Width()) : 1e6f, H = g ? static_cast<float>(g->Height()) : 1e6f;
  // Shifted left or up to stay inside the editor. For example, with W = 400, w = 150 and x = 300,
  // x becomes 250. A column larger than the editor starts at 0 and still overflows.
  if (x + w > W) x = std::max(0.f, W - w);
  if (y + h > H) y = std::max(0.f, H - h);
  c.rect = IRECT(x, y, x + w, y + h);
  float top = y + 1.f;
  for (int i = 0; i < menu->NItems(); ++i) {
    const float ih = menu->GetItem(i)->GetIsSeparator() ? kSeparatorHeight : kItemHeight;
    c.itemRects.emplace_back(x + 1.f, top, x + w - 1.f, top + ih);
    top += ih;
  }
  mColumns.push_back(std::move(c));
  // The union of all columns, so hit testing and redraw cover every open level.
  mRECT = IRECT();
  for (const Column& col : mColumns) mRECT = mRECT.Union(col.rect);
  mTargetRECT = mRECT;
  SetDirty(false);
}

void IPopupMenuControl::Close(bool choose) {
  if (!IsOpen()) return;
  IPopupMenu* chosenMenu = nullptr;
  if (choose) {
    // Only the deepest column's highlighted item can be chosen; a submenu item, or one that is not
    // choosable, closes with nothing chosen.
    Column& deepest = mColumns.back();
    const IPopupMenu::Item* item = deepest.menu->GetItem(deepest.highlighted);
    if (item && item->GetChoosable() && !item->GetSubmenu()) {
      deepest.menu->SetChosenItemIdx(deepest.highlighted);
      chosenMenu = deepest.menu;
    }
  }
  // Copied before the state is cleared, so the callback runs with the menu already closed and may
  // open it again.
  IControl* caller = mCaller;
  const int valIdx = mValIdx;
  SetDirty(false); // the area under the menu is redrawn
  mColumns.clear();
  mCaller = nullptr;
  mMenu = nullptr;
  if (caller) caller->OnPopupMenuSelection(chosenMenu, valIdx);
}

int IPopupMenuControl::ItemAt(const Column& c, float x, float y) const {
  // Rejects points outside the column before scanning its items.
  if (!c.rect.Contains(x, y)) return -1;
  for (size_t i = 0; i < c.itemRects.size(); ++i)
    if (c.itemRects[i].Contains(x, y)) return static_cast<int>(i);
  return -1;
}

void IPopupMenuControl::Highlight(size_t column, int item) {
  if (column >= mColumns.size()) return;
  // Dropping every deeper column closes submenus opened from other items of this level or of any
  // deeper one.
  mColumns.resize(column + 1);
  Column& c = mColumns[column];
  const IPopupMenu::Item* it = c.menu->GetItem(item);
  // Disabled items, separators and titles cannot be highlighted; they leave -1.
  c.highlighted = (it && it->GetEnabled() && !it->GetIsSeparator() && !it->GetIsTitle()) ? item : -1;
  // A submenu opens beside its item.
  if (it && c.highlighted >= 0 && it->GetSubmenu()) {
    const IRECT r = c.itemRects[static_cast<size_t>(item)];
    // The submenu overlaps its parent's right border by one point. Its top is r.T - 1, so its
    // first item starts at r.T, level with the highlighted item.
    OpenColumn(it->GetSubmenu(), c.rect.R - 1.f, r.T - 1.f);
  }
  mRECT = IRECT();
  for (const Column& col : mColumns) mRECT = mRECT.Union(col.rect);
  mTargetRECT = mRECT;
  SetDirty(false);
}

void IPopupMenuControl::OnMouseOver(float x, float y, const IMouseMod& mod) {
  // Deepest column first, since submenus lie over their parents. A point inside a column but on no
  // item stops the search, so the columns below do not react.
  for (size_t i = mColumns.size(); i-- > 0;) {
    const int item = ItemAt(mColumns[i], x, y);
    if (item >= 0) {
      // Highlights again only when the item changes or deeper columns must close, except when the
      // same item's submenu is already open.
      if (mColumns[i].highlighted != item || mColumns.size() > i + 1) {
        // Keep an open submenu of the same item.
        if (mColumns[i].highlighted == item && mColumns.size() > i + 1) return;
        Highlight(i, item);
      }
      return;
    }
    if (mColumns[i].rect.Contains(x, y)) return;
  }
}

void IPopupMenuControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  for (size_t i = mColumns.size(); i-- > 0;) {
    const int item = ItemAt(mColumns[i], x, y);
    if (item >= 0) {
      const IPopupMenu::Item* it = mColumns[i].menu->GetItem(item);
      if (!it->GetChoosable()) return; // separators and titles keep the menu open
      if (it->GetSubmenu()) {
        // Opens the submenu unless it is already open for this item.
        if (mColumns[i].highlighted != item || mColumns.size() == i + 1) Highlight(i, item);
        return;
      }
      // Highlighting first makes column i the deepest, with this item highlighted, which is what
      // Close(true) reads.
      Highlight(i, item);
      Close(true);
      return;
    }
    if (mColumns[i].rect.Contains(x, y)) return;
  }
  Close(false); // a click outside dismisses
}

void IPopupMenuControl::MoveHighlight(int step) {
  Column& c = mColumns.back();
  const int n = c.menu->NItems();
  if (n == 0) return;
  int i = c.highlighted;
  for (int tries = 0; tries < n; ++tries) {
    // With nothing highlighted, Down starts at 0 and Up at n - 1; otherwise it wraps, e.g. n = 5,
    // i = 4, step +1 gives 0. The n tries end the search when no item is selectable, leaving the
    // highlight as it was.
    i = (i < 0) ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    const IPopupMenu::Item* it = c.menu->GetItem(i);
    if (it->GetEnabled() && !it->GetIsSeparator() && !it->GetIsTitle()) {
      c.highlighted = i;
      SetDirty(false);
      return;
    }
  }
}

bool IPopupMenuControl::OnKeyDown(float x, float y, const IKeyPress& key) {
  if (!IsOpen()) return false;
  Column& c = mColumns.back();
  // Null when nothing is highlighted.
  const IPopupMenu::Item* it = c.menu->GetItem(c.highlighted);
  switch (key.VK) {
    case kVK_DOWN: MoveHighlight(+1); return true;
    case kVK_UP: MoveHighlight(-1); return true;
    case kVK_RIGHT:
      if (it && it->GetSubmenu()) {
        // Opens the submenu, then MoveHighlight acts on the new deepest column, highlighting its
        // first selectable item.
        Highlight(mColumns.size() - 1, c.highlighted);
        MoveHighlight(+1);
      }
      return true;
    case kVK_LEFT:
      if (mColumns.size() > 1) {
        mColumns.pop_back(); // back to the parent, its item still highlighted
        mRECT = IRECT();
        for (const Column& col : mColumns) mRECT = mRECT.Union(col.rect);
        SetDirty(false);
      }
      return true;
    case kVK_RETURN:
    case kVK_SPACE:
      if (it && it->GetSubmenu()) {
        Highlight(mColumns.size() - 1, c.highlighted);
        MoveHighlight(+1);
      } else if (it) {
        Close(true);
      }
      return true;
    case kVK_ESCAPE: Close(false); return true;
    default: return true; // the menu keeps the keyboard while open
  }
}

void IPopupMenuControl::Draw(IGraphics& g) {
  // Columns are drawn in opening order, so submenus paint over their parents.
  for (const Column& c : mColumns) {
    g.FillRect(kMenuBG, c.rect);
    g.DrawRect(kMenuBorder, c.rect);
    for (int i = 0; i < c.menu->NItems(); ++i) {
      const IPopupMenu::Item* it = c.menu->GetItem(i);
      const IRECT& r = c.itemRects[static_cast<size_t>(i)];
      if (it->GetIsSeparator()) {
        g.DrawLine(kMenuSeparator, r.L + 4.f, r.MH(), r.R - 4.f, r.MH());
        continue;
      }
      if (i == c.highlighted) g.FillRect(kMenuHighlight, r);
      IText t = mText;
      t.mFGColor = it->GetEnabled() ? kMenuText : kMenuDisabledText;
      if (it->GetChecked()) {
        // A check mark: two strokes.
        const float cx = r.L + kPadding, cy = r.MH();
        g.DrawLine(t.mFGColor, cx, cy, cx + 3.f, cy + 3.f, nullptr, 2.f);
        g.DrawLine(t.mFGColor, cx + 3.f, cy + 3.f, cx + 9.f, cy - 4.f, nullptr, 2.f);
      }
      // The text keeps clear of the check and arrow slots.
      g.DrawText(t, it->GetText().c_str(), IRECT(r.L + kPadding + kCheckWidth, r.T, r.R - kArrowWidth, r.B));
      if (it->GetSubmenu()) {
        const float ax = r.R - kArrowWidth + 3.f, ay = r.MH();
        // A small triangle pointing right, in the arrow slot.
        g.FillTriangle(t.mFGColor, ax, ay - 4.f, ax, ay + 4.f, ax + 5.f, ay);
      }
    }
  }
}

// --- IMessageBoxControl ---

IMessageBoxControl::IMessageBoxControl() : IControl(IRECT()) {
  // Starts with an empty rectangle; Open sizes and places it.
  mText = IText(13.f, COLOR_WHITE, nullptr, EAlign::Near, EVAlign::Top);
}

namespace {

// The text in lines no wider than maxW: each paragraph (a '\n' ends one) broken at blanks, and
// a word wider than a line broken between its characters. Nothing of the text is left out.
std::vector<std::string> WrapLines(const IGraphics* g, const IText& style, const std::string& text, float maxW) {
  // Without a graphics context every width is 0, so each paragraph stays one line.
  std::vector<std::string> lines;
  auto width = [&](const std::string& s) {
    IRECT r;
    return g ? g->MeasureText(style, s.c_str(), r) : 0.f;
  };
  std::istringstream in(text);
  // Each '\n' ends a paragraph; an empty paragraph still gives one empty line.
  for (std::string paragraph; std::getline(in, paragraph);) {
    std::string line;
    size_t i = 0;
    // Here i steps past each blank, and the loop ends once i passes the end. For "ab cd", "ab"
    // leaves i = 3 and "cd" leaves i = 6 > 5. Consecutive blanks give empty words, so their
    // spacing is kept.
    do {
      const size_t blank = paragraph.find(' ', i);
      const size_t end = blank == std::string::npos ? paragraph.size() : blank;
      std::string word = paragraph.substr(i, end - i);
      i = end + 1;
      const std::string joined = line.empty() ? word : line + " " + word;
      if (width(joined) <= maxW) {
        line = joined;
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      // The word alone; one too wide for any line goes in pieces of whole characters.
      line.clear();
      // The cut advances only to UTF-8 character boundaries and always takes the first character,
      // even one too wide, so each pass removes at least one character and the loop ends.
      while (width(word) > maxW) {
        size_t cut = 0;
        for (size_t next = 1; next <= word.size(); ++next) {
          if (next < word.size() && iplug::IsUtf8Continuation(word[next])) continue;
          if (cut > 0 && width(word.substr(0, next)) > maxW) break;
          cut = next;
        }
        lines.push_back(word.substr(0, cut));
        word.erase(0, cut);
      }
      // What is left of the word starts the next line.
      line = word;
    } while (i <= paragraph.size());
    lines.push_back(line);
  }
  return lines;
}

} // namespace

void IMessageBoxControl::Open(const std::string& text, const std::string& title, std::function<void(bool yes)> answer) {
  // A question still open when another box comes is answered No.
  if (mOpen) Answer(false);
  mText.mFGColor = COLOR_WHITE;
  mMessage = text;
  mTitle = title;
  mAnswer = std::move(answer);
  mOpen = true;
  // As large as the lines need, in the middle of the editor; lines longer than the editor
  // allows are wrapped.
  const IGraphics* g = GetUI();
  const float W = g ? static_cast<float>(g->Width()) : 1e6f, H = g ? static_cast<float>(g->Height()) : 1e6f;
  // No wider than kMaxWidth or the editor minus its margins, but never below 200, even in a narrow
  // editor.
  const float maxW = std::max(200.f, std::min(kMaxWidth, W - 2.f * kMargin));
  mLines = WrapLines(g, mText, text, maxW - 2.f * kTextInset);
  float w = 200.f;
  for (const std::string& line : mLines) {
    IRECT r;
    if (g) w = std::max(w, g->MeasureText(mText, line.c_str(), r) + 2.f * kTextInset);
  }
  w = std::min(w, maxW);
  const float lineH = mText.mSize + 3.f;
  // 30 for the title, plus 40 below the text with Yes/No buttons or 30 for the OK hint.
  const float chrome = 30.f + (mAnswer ? 40.f : 30.f);
  // More lines than the editor holds: the last one that fits says that the text goes on.
  const size_t fit = static_cast<size_t>(std::max(1.f, std::floor((H - 2.f * kMargin - chrome) / lineH)));
  if (mLines.size() > fit) {
    mLines.resize(fit);
    std::string& last = mLines.back();
    IRECT r;
    // Drops whole UTF-8 characters from the end until the line with " ..." fits the box.
    while (!last.empty() && g && g->MeasureText(mText, (last + " ...").c_str(), r) > w - 2.f * kTextInset) {
      while (!last.empty() && iplug::IsUtf8Continuation(last.back())) last.pop_back();
      if (!last.empty()) last.pop_back(); // a whole character
    }
    last += " ...";
  }
  const float h = chrome + static_cast<float>(mLines.size()) * lineH;
  // Centred in the editor, but the top never comes closer than kMargin to the editor's top.
  mRECT = IRECT(0.5f * (W - w), std::max(kMargin, 0.5f * (H - h)), 0.5f * (W + w), std::max(kMargin, 0.5f * (H - h)) + h);
  mTargetRECT = mRECT;
  if (mAnswer) {
    // Two 64 x 20 buttons, 12 apart, centred on the box and 10 above its bottom.
    const float bw = 64.f, bh = 20.f, gap = 12.f, top = mRECT.B - bh - 10.f;
    mYesRect = IRECT(mRECT.MW() - gap * 0.5f - bw, top, mRECT.MW() - gap * 0.5f, top + bh);
    mNoRect = IRECT(mRECT.MW() + gap * 0.5f, top, mRECT.MW() + gap * 0.5f + bw, top + bh);
  } else {
    mYesRect = mNoRect = IRECT();
  }
  SetDirty(false);
}

void IMessageBoxControl::Answer(bool yes) {
  if (!mOpen) return;
  SetDirty(false);
  mOpen = false;
  // Taken before the call: the answer may open another box.
  auto answer = std::move(mAnswer);
  mAnswer = nullptr;
  if (answer) answer(yes);
}

void IMessageBoxControl::OnMouseDown(float x, float y, const IMouseMod& mod) {
  // A box without a question closes on any click.
  if (!mAnswer) {
    Close();
    return;
  }
  if (mYesRect.Contains(x, y)) Answer(true);
  else if (mNoRect.Contains(x, y) || !mRECT.Contains(x, y)) Answer(false);
}

bool IMessageBoxControl::OnKeyDown(float x, float y, const IKeyPress& key) {
  if (!mAnswer) {
    Close();
    return true;
  }
  const char c = key.utf8[0];
  // Printable keys arrive as text, so Y and N are checked in utf8[0].
  if (key.VK == kVK_RETURN || c == 'y' || c == 'Y') Answer(true);
  else if (key.VK == kVK_ESCAPE || c == 'n' || c == 'N') Answer(false);
  return true;
}

void IMessageBoxControl::Draw(IGraphics& g) {
  // Dims the whole editor behind the box.
  g.FillRect(IColor(160, 0, 0, 0), g.GetBounds());
  g.FillRoundRect(IColor(250, 36, 38, 42), mRECT, 4.f);
  g.DrawRect(kMenuBorder, mRECT);
  IText title = mText;
  title.mFont = mText.mFont;
  g.DrawText(title, mTitle.c_str(), IRECT(mRECT.L + kTextInset, mRECT.T + 8.f, mRECT.R - kTextInset, mRECT.T + 26.f));
  const float lineH = mText.mSize + 3.f;
  float y = mRECT.T + 30.f;
  IText body = mText;
  body.mFGColor = IColor(255, 210, 210, 210);
  for (const std::string& line : mLines) {
    g.DrawText(body, line.c_str(), IRECT(mRECT.L + kTextInset, y, mRECT.R - kTextInset, y + lineH));
    y += lineH;
  }
  IText hint = body;
  hint.mAlign = EAlign::Center;
  hint.mSize = 11.f;
  if (!mAnswer) {
    g.DrawText(hint, "OK", IRECT(mRECT.L, mRECT.B - 24.f, mRECT.R, mRECT.B - 8.f));
    return;
  }
  hint.mSize = 12.f;
  hint.mVAlign = EVAlign::Middle;
  hint.mFGColor = kMenuText;
  g.FillRoundRect(kMenuHighlight, mYesRect, 3.f);
  g.DrawText(hint, "Yes", mYesRect);
  g.FillRoundRect(IColor(255, 60, 62, 68), mNoRect, 3.f);
  g.DrawRect(kMenuBorder, mNoRect);
  g.DrawText(hint, "No", mNoRect);
}

// --- ITooltipControl ---

ITooltipControl::ITooltipControl() : IControl(IRECT()) {
  // Dark text on the light background Draw fills.
  mText = IText(12.f, IColor(255, 20, 20, 20), nullptr, EAlign::Center, EVAlign::Middle);
}

void ITooltipControl::Show(const std::string& text, float x, float y) {
  mStr = text;
  const IGraphics* g = GetUI();
  IRECT r;
  // The text width plus 10, and the text size plus 6 high.
  const float w = (g ? g->MeasureText(mText, mStr.c_str(), r) : 0.f) + 10.f;
  const float h = mText.mSize + 6.f;
  // Placed 8 right of and 16 below the point, moved left to end 2 inside the editor, and flipped
  // above the point when it would pass the bottom. For example, with width 400, w = 100 and x =
  // 350, l = min(358, 298) = 298.
  float l = x + 8.f, t = y + 16.f;
  if (g) {
    l = std::min(l, static_cast<float>(g->Width()) - w - 2.f);
    if (t + h > g->Height()) t = y - h - 4.f;
  }
  mRECT = IRECT(std::max(0.f, l), std::max(0.f, t), std::max(0.f, l) + w, std::max(0.f, t) + h);
  // An all-zero target, which IRECT::Contains never matches.
  mTargetRECT = IRECT();
  SetDirty(false);
}

void ITooltipControl::HideTip() {
  // Nothing to hide means no redraw is asked for.
  if (mStr.empty()) return;
  SetDirty(false);
  mStr.clear();
}

void ITooltipControl::Draw(IGraphics& g) {
  g.FillRect(IColor(240, 250, 248, 220), mRECT);
  g.DrawRect(IColor(255, 90, 90, 80), mRECT);
  g.DrawText(mText, mStr.c_str(), mRECT);
}

} // namespace iplug::igraphics
