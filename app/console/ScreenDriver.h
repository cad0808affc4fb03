#pragma once
// What the console does to the app: it reads the displayed screens off the UI panel and acts on
// them only as a user does, through the engine's input devices (a pointer pressed and released
// on the pixel where an element shows, keys typed into the focused field, a tap on the pixel
// where a world point shows through the camera that is on). Nothing here calls a screen's code.
//
// Elements are looked for on the displayed documents, top-most first (a message box above the
// screen under it); an element counts when it and its ancestors are displayed.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/MathUtil.h"
#include "engine/Task.h"
#include "engine/ui/Panel.h"
#include "engine/ui/VisualElement.h"

namespace hollowfen::app {

// A command that could not be done; the message says why (no such element, disabled, covered).
class CommandFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Which document is which screen.
class ScreenDirectory {
  public:
    virtual ~ScreenDirectory() = default;
    // The document root of the screen registered under the template name, or null.
    virtual std::shared_ptr<engine::VisualElement> ScreenRoot(const std::string& name) = 0;
    // The template name of the screen whose document root this is; "" for other documents
    // (message boxes, the progress overlay).
    virtual std::string NameOf(const engine::VisualElement& documentRoot) = 0;
};

class ScreenDriver {
  public:
    explicit ScreenDriver(ScreenDirectory& screens,
                          std::shared_ptr<engine::Panel> panel = engine::Panel::Default());

    // The documents on the panel that are displayed, top-most first.
    std::vector<std::shared_ptr<engine::VisualElement>> DisplayedDocuments() const;
    bool ScreenDisplayed(const std::string& name);
    // The displayed element of that name, or failing that the displayed button with that caption;
    // null when there is none.
    std::shared_ptr<engine::VisualElement> Find(const std::string& name) const;
    // Displayed, enabled and not covered by another element where it shows.
    bool Tappable(const std::string& name) const;
    // Whether a displayed label, button, field or list shows `text` (a part of its text).
    bool TextShown(const std::string& text) const;

    // Each throws CommandFailed when it cannot be done.
    engine::Task<void> Tap(std::string name);
    engine::Task<void> Type(std::string name, std::string text, bool submit);
    engine::Task<void> Choose(std::string name, std::string entry);
    engine::Task<void> SetSlider(std::string name, float value);
    engine::Task<void> TapWorld(engine::Vector3 point);
    // Drags the view (from the screen's centre, which must be free of controls) until it looks
    // at the world point, learning from each drag how far it turns the view.
    engine::Task<void> Look(engine::Vector3 point);

    // What the displayed screens show, as text: one block per document, top-most first.
    std::string Show();

    // Whether the element is displayed (it and every ancestor).
    static bool Displayed(const engine::VisualElement& element);
    // Frames until one whole frame (its frame steps, the panel's input and layout) has run.
    static engine::Task<void> WholeFrame();

  private:
    // The element to tap, checked; throws CommandFailed.
    std::shared_ptr<engine::VisualElement> TapTarget(const std::string& name) const;
    // A press and a release of the pointer at a panel point, or a screen point; each held for a
    // whole frame.
    engine::Task<void> Press(engine::Vector2 panelPoint);
    static engine::Task<void> PressScreen(engine::Vector2 screen);
    // A press at `from` (screen pixels), moved by `delta` a little each frame, then released.
    static engine::Task<void> Drag(engine::Vector2 from, engine::Vector2 delta);

    ScreenDirectory& screens_;
    std::shared_ptr<engine::Panel> panel_;
};

}  // namespace hollowfen::app
