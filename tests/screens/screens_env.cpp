/*
 * Drives the screens as a user would, through pointer, keyboard and frames. SetUp builds the scene
 * with its own screen list and fills the controller and screen pointers that the helpers read, so
 * it has to succeed first. Taps end in TapAt, which runs frames on the environment's loop, while
 * slower results such as a screen change or a message box are waited for with RunUntil or Await.
 */
#include "screens_env.h"

#include "app/scene/CampScene.h"
#include "app/scene/CampUi.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "session_access.h"

namespace hollowfen::test {

namespace {

// A screen with nothing on it, registered under the name of a screen these tests do not drive.
std::shared_ptr<const engine::Prefab> StandIn(const std::string& name) {
    return std::make_shared<const engine::Prefab>(
        engine::Prefab{name, [](engine::GameObject& root) {
                           root.AddComponent<engine::UIDocument>();
                           root.AddComponent<TarnSystem::TarnUIViewBase>();
                       }});
}

}  // namespace

void ScreensTest::SetUp() {
    // The false leaves the scene to the Build call below, so that the screen list is replaced in
    // the same callback that builds it.
    env_ = std::make_unique<RoomTestEnv>(false);
    engine::Scene::Active().Build([this] {
        scene::BuildCampScene();
        auto* object = engine::GameObject::Find("TarnUIController");
        ASSERT_NE(object, nullptr);
        controller = object->GetComponent<TarnSystem::TarnUIController>();
        ASSERT_NE(controller, nullptr);
        // The app's order, with the app's own play screen and menu.
        std::vector<std::shared_ptr<const engine::Prefab>> screens{StandIn("TopUI"),
                                                                   StandIn("MainUI")};
        for (const auto& prefab : scene::ScreenPrefabs())
            if (prefab->name != "TopUI" && prefab->name != "MainUI") screens.push_back(prefab);
        controller->_uiDocPrefabList = screens;
    });
    // The cast gives null for a missing screen as well as for one of another type, so the checks
    // below cover both.
    play = dynamic_cast<TarnSystem::TarniUIViewPlay*>(controller->GetTarnUI("PlayUI"));
    menu = dynamic_cast<TarnSystem::TarnUIViewMenu*>(controller->GetTarnUI("MenuUI"));
    ASSERT_NE(play, nullptr);
    ASSERT_NE(menu, nullptr);
    Frames(2);
}

void ScreensTest::TearDown() {
    engine::Input::RemoveAllDevices();
    env_.reset();
}

// Bounds are in panel units with y downwards, pixels have y upwards. With scale 2, screen height
// 1000 and bounds at (100, 50), 40 wide and 20 high, the middle (120, 60) becomes (240, 880).
engine::Vector2 ScreensTest::ScreenPixelOf(const engine::VisualElement& element) {
    const engine::Rect& b = element.worldBound();
    const float scale =
        element.panel() ? element.panel()->scale() : engine::Panel::Default()->scale();
    engine::Vector2 panelPoint{b.x + b.width / 2, b.y + b.height / 2};
    return {panelPoint.x * scale,
            static_cast<float>(engine::Screen::height()) - panelPoint.y * scale};
}

void ScreensTest::TapAt(engine::Vector2 screenPixel) {
    engine::Pointer& pointer = engine::Input::AddPointer();
    pointer.position = screenPixel;
    pointer.isPressed = true;
    // The press needs a frame of its own; otherwise isPressed would be false again before the loop
    // ran.
    Frames();
    pointer.isPressed = false;
    Frames();
}

void ScreensTest::Tap(const engine::VisualElement& element) { TapAt(ScreenPixelOf(element)); }

void ScreensTest::Say(const std::string& text, bool enter) {
    auto field = Play<engine::TextField>("MessageField");
    Tap(*field);
    engine::Keyboard& keyboard = engine::Input::AddKeyboard();
    keyboard.Type(text);
    if (enter) {
        keyboard.Press(engine::Key::Enter);
        Frames();
    } else {
        // The typed text gets a frame before the tap moves on to the button.
        Frames();
        Tap(*Play<engine::Button>("SendButton"));
    }
}

void ScreensTest::Choose(engine::DropdownField& list, const std::string& entry) {
    Tap(list);
    ASSERT_TRUE(list.isOpen());
    std::shared_ptr<engine::Button> item;
    for (const auto& candidate : list.popup()->Query<engine::Button>("DropdownItem"))
        if (candidate->text == entry) item = candidate;
    ASSERT_NE(item, nullptr) << entry;
    Tap(*item);
}

bool ScreensTest::Displayed(const std::string& name) {
    TarnSystem::TarnUIViewBase* screen = controller->GetTarnUI(name);
    auto* document = screen ? screen->GetComponent<engine::UIDocument>() : nullptr;
    // The resolved and the assigned display must both be Flex, so while they differ the screen
    // counts as hidden.
    return document &&
           document->rootVisualElement()->resolvedStyle().display == engine::DisplayStyle::Flex &&
           document->rootVisualElement()->style.display.value() == engine::DisplayStyle::Flex;
}

TarnSystem::TarnUIMessage* ScreensTest::Box() {
    for (engine::GameObject* root : engine::Scene::Active().Roots())
        if (auto* box = root->GetComponent<TarnSystem::TarnUIMessage>()) return box;
    return nullptr;
}

void ScreensTest::Answer(const std::string& button) {
    ASSERT_TRUE(env().RunUntil([&] { return Box() != nullptr; }));
    Frames(2);
    auto* document = Box()->GetComponent<engine::UIDocument>();
    Tap(*document->rootVisualElement()->Q<engine::Button>(button));
    Frames(2);
}

engine::GameObject* ScreensTest::EnterRoom(const std::string& room, const std::string& name) {
    // Connecting comes first, so that the play screen's activation finds a room to sign in to.
    engine::GameObject* avatar = env().Connect(room, name);
    ShowPlay();
    return avatar;
}

void ScreensTest::ShowPlay() {
    auto change = controller->OnChangeUI("PlayUI");
    env().Await(change);
    Frames(2);
}

void ScreensTest::OpenMenu() {
    Tap(*Play<engine::Button>("CfgButton"));
    EXPECT_TRUE(env().RunUntil([&] { return Displayed("MenuUI"); }));
    Frames();
}

}  // namespace hollowfen::test
