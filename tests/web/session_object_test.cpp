// The room session object: its single instance, its construction and its small accessors.
#include <gtest/gtest.h>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "session/TarnAvatarsManager.h"
#include "session_access.h"

namespace {

using TarnSystem::SkyState;
using TarnSystem::TarnAvatarsManager;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;

constexpr const char* kDefaultUrl = "https://default.hollowfen.test/";

// The object is made once per process; this makes it first, under known settings, before any
// test runs.
std::string constructedBase;
class MakeTheSessionFirst : public ::testing::Environment {
  public:
    void SetUp() override {
        engine::Settings settings;
        settings.SetValue(engine::Settings::kDefaultServerUrl, kDefaultUrl);
        engine::Settings::Set(settings);
        constructedBase = TarnAvatarsManager::getInstance()->GetServerUrl("");
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MakeTheSessionFirst);

TEST(TarnAvatarsManagerTest, ConstructionTakesTheDefaultAddressAndStartsEmpty) {
    EXPECT_EQ(constructedBase, "https://default.hollowfen.test");
    TarnAvatarsManager* first = TarnAvatarsManager::getInstance();
    EXPECT_EQ(first, TarnAvatarsManager::getInstance());
    EXPECT_EQ(Access::Sky(), SkyState::Noon);
    EXPECT_FALSE(Access::Connected());
    EXPECT_FALSE(Access::HasLastLocation());
    EXPECT_FALSE(Access::HasHub());
    EXPECT_FALSE(Access::HasChannel());
    EXPECT_EQ(Access::Registered(), 0u);
    EXPECT_EQ(Access::SinceLastSend(), 0.0f);
    EXPECT_EQ(first->GetPlayerId(), std::nullopt);
    EXPECT_EQ(first->GetRoomId(), std::nullopt);
    EXPECT_EQ(first->GetRoomName(), std::nullopt);
    EXPECT_EQ(first->GetPlayerName(), std::nullopt);
    EXPECT_EQ(first->GetLocalPlayer(), nullptr);
}

TEST(TarnAvatarsManagerTest, ServerUrlDropsOnlyTrailingSlashes) {
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h.test//", "/api/v1.0/version", "https://h.test/api/v1.0/version"},
        {"https://h.test", "/api/v1.0/version", "https://h.test/api/v1.0/version"},
        {"https://h.test:7114/", "", "https://h.test:7114"},
        {"https://h.test///", "", "https://h.test"},
        {"https://h.test/base/", "/x", "https://h.test/base/x"},
        // White space and case are kept: only the connect's emptiness test trims.
        {" https://H.test/ ", "/x", " https://H.test/ /x"},
        {" https://h.test/", "/x", " https://h.test/x"},
        {"///", "/x", "/x"},
        {"", "", ""},
    };
    TarnAvatarsManager* m = TarnAvatarsManager::getInstance();
    for (const Case& c : cases) {
        m->SetServerUrl(c.base);
        EXPECT_EQ(m->GetServerUrl(c.path), c.expected) << "base '" << c.base << "'";
    }
}

TEST(TarnAvatarsManagerTest, PlayerNameIsKeptAsGiven) {
    TarnAvatarsManager* m = TarnAvatarsManager::getInstance();
    m->SetPlayerName("  Ann ");
    EXPECT_EQ(m->GetPlayerName(), "  Ann ");
    m->SetPlayerName(std::string());
    EXPECT_EQ(m->GetPlayerName(), "");
}

TEST(TarnAvatarsManagerTest, GetPlayerAnswersOnlyRegisteredLoadedAvatars) {
    TarnAvatarsManager* m = TarnAvatarsManager::getInstance();
    engine::GameObject* local = engine::GameObject::Create("p-local");
    engine::GameObject* remote = engine::GameObject::Create("p-remote");
    Access::Register("p-local", local);
    Access::Register("p-remote", remote);
    Access::Register("p-loading", nullptr);  // the placeholder of an avatar still loading

    EXPECT_EQ(m->GetPlayer(std::nullopt), nullptr);
    EXPECT_EQ(m->GetPlayer("p-loading"), nullptr);
    EXPECT_EQ(m->GetPlayer("p-unknown"), nullptr);
    EXPECT_EQ(m->GetPlayer(""), nullptr);
    EXPECT_EQ(m->GetPlayer("p-remote"), remote);

    // No room joined: no local player, whatever the registry holds.
    Access::SetIds(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(m->GetLocalPlayer(), nullptr);
    Access::SetIds("p-local", "room-1", "Free");
    EXPECT_EQ(m->GetLocalPlayer(), local);
    EXPECT_EQ(m->GetPlayerId(), "p-local");
    EXPECT_EQ(m->GetRoomId(), "room-1");
    EXPECT_EQ(m->GetRoomName(), "Free");

    // A destroyed avatar reads as null, never as a dangling object.
    engine::DestroyImmediate(remote);
    EXPECT_EQ(m->GetPlayer("p-remote"), nullptr);

    Access::ClearRegistry();
    Access::SetIds(std::nullopt, std::nullopt, std::nullopt);
    engine::DestroyImmediate(local);
}

}  // namespace
