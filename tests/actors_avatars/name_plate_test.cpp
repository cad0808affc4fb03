// Name plates: the label's height over the head by camera distance, hiding behind the camera or
// a wall, the font size, the shared container and the teardown.
#include <gtest/gtest.h>

#include "actors/TarnAvatarNamePlate.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_test_scene.h"
#include "engine/Animator.h"
#include "engine/Camera.h"
#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/physics/Physics.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "ui/TarnUI.h"

namespace TarnSystem {
// The label is normally made on the play screen's document, which comes with the UI controller;
// here it is made on a document of the test's own.
class TarnAvatarNamePlateTestAccess {
  public:
    static void CreateLabel(TarnAvatarNamePlate& plate, engine::UIDocument& document) {
        plate.CreateLabel(document);
    }
};
}  // namespace TarnSystem

namespace {

using namespace hollowfen::test;
using engine::Vector3;
using TarnSystem::TarnAvatarNamePlate;
using Access = TarnSystem::TarnAvatarNamePlateTestAccess;

class NamePlateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::EngineContext::Current().Reset();
        document = engine::GameObject::Create("PlayUI")->AddComponent<engine::UIDocument>();
        avatar = MakeHumanoid("player-2");
        avatar->AddComponent<engine::Animator>();
        plate = avatar->AddComponent<TarnAvatarNamePlate>();
        engine::LogCapture log;
        plate->SetPlayerName(std::string("たき火"));
        EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "名前: たき火"));
    }
    void TearDown() override {
        TarnSystem::TarnUI::getInstance()->SetFontSize(12.0f);
        engine::EngineContext::Current().Reset();
    }
    // Runs the start-up step (no UI controller: no label) and then makes the label.
    void StartPlate() {
        loop.RunFrame(kFrame);
        ASSERT_FALSE(plate->_nameLabel);
        Access::CreateLabel(*plate, *document);
    }
    engine::Vector2 PanelPoint(const Vector3& world) {
        return engine::CameraTransformWorldToPanel(*engine::Panel::Default(), world,
                                                   *engine::Camera::main());
    }
    bool Shown() { return plate->_nameLabel->style.display == engine::DisplayStyle::Flex; }

    engine::FrameLoop loop;
    engine::UIDocument* document = nullptr;
    engine::GameObject* avatar = nullptr;
    TarnAvatarNamePlate* plate = nullptr;
};

TEST_F(NamePlateTest, LabelRisesWithCameraDistance) {
    MakeMainCamera({0, 1.6f, -5}, {0, 1.6f, 0});
    StartPlate();
    EXPECT_EQ(plate->_nameLabel->text, "たき火");
    EXPECT_EQ(plate->_nameLabel->style.fontStyle, engine::FontStyle::Bold);
    engine::Transform* camera = engine::Camera::main()->transform();
    const Vector3 head = TarnSystem::TarnUtil::GetHeadPosition(avatar);
    struct Case {
        float distance;
        float height;
    };
    for (Case c :
         {Case{3, 0.3f}, Case{5, 0.3f}, Case{17.5f, 0.9f}, Case{30, 1.5f}, Case{45, 1.5f}}) {
        SCOPED_TRACE(c.distance);
        camera->SetPosition({0, 0, -c.distance});  // from the avatar's own position
        camera->LookAt(head);
        loop.RunFrame(kFrame);
        ASSERT_TRUE(Shown());
        engine::Vector2 expected = PanelPoint(head + Vector3(0, c.height, 0));
        EXPECT_NEAR(plate->_nameLabel->style.left->value, expected.x, 0.01f);
        EXPECT_NEAR(plate->_nameLabel->style.top->value, expected.y, 0.01f);
    }
}

TEST_F(NamePlateTest, HiddenBehindTheCameraOrAWallButNotByOwnCollidersOrTriggers) {
    engine::GameObject* camera = MakeMainCamera({0, 1.6f, -10}, {0, 1.6f, 0});
    // The avatar's own collider lies on the line of sight.
    auto* body = engine::GameObject::Create("Body", avatar->transform());
    body->transform()->SetPosition({0, 1.5f, 0});
    body->AddComponent<engine::SphereCollider>()->radius = 0.4f;
    StartPlate();
    loop.RunFrame(kFrame);
    EXPECT_TRUE(Shown());

    auto* fog = engine::GameObject::Create("Trigger");
    fog->transform()->SetPosition({0, 1.6f, -5});
    auto* fogBox = fog->AddComponent<engine::BoxCollider>();
    fogBox->size = {4, 4, 0.2f};
    fogBox->isTrigger = true;
    loop.RunFrame(kFrame);
    EXPECT_TRUE(Shown());

    auto* wall = engine::GameObject::Create("Wall");
    wall->transform()->SetPosition({0, 1.6f, -3});
    wall->AddComponent<engine::BoxCollider>()->size = {4, 4, 0.2f};
    loop.RunFrame(kFrame);
    EXPECT_FALSE(Shown());
    engine::DestroyImmediate(wall);
    loop.RunFrame(kFrame);
    EXPECT_TRUE(Shown());

    // Turned away: the projection would land mirrored on the screen.
    camera->transform()->LookAt({0, 1.6f, -20});
    loop.RunFrame(kFrame);
    EXPECT_FALSE(Shown());
}

TEST_F(NamePlateTest, FontFollowsTheUiAndAnExistingContainerIsKept) {
    auto own = std::make_shared<engine::VisualElement>("NameTagContainer");
    own->style.left = engine::Length::Percent(10);
    document->rootVisualElement()->Add(own);
    MakeMainCamera({0, 1.6f, -5}, {0, 1.6f, 0});
    StartPlate();
    EXPECT_EQ(plate->_nameContainer, own);
    EXPECT_EQ(own->style.left, engine::Length::Percent(10));
    EXPECT_EQ(own->style.position, engine::Position::Relative);
    EXPECT_EQ(plate->_nameLabel->parent(), own.get());
    EXPECT_EQ(plate->_nameLabel->style.fontSize, 12.0f);

    TarnSystem::TarnUI::getInstance()->SetFontSize(16.0f);
    loop.RunFrame(kFrame);
    EXPECT_EQ(plate->_nameLabel->style.fontSize, 13.0f);

    // The label goes with its avatar; the container stays for the others.
    engine::Destroy(avatar);
    loop.RunFrame(kFrame);
    EXPECT_EQ(own->childCount(), 0);
    EXPECT_EQ(document->rootVisualElement()->Q("NameTagContainer"), own);
}

TEST_F(NamePlateTest, WithoutMainCameraOrLabelEachFrameLogsAndNothingMoves) {
    engine::LogCapture log;
    loop.RunFrames(3, kFrame);  // no label (no UI controller), no camera
    EXPECT_EQ(log.Count(engine::LogLevel::Info, "メインカメラやラベルが未生成"), 3u);

    Access::CreateLabel(*plate, *document);
    // A made container covers the panel and lets taps through.
    auto container = document->rootVisualElement()->Q("NameTagContainer");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->style.position, engine::Position::Absolute);
    EXPECT_EQ(container->pickingMode, engine::PickingMode::Ignore);
    EXPECT_EQ(plate->_nameLabel->pickingMode, engine::PickingMode::Ignore);
    log.Clear();
    loop.RunFrames(2, kFrame);
    EXPECT_EQ(log.Count(engine::LogLevel::Info, "メインカメラやラベルが未生成"), 2u);
    EXPECT_FALSE(plate->_nameLabel->style.left.has_value());
}

TEST_F(NamePlateTest, AnEyelessNecklessAvatarStillGetsItsLabel) {
    engine::DestroyImmediate(avatar);
    avatar = MakeHumanoid("player-3", {.eyes = false, .neck = false});
    avatar->AddComponent<engine::Animator>();
    plate = avatar->AddComponent<TarnAvatarNamePlate>();
    MakeMainCamera({0, 0, -5}, {0, 1.5f, 0});
    StartPlate();
    loop.RunFrame(kFrame);
    ASSERT_TRUE(Shown());
    engine::Vector2 expected = PanelPoint(Vector3(0, 1.5f + 0.3f, 0));  // over the head bone
    EXPECT_NEAR(plate->_nameLabel->style.top->value, expected.y, 0.01f);
}

}  // namespace
