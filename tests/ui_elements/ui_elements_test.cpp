/*
 * Exercises the element tree, its panels and its buttons through direct calls, with the expected
 * numbers worked out by hand. SampleTree builds one hierarchy in which a name and a class each
 * occur twice, so that queries by name, type and class give different answers; the query and the
 * reparenting tests both start from it. The UIDocumentTest fixture resets the engine context and
 * fixes the screen size around its tests, since panel sizes derive from the screen. The button
 * test needs neither and builds its two elements itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"

using namespace engine;

namespace {

// Keeps order and duplicates, so comparing the result checks the sequence of matches as well as
// their number.
std::vector<std::string> Names(const std::vector<std::shared_ptr<VisualElement>>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e->name);
    return out;
}

template <typename T = VisualElement>
std::shared_ptr<T> Make(const std::string& name, const std::string& className = {}) {
    auto e = std::make_shared<T>();
    e->name = name;
    if (!className.empty()) e->AddToClassList(className);
    return e;
}

// root
//   Header (bar)
//     Title: Label
//     Close: Button (bar-button)
//   Body
//     Title: Button (bar-button)     same name, other type
//     NameTagContainer
//       Plate: Label (plate)
std::shared_ptr<VisualElement> SampleTree() {
    auto root = Make("Root");
    auto header = Make("Header", "bar");
    header->Add(Make<Label>("Title"));
    header->Add(Make<Button>("Close", "bar-button"));
    auto body = Make("Body");
    body->Add(Make<Button>("Title", "bar-button"));
    auto container = Make("NameTagContainer");
    container->Add(Make<Label>("Plate", "plate"));
    body->Add(container);
    // Header goes in before Body: the queries count on its Title coming first in tree order.
    root->Add(header);
    root->Add(body);
    return root;
}

TEST(UIElements, QueriesFindByNameTypeAndClassInTreeOrder) {
    auto root = SampleTree();
    struct Case {
        const char* name;
        const char* className;
        const char* expectedParent;  // identifies which one was found; "" = none
    };
    const std::vector<Case> cases = {
        {"Title", "", "Header"},            // the first in tree order
        {"Title", "bar-button", "Body"},    // the class narrows it
        {"", "plate", "NameTagContainer"},  // class alone
        {"Plate", "bar", ""},               // both must match
        {"Missing", "", ""},
    };
    for (const auto& c : cases) {
        auto found = root->Q(c.name, c.className);
        // The parent's name tells the two Titles apart. A match without a parent would also read
        // as "", so no case here can expect the root itself.
        std::string parent = found && found->parent() ? found->parent()->name : "";
        EXPECT_EQ(parent, c.expectedParent) << c.name << " ." << c.className;
    }
    // By type: the Button named "Title", not the Label before it.
    auto button = root->Q<Button>("Title");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parent()->name, "Body");
    // Close exists, but as a Button: a type that doesn't match gives null.
    EXPECT_EQ(root->Q<Label>("Close"), nullptr);
    EXPECT_EQ(Names(root->Query<VisualElement>("", "bar-button")),
              (std::vector<std::string>{"Close", "Title"}));
    // With no name or class the type alone decides: Header's Title and the Plate.
    EXPECT_EQ(root->Query<Label>().size(), 2u);
    // The element asked is searched too.
    EXPECT_EQ(root->Q("Root"), root);
    // The search only goes down; Header is Body's sibling.
    EXPECT_EQ(root->Q("Body")->Q("Header"), nullptr);
}

TEST(UIElements, ChildrenMoveBetweenParentsAndOutliveTheirRemoval) {
    auto root = SampleTree();
    auto body = root->Q("Body");
    auto header = root->Q("Header");
    auto plate = root->Q<Label>("Plate");
    // Fetched before the move, after which the plate's parent is Header.
    auto container = plate->parent();

    header->Add(plate);  // taken from its old parent
    EXPECT_EQ(plate->parent(), header.get());
    EXPECT_EQ(container->childCount(), 0);
    header->Insert(0, plate);  // moved within the same parent
    EXPECT_EQ(header->IndexOf(plate.get()), 0);
    EXPECT_EQ(header->childCount(), 3);
    // Adding a child again moves it to the end. The plate leaves slot 0 first, so it lands at
    // index 2 of three, not at 3.
    header->Add(plate);
    EXPECT_EQ(header->IndexOf(plate.get()), 2);

    header->Remove(plate.get());
    EXPECT_EQ(plate->parent(), nullptr);
    EXPECT_EQ(plate->name, "Plate");  // still alive: the test holds it
    // Remove insists on a child of its own, while RemoveFromHierarchy accepts an element without a
    // parent.
    EXPECT_THROW(header->Remove(plate.get()), std::invalid_argument);
    plate->RemoveFromHierarchy();  // nothing to do, no error

    EXPECT_THROW(body->Add(nullptr), std::invalid_argument);
    EXPECT_THROW(body->Q("NameTagContainer")->Add(root), std::invalid_argument);  // a cycle
    EXPECT_THROW(body->Add(body), std::invalid_argument);
    // Body holds two children, so 9 lies past the end; the failed call must leave the plate
    // unattached.
    EXPECT_THROW(body->Insert(9, plate), std::out_of_range);
    EXPECT_EQ(plate->parent(), nullptr);

    // Children held elsewhere lose their parent when it goes.
    auto title = root->Q<Label>("Title");
    // header is an owner too: with root alone released, Title would still have its parent.
    root.reset();
    header.reset();
    body.reset();
    EXPECT_EQ(title->parent(), nullptr);
}

class UIDocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EngineContext::Current().Reset();
        Screen::SetResolution(400, 300);
    }
    void TearDown() override {
        EngineContext::Current().Reset();
        Screen::SetResolution(1920, 1080);
    }
    FrameLoop loop;
};

TEST_F(UIDocumentTest, ADocumentShowsItsTreeOnItsPanelWhileEnabled) {
    auto panel = std::make_shared<Panel>();
    GameObject* object = GameObject::Create("PlayUI");
    UIDocument* document = nullptr;
    Scene::Active().Build([&] {
        document = object->AddComponent<UIDocument>();
        document->panelSettings = panel;
    });
    auto label = std::make_shared<Label>("name");
    document->rootVisualElement()->Add(label);
    // No frame runs in this test: attaching and detaching take effect within the calls themselves.
    EXPECT_EQ(label->panel(), panel.get());
    EXPECT_EQ(panel->visualTree()->Q<Label>(), label);

    document->SetEnabled(false);
    EXPECT_EQ(label->panel(), nullptr);
    document->SetEnabled(true);
    // The document was enabled again just before, so only the inactive object can account for the
    // missing panel.
    object->SetActive(false);
    EXPECT_EQ(label->panel(), nullptr);
    object->SetActive(true);
    EXPECT_EQ(label->panel(), panel.get());
    DestroyImmediate(object);
    EXPECT_EQ(panel->visualTree()->childCount(), 0);
    EXPECT_EQ(label->panel(), nullptr);
}

TEST_F(UIDocumentTest, PanelCoordinatesStartTopLeftInPanelUnits) {
    Panel panel;
    EXPECT_EQ(panel.size(), Vector2(400, 300));
    EXPECT_EQ(panel.ScreenToPanel({0, 0}), Vector2(0, 300));  // the screen's bottom left
    // The y axis flips: 300 - 250 = 50.
    EXPECT_EQ(panel.ScreenToPanel({100, 250}), Vector2(100, 50));
    panel.SetScale(2.0f);
    EXPECT_EQ(panel.size(), Vector2(200, 150));
    // Flipped first, then divided by the scale: (100, 50) becomes (50, 25).
    EXPECT_EQ(panel.ScreenToPanel({100, 250}), Vector2(50, 25));
    // The rejected zero leaves the scale at 2; the camera checks below still count on a 200 by 150
    // panel.
    EXPECT_THROW(panel.SetScale(0.0f), std::invalid_argument);

    // Through a camera: straight ahead is the panel's centre, up on the screen is up on the panel.
    auto* camera = GameObject::Create("Cam")->AddComponent<Camera>();
    camera->fieldOfView = 90.0f;
    camera->transform()->SetPosition({0, 1, 0});
    Vector2 centre = CameraTransformWorldToPanel(panel, {0, 1, 10}, *camera);
    EXPECT_NEAR(centre.x, 100.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 75.0f, 1e-3f);
    // At depth 10 a 90 degree view reaches 10 * tan(45°) = 10 above its axis. The point is 6 - 1 =
    // 5 above, half of that, so y = 75 - 75 / 2 = 37.5.
    Vector2 above = CameraTransformWorldToPanel(panel, {0, 6, 10}, *camera);
    EXPECT_NEAR(above.x, 100.0f, 1e-3f);
    EXPECT_NEAR(above.y, 37.5f, 1e-3f);  // half way to the top edge
}

TEST(UIElements, ButtonsRunTheirHandlersUnlessDisabled) {
    auto panelRoot = std::make_shared<VisualElement>("Root");
    auto button = std::make_shared<Button>("送信");
    button->name = "SendButton";
    panelRoot->Add(button);
    std::vector<std::string> calls;
    button->AddClickHandler([&] { calls.push_back("first"); });
    int broken = button->AddClickHandler([&] { throw std::runtime_error("boom"); });
    int third = button->AddClickHandler([&] { calls.push_back("third"); });

    LogCapture log;
    Log::SetStderrEnabled(false);
    button->Click();
    // A handler that throws is logged and doesn't keep later ones from running.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "boom"));

    calls.clear();
    panelRoot->SetEnabled(false);  // disabled through a parent
    button->Click();
    EXPECT_TRUE(calls.empty());
    // The parent's state shows only in enabledInHierarchy; the button's own flag stays set.
    EXPECT_TRUE(button->enabledSelf());
    EXPECT_FALSE(button->enabledInHierarchy());

    panelRoot->SetEnabled(true);
    button->RemoveClickHandler(broken);
    button->RemoveClickHandler(third);
    button->Click();
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    // The capture spans all three clicks; the one error is from the first, as the throwing handler
    // never ran again.
    EXPECT_EQ(log.Messages(LogLevel::Error).size(), 1u);
    // No fixture restores this setting, so the test does it itself.
    Log::SetStderrEnabled(true);
    EXPECT_EQ(button->text, "送信");
}

}  // namespace
