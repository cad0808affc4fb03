/*
 * Counts pressed touches, fetches the device set held by the current engine context, and removes
 * the devices of each kind in a fixed order.
 */
#include "engine/Input.h"

#include <algorithm>

#include "engine/EngineContext.h"

namespace engine {

int Touchscreen::PressedCount() const {
    return static_cast<int>(std::count_if(touches.begin(), touches.end(),
                                          [](const TouchControl& t) { return t.isPressed; }));
}

Input::Devices& Input::Current() { return EngineContext::Current().State<Devices>(); }

void Input::RemoveAllDevices() {
    RemoveTouchscreen();
    RemovePointer();
    RemoveMouse();
    RemoveGamepad();
    RemoveKeyboard();
}

}  // namespace engine
