#include "engine/Input.h"

#include <algorithm>

namespace engine {

int Touchscreen::PressedCount() const {
    return static_cast<int>(std::count_if(touches.begin(), touches.end(),
                                          [](const TouchControl& t) { return t.isPressed; }));
}

void Input::RemoveAllDevices() {
    RemoveTouchscreen();
    RemovePointer();
    RemoveMouse();
    RemoveGamepad();
    RemoveKeyboard();
}

}  // namespace engine
