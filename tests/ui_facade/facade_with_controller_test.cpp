// The UI facade first used while the scene holds the "TarnUIController" object.
#include <gtest/gtest.h>

#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"

namespace {

using TarnSystem::TarnUI;
using TarnSystem::TarnUIController;

TEST(TarnUIWithControllerTest, BindsOnceAndLosesADestroyedController) {
    engine::EngineContext::Current().Reset();
    // The object is found by its name; another carrying a controller is not asked.
    engine::GameObject* object = engine::GameObject::Create("TarnUIController");
    auto* controller = object->AddComponent<TarnUIController>();
    engine::GameObject::Create("Other")->AddComponent<TarnUIController>();

    TarnUI* ui = TarnUI::getInstance();
    EXPECT_EQ(ui->Controller(), controller);
    EXPECT_EQ(ui->GetFontSize(), 12.0f);

    engine::DestroyImmediate(object);
    EXPECT_EQ(ui->Controller(), nullptr);
    // Never looked up again.
    auto* second = engine::GameObject::Create("TarnUIController")->AddComponent<TarnUIController>();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(ui->Controller(), nullptr);
    EXPECT_EQ(ui->SkyState(), TarnSystem::SkyState::Noon);
    EXPECT_FALSE(ui->IsHitMenu({0.0f, 0.0f}));
    engine::EngineContext::Current().Reset();
}

}  // namespace
