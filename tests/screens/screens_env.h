#pragma once
// The room's screens on the camp scene against the real room server: the UI controller with the
// app's play screen and room menu (from the scene's screen list), stand-ins for the top and main
// screens (plain screens on empty documents, registered under their names in the app's order), the
// icons drawn at build time, and helpers that drive the screens through the engine's input:
// taps on elements by name, typing into the chat field, choosing list entries.
//
// The UI facade binds to the first controller of the process, so each test runs in a process of
// its own (ctest runs every discovered test that way).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "room_test_env.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIViewMenu.h"
#include "ui/TarniUIViewPlay.h"

namespace hollowfen::test {

class ScreensTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    RoomTestEnv& env() { return *env_; }
    engine::FrameLoop& loop() { return env_->loop(); }
    void Frames(int count = 1) { loop().RunFrames(count, kFrame); }

    // An element of the play screen or of the menu by name; fails the test when missing.
    template <typename T = engine::VisualElement>
    std::shared_ptr<T> Play(const std::string& name) {
        return Find<T>(*play->GetComponent<engine::UIDocument>()->rootVisualElement(), name);
    }
    template <typename T = engine::VisualElement>
    std::shared_ptr<T> Menu(const std::string& name) {
        return Find<T>(*menu->GetComponent<engine::UIDocument>()->rootVisualElement(), name);
    }

    // A press and a release on the middle of the element, through the pointer device.
    void Tap(const engine::VisualElement& element);
    void TapAt(engine::Vector2 screenPixel);
    // The screen pixel (origin bottom left) of the middle of an element.
    static engine::Vector2 ScreenPixelOf(const engine::VisualElement& element);
    // Types into the chat field (tapping it for the focus) and presses Enter or taps "SendButton".
    void Say(const std::string& text, bool enter);
    // Opens a list with a tap and taps the entry.
    void Choose(engine::DropdownField& list, const std::string& entry);
    // Whether the screen registered under `name` is displayed.
    bool Displayed(const std::string& name);
    // The one message box on screen, or null.
    TarnSystem::TarnUIMessage* Box();
    // Waits for the message box and taps its button ("Button1" or "Button2").
    void Answer(const std::string& button);

    // The session in the camp's room with the local avatar, and the play screen shown, as the
    // main screen's start leaves it.
    engine::GameObject* EnterRoom(const std::string& room = "Camp",
                                  const std::string& name = "Ann");
    // The play screen shown without a room (its activation signs in to nothing).
    void ShowPlay();
    // Taps "CfgButton" and waits until the menu is displayed.
    void OpenMenu();

    std::unique_ptr<RoomTestEnv> env_;
    TarnSystem::TarnUIController* controller = nullptr;
    TarnSystem::TarniUIViewPlay* play = nullptr;
    TarnSystem::TarnUIViewMenu* menu = nullptr;

  private:
    template <typename T>
    static std::shared_ptr<T> Find(engine::VisualElement& root, const std::string& name) {
        auto element = root.Q<T>(name);
        if (!element) throw std::runtime_error("no element " + name);
        return element;
    }
};

}  // namespace hollowfen::test
