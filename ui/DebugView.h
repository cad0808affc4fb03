#pragma once
// The app's log on screen: while enabled it collects the log lines (warnings aside) and draws them
// in a box over everything on the engine's immediate-mode overlay. The controller switches it by
// its enabled flag; what was collected stays while it is off.
//
// Lines may be logged on any thread: they go into a buffer of their own under a lock, which the
// log's listener shares, so a line logged while the view is disabled or destroyed is dropped
// rather than written into a freed component.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/GameObject.h"

namespace engine {
class Overlay;
}

namespace TarnSystem {

class DebugView : public engine::Component {
  public:
    // The most text kept, in UTF-16 units as the phone's strings count them.
    static constexpr std::size_t kMaxLogUnits = 2000;

    DebugView();
    ~DebugView() override;

    // The collected log, at most kMaxLogUnits long.
    std::string logText() const;

    // The longest tail of UTF-8 text that counts at most `maxUnits` UTF-16 units and starts on a
    // character (a byte that does not begin a complete UTF-8 sequence counts as one unit).
    static std::string_view Utf16Tail(std::string_view text, std::size_t maxUnits);

  protected:
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    bool HasUpdate() const override { return false; }

  private:
    struct Collected;
    void OnGUI(engine::Overlay& overlay) const;

    std::shared_ptr<Collected> _log;
    int _listenerId = 0;
    int _drawerId = 0;
};

}  // namespace TarnSystem
