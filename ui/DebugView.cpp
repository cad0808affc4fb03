/*
 * Draws the latest log text over the screen while the view is enabled. A log listener appends
 * lines to a shared buffer, which is cut to its newest part, and an overlay drawer shows a copy of
 * it. OnEnable connects both and OnDisable takes both away, but the collected text stays.
 */
#include "ui/DebugView.h"

#include <mutex>
#include <vector>

#include "engine/Log.h"
#include "engine/ui/Overlay.h"

namespace TarnSystem {

// Shared with the listener, which may run on other threads; the mutex guards both text and
// collecting.
struct DebugView::Collected {
    std::mutex mutex;
    std::string text;
    bool collecting = false;

    void Append(engine::LogLevel level, const std::string& message) {
        if (level == engine::LogLevel::Warning) return;
        std::lock_guard lock(mutex);
        if (!collecting) return;
        text += "[";
        text += engine::LogLevelName(level);
        text += "] ";
        text += message;
        text += "\n";
        // The tail is a view into text, so only its size is used before erase moves the bytes.
        const std::string_view tail = Utf16Tail(text, kMaxLogUnits);
        if (tail.size() < text.size()) text.erase(0, text.size() - tail.size());
    }
};

DebugView::DebugView() : _log(std::make_shared<Collected>()) {}

DebugView::~DebugView() {
    if (_listenerId) engine::Log::RemoveListener(_listenerId);
}

std::string DebugView::logText() const {
    std::lock_guard lock(_log->mutex);
    return _log->text;
}

// Returns a view into the caller's text that never splits a character. "a😀b" has 1 + 2 + 1 units;
// with a limit of 2, dropping "a" leaves 3, so the emoji goes too and "b" remains.
std::string_view DebugView::Utf16Tail(std::string_view text, std::size_t maxUnits) {
    // Characters forward from the start (a tail read backwards cannot tell a stray continuation
    // byte from the end of a character), keeping each one's start and size in UTF-16 units.
    struct Character {
        std::size_t start;
        std::size_t units;
    };
    std::vector<Character> characters;
    characters.reserve(text.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 1;
        if (i + length > text.size()) length = 1;
        // A broken sequence counts as one byte and one unit, so reading picks up again at the next
        // byte.
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 1;
        const std::size_t units = length == 4 ? 2 : 1;  // beyond the BMP: a surrogate pair
        characters.push_back({i, units});
        total += units;
        i += length;
    }
    std::size_t first = 0;
    while (total > maxUnits) total -= characters[first++].units;
    return first < characters.size() ? text.substr(characters[first].start) : std::string_view();
}

void DebugView::Start() { SetEnabled(true); }

void DebugView::OnEnable() {
    {
        std::lock_guard lock(_log->mutex);
        _log->collecting = true;
    }
    // Captures the buffer and not this, so a late call cannot reach a destroyed view.
    if (!_listenerId)
        _listenerId = engine::Log::AddListener(
            [log = _log](engine::LogLevel level, const std::string& message) {
                log->Append(level, message);
            });
    _drawerId = engine::Overlay::Main().AddDrawer([this](engine::Overlay& o) { OnGUI(o); });
}

void DebugView::OnDisable() {
    engine::Log::RemoveListener(_listenerId);
    _listenerId = 0;
    {
        // A line being logged on another thread now finds the view off.
        std::lock_guard lock(_log->mutex);
        _log->collecting = false;
    }
    engine::Overlay::Main().RemoveDrawer(_drawerId);
    _drawerId = 0;
}

void DebugView::OnGUI(engine::Overlay& overlay) const {
    const engine::Rect rect{10.0f, 10.0f, 1024.0f, 2048.0f};
    overlay.Box(rect, "");
    overlay.BeginArea(rect);
    overlay.labelFontSize = 12;
    overlay.color = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
    // logText copies under the lock, so drawing does not hold up threads that log.
    overlay.Label(logText());
    overlay.EndArea();
}

}  // namespace TarnSystem
