#pragma once
// Input devices and their state for the current frame. Nothing here reads hardware: the app's
// platform layer writes what the window system reports (in an early system, before the frame
// steps read it), and tests write what they need. A device that is absent reads as nullptr.
// Positions are screen pixels, origin at the bottom left, as the cameras use them.
//
// Main thread only.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/MathUtil.h"

namespace engine {

struct TouchControl {
    bool isPressed = false;
    Vector2 position{0.0f};
};

class Touchscreen {
  public:
    static constexpr int kMaxTouches = 10;
    // By finger slot: touch 0 is the first finger down, touch 1 the second.
    std::array<TouchControl, kMaxTouches> touches{};
    int PressedCount() const;
};

// The primary pointer: the mouse's left button or the first finger.
class Pointer {
  public:
    bool isPressed = false;
    Vector2 position{0.0f};
};

class Mouse {
  public:
    // Wheel movement during this frame (y is the usual wheel); the platform layer writes it every
    // frame, zero when the wheel did not turn.
    Vector2 scroll{0.0f};
};

enum class Key { Enter, Backspace, Escape };

// The hardware keyboard or the soft keyboard. The platform layer appends what the user typed;
// the UI panel hands it to the element with the keyboard focus and consumes it every frame.
class Keyboard {
  public:
    struct Stroke {
        std::optional<Key> key;  // or, when none, typed text
        std::string text;        // UTF-8
    };
    std::vector<Stroke> strokes;
    void Type(std::string utf8) { strokes.push_back({std::nullopt, std::move(utf8)}); }
    void Press(Key key) { strokes.push_back({key, {}}); }

    // Where the input method places its candidate window, screen pixels; none until set.
    void SetIMECursorPosition(const Vector2& position) { imeCursorPosition_ = position; }
    const std::optional<Vector2>& imeCursorPosition() const { return imeCursorPosition_; }

  private:
    std::optional<Vector2> imeCursorPosition_;
};

class Gamepad {
  public:
    bool leftShoulder = false;
    bool rightShoulder = false;
    Vector2 rightStick{0.0f};  // each axis -1..1
};

class Input {
  public:
    static Touchscreen* touchscreen() { return Get(Current().touchscreen); }
    static Pointer* pointer() { return Get(Current().pointer); }
    static Mouse* mouse() { return Get(Current().mouse); }
    static Gamepad* gamepad() { return Get(Current().gamepad); }
    static Keyboard* keyboard() { return Get(Current().keyboard); }

    // Connects a device (at rest) or, when it is there already, returns it unchanged.
    static Touchscreen& AddTouchscreen() { return Add(Current().touchscreen); }
    static Pointer& AddPointer() { return Add(Current().pointer); }
    static Mouse& AddMouse() { return Add(Current().mouse); }
    static Gamepad& AddGamepad() { return Add(Current().gamepad); }
    static Keyboard& AddKeyboard() { return Add(Current().keyboard); }

    static void RemoveTouchscreen() { Current().touchscreen.reset(); }
    static void RemovePointer() { Current().pointer.reset(); }
    static void RemoveMouse() { Current().mouse.reset(); }
    static void RemoveGamepad() { Current().gamepad.reset(); }
    static void RemoveKeyboard() { Current().keyboard.reset(); }
    static void RemoveAllDevices();

  private:
    // Kept by the engine context: a reset disconnects every device.
    struct Devices {
        std::optional<Touchscreen> touchscreen;
        std::optional<Pointer> pointer;
        std::optional<Mouse> mouse;
        std::optional<Gamepad> gamepad;
        std::optional<Keyboard> keyboard;
    };
    static Devices& Current();
    template <typename T>
    static T* Get(std::optional<T>& device) {
        return device ? &*device : nullptr;
    }
    template <typename T>
    static T& Add(std::optional<T>& device) {
        if (!device) device.emplace();
        return *device;
    }
};

}  // namespace engine
