#pragma once
// The immediate-mode overlay: what components draw over everything else each time the engine
// draws it. Nothing is kept between draws: each Draw() starts an empty draw list and runs every
// drawer, each from the default colour and label font size, whose calls append commands to the
// list. The list is the overlay's picture: a renderer would paint it, tests read it.
//
// Rectangles are screen pixels with the origin at the top left. A label inside an area stands
// below the area's earlier labels, as wide as the area, its text wrapped to that width and
// measured with the UI font; outside any area it spans the screen from the top left.
//
// Main thread only.
#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <vector>

#include "engine/ui/VisualElement.h"

namespace engine {

class Font;

struct OverlayCommand {
    enum class Kind { Box, BeginArea, EndArea, Label };
    Kind kind = Kind::Box;
    Rect rect;
    std::string text;
    int fontSize = 0;  // the label font size when drawn; 0 is the overlay's default
    glm::vec4 color{1.0f};
};

class Overlay {
  public:
    static constexpr int kDefaultFontSize = 12;

    // The overlay the engine draws, once per frame after the late-frame steps (so its list holds
    // that frame's picture until the next).
    static Overlay& Main();

    // Drawers run in the order added, once per Draw(). Returns an id for RemoveDrawer.
    int AddDrawer(std::function<void(Overlay&)> drawer);
    void RemoveDrawer(int id);
    // Draws the overlay anew and returns its draw list. A drawer that throws is logged and the
    // others still draw; areas a drawer leaves open are closed after it.
    const std::vector<OverlayCommand>& Draw();
    const std::vector<OverlayCommand>& commands() const { return commands_; }

    // Drawing, for drawers.
    void Box(const Rect& rect, std::string text);
    void BeginArea(const Rect& rect);
    void EndArea();  // throws std::logic_error without an open area
    void Label(std::string text);
    // The colour of what is drawn next (r g b a in 0..1) and the labels' font size in pixels
    // (0: the default).
    glm::vec4 color{1.0f};
    int labelFontSize = 0;

    // The font labels are measured with; the UI's default font unless set.
    void SetFont(std::shared_ptr<const Font> font) { font_ = std::move(font); }

  private:
    struct Area {
        Rect rect;
        float cursor = 0.0f;
    };
    struct Drawer {
        int id;
        std::function<void(Overlay&)> draw;
    };
    std::vector<Drawer> drawers_;
    int nextId_ = 1;
    std::vector<OverlayCommand> commands_;
    std::vector<Area> areas_;
    std::shared_ptr<const Font> font_;
};

}  // namespace engine
