#pragma once
// The editor's creation and its one fixed layout of 664 x 462 points: every control, in the
// order that the hit testing (last first) and the drawing (first first) rely on.
namespace iplug::igraphics {
class IGraphics;
}
class EditorController;

// The plug-in's graphics context: the window back end at the editor's size, 60 frames per
// second and the plug-in's GUI scale, reading the module's embedded artwork and fonts.
iplug::igraphics::IGraphics* CreateEditorGraphics(EditorController& editor);
// Fills the context with every control. A context without a drawing surface gets nothing and
// the plug-in stops offering an editor; a context that already holds controls is left alone.
void LayoutEditor(EditorController& editor, iplug::igraphics::IGraphics* graphics);
