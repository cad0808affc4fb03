#include "engine/ui/Controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/ui/Panel.h"
#include "engine/ui/Template.h"

using namespace engine;

namespace {

// A screen on a document, driven by frames of the engine's loop and input devices, the way the
// app's screens run. The screen is 400 × 300 pixels; panel y runs down from the top.
class Controls : public ::testing::Test {
  protected:
    void SetUp() override {
        Scene::Active().Clear();
        Input::RemoveAllDevices();
        Screen::SetResolution(400, 300);
        devices = std::make_shared<FakeDeviceServices>(std::filesystem::temp_directory_path());
        DeviceServices::Set(devices);
        panel = std::make_shared<Panel>();
        Time::SetFrame(0.0, 0.0f, 0);  // the loop goes on from the clock: start it at 0
        loop.emplace();
    }
    void TearDown() override {
        Scene::Active().Clear();
        Input::RemoveAllDevices();
        DeviceServices::Set(nullptr);
        Screen::SetResolution(1920, 1080);
        loop.reset();
    }
    std::shared_ptr<VisualElement> Show(const char* xml) {
        GameObject* object = GameObject::Create("Screen");
        Scene::Active().Build([&] {
            document = object->AddComponent<UIDocument>();
            document->panelSettings = panel;
            document->visualTreeAsset = TemplateAsset::Read(xml);
        });
        loop->RunFrame(0.25f);
        return document->rootVisualElement();
    }
    // A tap at a panel point through the pointer device: pressed for one frame, then released.
    void Tap(const Vector2& panelPoint) {
        Pointer& pointer = Input::AddPointer();
        pointer.position = Vector2(panelPoint.x, 300.0f - panelPoint.y);
        pointer.isPressed = true;
        loop->RunFrame(0.1f);
        pointer.isPressed = false;
        loop->RunFrame(0.1f);
    }
    static Vector2 Centre(const VisualElement& e) {
        const Rect& r = e.worldBound();
        return {r.x + r.width / 2, r.y + r.height / 2};
    }

    std::optional<FrameLoop> loop;
    std::shared_ptr<FakeDeviceServices> devices;
    std::shared_ptr<Panel> panel;
    UIDocument* document = nullptr;
};

const char* kScreen = R"(<Template>
    <VisualElement name="Root" style="padding: 10px">
      <DropdownField name="Server" choices="a,b,c" style="height: 20px"/>
      <TextField name="MessageField" style="height: 20px"/>
      <Slider name="Volume" low-value="0" high-value="100" style="width: 100px; height: 20px"/>
      <Button name="SendButton" text="送信" style="height: 20px"/>
    </VisualElement></Template>)";

TEST_F(Controls, TapsFromTheEngineInputReachButtonsUnlessDisabled) {
    auto root = Show(kScreen);
    auto button = root->Q<Button>("SendButton");
    int clicks = 0;
    button->AddClickHandler([&] { ++clicks; });
    Tap(Centre(*button));
    EXPECT_EQ(clicks, 1);

    // Pressed on the button, released elsewhere: no click.
    Pointer& pointer = Input::AddPointer();
    pointer.position = Vector2(Centre(*button).x, 300.0f - Centre(*button).y);
    pointer.isPressed = true;
    loop->RunFrame(0.1f);
    pointer.position = Vector2(390, 10);
    pointer.isPressed = false;
    loop->RunFrame(0.1f);
    EXPECT_EQ(clicks, 1);

    button->SetEnabled(false);
    Tap(Centre(*button));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(panel->Pick(Centre(*button)), root->Q("Root").get());  // disabled: passed over
}

TEST_F(Controls, DropdownChangesRunOnlyWhenTheValueChanges) {
    auto root = Show(kScreen);
    auto server = root->Q<DropdownField>("Server");
    std::vector<std::string> changes;
    int id = server->RegisterCallback<ChangeEvent<std::optional<std::string>>>([&](auto& e) {
        changes.push_back(e.previousValue.value_or("none") + "->" + e.newValue.value_or("none"));
    });
    EXPECT_EQ(server->index(), -1);  // starts with no selection
    server->SetIndex(0);
    server->SetIndex(0);  // the same value: no change
    server->SetValue(std::string("a"));
    server->SetIndex(7);  // outside the choices: nothing
    server->SetValue(std::string("c"));
    server->SetValueWithoutNotify(std::string("b"));
    server->SetValue(std::nullopt);
    EXPECT_EQ(changes, (std::vector<std::string>{"none->a", "a->c", "b->none"}));
    EXPECT_EQ(server->index(), -1);

    // The user opens the list: its popup container is in the panel's tree, above everything.
    changes.clear();
    Tap(Centre(*server));
    ASSERT_TRUE(server->isOpen());
    auto popups = panel->visualTree()->Query("", DropdownField::kPopupClass);
    ASSERT_EQ(popups.size(), 1u);
    auto items = popups[0]->Query<Button>("", DropdownField::kItemClass);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]->text, "b");
    EXPECT_EQ(items[0]->worldBound().y, server->worldBound().yMax());  // under the field
    Tap(Centre(*items[1]));
    EXPECT_FALSE(server->isOpen());
    EXPECT_EQ(server->value(), "b");
    EXPECT_EQ(panel->visualTree()->Query("", DropdownField::kPopupClass).size(), 0u);

    // Picking the selected entry again, or a tap beside the list, changes nothing.
    Tap(Centre(*server));
    Tap(Centre(*panel->visualTree()->Query<Button>("", DropdownField::kItemClass)[1]));
    Tap(Centre(*server));
    Tap({390, 290});
    EXPECT_FALSE(server->isOpen());
    EXPECT_EQ(changes, (std::vector<std::string>{"none->b"}));

    // A list whose screen is hidden closes with it.
    Tap(Centre(*server));
    root->style.display = DisplayStyle::None;
    loop->RunFrame(0.1f);
    EXPECT_FALSE(server->isOpen());
    root->style.display = DisplayStyle::Flex;
    loop->RunFrame(0.1f);

    server->UnregisterCallback(id);
    server->SetIndex(0);
    EXPECT_EQ(changes.size(), 1u);
    server->SetEnabled(false);
    Tap(Centre(*server));
    EXPECT_FALSE(server->isOpen());
}

TEST_F(Controls, TextFieldsTakeTheFocusTheKeyboardAndSubmit) {
    auto root = Show(kScreen);
    auto field = root->Q<TextField>("MessageField");
    std::vector<std::string> seen;
    // The parent listens in the trickle-down phase and after the field (bubbling).
    auto parent = root->Q("Root");
    parent->RegisterCallback<SubmitEvent>([&](SubmitEvent&) { seen.push_back("parent down"); },
                                          TrickleDown::Yes);
    parent->RegisterCallback<SubmitEvent>([&](SubmitEvent&) { seen.push_back("parent up"); });
    bool stop = false;
    field->RegisterCallback<SubmitEvent>([&](SubmitEvent& e) {
        seen.push_back("field:" + field->value());
        if (stop) e.StopPropagation();
    });

    Tap(Centre(*field));
    EXPECT_TRUE(field->focused());
    EXPECT_EQ(devices->softKeyboardCalls, std::vector<bool>{true});
    Keyboard& keyboard = Input::AddKeyboard();
    keyboard.Type("こんにちは a");
    keyboard.Press(Key::Backspace);  // a whole character, whatever its bytes
    keyboard.Press(Key::Backspace);
    keyboard.Press(Key::Backspace);
    keyboard.Type("\n!");  // a single-line field takes no line feed
    keyboard.Press(Key::Enter);
    loop->RunFrame(0.1f);
    EXPECT_TRUE(keyboard.strokes.empty());
    EXPECT_EQ(field->value(), "こんにち!");
    EXPECT_EQ(seen, (std::vector<std::string>{"parent down", "field:こんにち!", "parent up"}));

    seen.clear();
    stop = true;
    keyboard.Press(Key::Enter);
    loop->RunFrame(0.1f);
    EXPECT_EQ(seen, (std::vector<std::string>{"parent down", "field:こんにち!"}));

    // The input method's cursor is the app's to place; the device keeps it.
    keyboard.SetIMECursorPosition({field->worldBound().x, 100.0f});
    EXPECT_EQ(keyboard.imeCursorPosition(), Vector2(10.0f, 100.0f));

    // A tap elsewhere takes the focus and hides the soft keyboard; typing then goes nowhere.
    Tap(Centre(*root->Q<Button>("SendButton")));
    EXPECT_FALSE(field->focused());
    EXPECT_EQ(devices->softKeyboardCalls, (std::vector<bool>{true, false}));
    keyboard.Type("x");
    loop->RunFrame(0.1f);
    EXPECT_EQ(field->value(), "こんにち!");

    field->Focus();
    EXPECT_TRUE(field->focused());
    field->SetEnabled(false);
    keyboard.Type("x");
    loop->RunFrame(0.1f);
    EXPECT_EQ(field->value(), "こんにち!");
    EXPECT_FALSE(field->focused());  // disabled: the focus and the soft keyboard went
    field->Focus();                  // and a disabled field takes none
    EXPECT_FALSE(field->focused());
    field->SetEnabled(true);

    // So does a field whose screen is hidden, and one taken off the panel.
    field->Focus();
    root->style.display = DisplayStyle::None;
    loop->RunFrame(0.1f);
    EXPECT_FALSE(field->focused());
    root->style.display = DisplayStyle::Flex;
    loop->RunFrame(0.1f);
    field->Focus();
    field->RemoveFromHierarchy();
    EXPECT_EQ(panel->focusedElement(), nullptr);

    auto limited = std::make_shared<TextField>();
    limited->maxLength = 4;
    limited->SetValue("ab");
    panel->visualTree()->Add(limited);
    limited->Focus();
    panel->SendText("cあ");  // "あ" is three bytes: it does not fit and is not cut
    EXPECT_EQ(limited->value(), "abc");
    limited->RemoveFromHierarchy();
}

TEST_F(Controls, SlidersTakeTheirRangeFromTheTemplateAndFollowTheDrag) {
    auto root = Show(kScreen);
    auto slider = root->Q<Slider>("Volume");
    EXPECT_EQ(slider->lowValue(), 0.0f);
    EXPECT_EQ(slider->highValue(), 100.0f);
    std::vector<float> values;
    slider->RegisterCallback<ChangeEvent<float>>([&](auto& e) { values.push_back(e.newValue); });
    slider->SetValue(25);
    slider->SetValue(25);
    slider->SetValue(-5);
    const Rect& r = slider->worldBound();
    Pointer& pointer = Input::AddPointer();
    pointer.position = Vector2(r.x + r.width * 0.5f, 300.0f - (r.y + 5));
    pointer.isPressed = true;
    loop->RunFrame(0.1f);
    pointer.position.x = r.x + r.width * 2;  // dragged past the end
    loop->RunFrame(0.1f);
    pointer.isPressed = false;
    loop->RunFrame(0.1f);
    EXPECT_EQ(values, (std::vector<float>{25, 0, 50, 100}));
    EXPECT_THROW(slider->SetRange(5, 1), std::invalid_argument);
}

TEST_F(Controls, TheSchedulerRunsAfterLayoutOnceOrEveryInterval) {
    auto root =
        Show(R"(<Template><ScrollView name="MessageLog" style="height: 30px"/></Template>)");
    auto log = root->Q<ScrollView>("MessageLog");
    std::vector<double> ticks;
    log->schedule().Execute([&] { ticks.push_back(Time::time()); }).Every(1000);
    // Once, at the next update, after the layout has placed a new row: the scroll sees it.
    auto row = std::make_shared<Label>("row");
    row->style.height = Length::Pixels(100);
    log->Add(row);
    log->schedule().Execute([&] { log->ScrollTo(*row); });
    loop->RunFrame(0.25f);
    EXPECT_EQ(log->scrollOffset.y, 70.0f);
    EXPECT_EQ(row->worldBound().y, -70.0f);  // laid out again after the scroll

    root->style.display = DisplayStyle::None;  // hidden screens keep their timers
    loop->RunFrames(12, 0.25f);                // to 3.5 s
    document->SetEnabled(false);               // off the panel: no more ticks
    loop->RunFrames(8, 0.25f);
    EXPECT_EQ(ticks, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
}

TEST_F(Controls, DocumentsLayerByTheirSortingOrder) {
    Show(R"(<Template><Button name="Under" style="height: 50px"/></Template>)");
    auto* under = document;
    GameObject* top = GameObject::Create("Overlay");
    Scene::Active().Build([&] {
        auto* overlay = top->AddComponent<UIDocument>();
        overlay->panelSettings = panel;
        overlay->sortingOrder = 10;
        overlay->visualTreeAsset = TemplateAsset::Read(
            R"(<Template><Button name="Over" style="height: 50px"/></Template>)");
    });
    loop->RunFrame(0.1f);
    EXPECT_EQ(panel->Pick({10, 10})->name, "Over");
    // Shown again later, the lower document still lies below.
    under->SetEnabled(false);
    under->SetEnabled(true);
    loop->RunFrame(0.1f);
    EXPECT_EQ(panel->Pick({10, 10})->name, "Over");
    // The tree is kept across disable and enable: code that bound its elements keeps them.
    EXPECT_EQ(under->rootVisualElement()->Query("Under").size(), 1u);
}

}  // namespace
