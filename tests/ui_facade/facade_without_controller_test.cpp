// The UI facade first used while the scene has no "TarnUIController" object.
#include <gtest/gtest.h>

#include "engine/EngineContext.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"

namespace {

using TarnSystem::SkyState;
using TarnSystem::TarnUI;

TEST(TarnUIWithoutControllerTest, EveryForwarderAnswersItsFixedValue) {
    engine::EngineContext::Current().Reset();
    TarnUI* ui = TarnUI::getInstance();
    EXPECT_EQ(ui, TarnUI::getInstance());

    // A controller that appears after the first use is not picked up.
    engine::GameObject::Create("TarnUIController")->AddComponent<TarnSystem::TarnUIController>();
    ASSERT_NE(engine::GameObject::Find("TarnUIController"), nullptr);

    EXPECT_EQ(ui->Controller(), nullptr);
    EXPECT_EQ(ui->GetTarnUI("PlayUI"), nullptr);
    EXPECT_FALSE(ui->IsHitMenu({10.0f, 20.0f}));
    EXPECT_EQ(ui->SkyState(), SkyState::Noon);
    EXPECT_FALSE(ui->UpdateWhiteoutIntensity(true));
    EXPECT_FALSE(ui->UpdateWhiteoutIntensity(false));
    // These do nothing, also with arguments a controller would refuse.
    ui->SetSkyState(SkyState::Night, true);
    EXPECT_EQ(ui->SkyState(), SkyState::Noon);
    ui->SetAudioVolume("ExposedParam_Master", -80.0f);
    ui->OnRecieveMessage(nullptr, "hello");
    ui->UpdateAction(9, nullptr);

    // Progress calls reach their watchers whether or not a controller shows them.
    std::vector<std::string> seen;
    int id = ui->AddProgressListener([&](bool started, const std::string& caption) {
        seen.push_back(started ? caption : "(end)");
    });
    ui->ProgressStart("Load\r\nAvatars");
    ui->ProgressEnd();
    ui->RemoveProgressListener(id);
    ui->ProgressStart("unwatched");
    EXPECT_EQ(seen, (std::vector<std::string>{"Load\r\nAvatars", "(end)"}));

    // The font size does not depend on the controller.
    EXPECT_EQ(ui->GetFontSize(), 12.0f);
    ui->SetFontSize(18.5f);
    EXPECT_EQ(TarnUI::getInstance()->GetFontSize(), 18.5f);
    engine::EngineContext::Current().Reset();
}

}  // namespace
