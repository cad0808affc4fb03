/*
 * Builds a list of draw commands anew on each Draw. Draw runs the registered drawers in order, and
 * their calls to Box, Label and the area methods append to the list it returns. Open areas form a
 * stack, and labels flow down the innermost one.
 */
#include "engine/ui/Overlay.h"

#include <stdexcept>

#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/ui/Text.h"

namespace engine {

namespace {
// The engine's overlay, drawn in the late phase of every frame; a reset gives a fresh one.
struct OverlayState {
    Overlay overlay;
    FrameLoopHook hook;
};
}  // namespace

Overlay& Overlay::Main() {
    auto& state = EngineContext::Current().State<OverlayState>();
    // The hook looks the overlay up again on each run and holds no pointer to this state.
    state.hook.Ensure(FramePhase::Late, [] { Overlay::Main().Draw(); });
    return state.overlay;
}

int Overlay::AddDrawer(std::function<void(Overlay&)> drawer) {
    int id = nextId_++;
    drawers_.push_back({id, std::move(drawer)});
    return id;
}

void Overlay::RemoveDrawer(int id) {
    std::erase_if(drawers_, [&](const Drawer& d) { return d.id == id; });
}

const std::vector<OverlayCommand>& Overlay::Draw() {
    commands_.clear();
    // Because of the copy, a drawer added during drawing first runs in the next Draw, and one
    // removed still finishes this one.
    std::vector<Drawer> drawers = drawers_;  // a drawer may add or remove drawers
    for (const auto& d : drawers) {
        // Colour and font size start afresh, and areas left open are closed below, so one drawer
        // cannot affect the next.
        color = glm::vec4(1.0f);
        labelFontSize = 0;
        RunLogged("overlay drawer", [&] { d.draw(*this); });
        while (!areas_.empty()) EndArea();
    }
    return commands_;
}

void Overlay::Box(const Rect& rect, std::string text) {
    commands_.push_back({OverlayCommand::Kind::Box, rect, std::move(text), labelFontSize, color});
}

void Overlay::BeginArea(const Rect& rect) {
    areas_.push_back({rect, 0.0f});
    commands_.push_back({OverlayCommand::Kind::BeginArea, rect, {}, labelFontSize, color});
}

void Overlay::EndArea() {
    if (areas_.empty()) throw std::logic_error("overlay: EndArea without BeginArea");
    Rect rect = areas_.back().rect;
    areas_.pop_back();
    commands_.push_back({OverlayCommand::Kind::EndArea, rect, {}, labelFontSize, color});
}

void Overlay::Label(std::string text) {
    if (!font_) font_ = Font::Default();
    // A font size of 0 or less selects the default.
    float size = static_cast<float>(labelFontSize > 0 ? labelFontSize : kDefaultFontSize);
    Rect rect;
    if (areas_.empty()) {
        rect = {0.0f, 0.0f, static_cast<float>(Screen::width()), 0.0f};
        rect.height = font_->Layout(text, size, rect.width).height;
    } else {
        // Two labels 20 high in an area at y 100 land at 100 and 120.
        Area& area = areas_.back();
        rect = {area.rect.x, area.rect.y + area.cursor, area.rect.width, 0.0f};
        rect.height = font_->Layout(text, size, rect.width).height;
        area.cursor += rect.height;
    }
    commands_.push_back({OverlayCommand::Kind::Label, rect, std::move(text), labelFontSize, color});
}

}  // namespace engine
