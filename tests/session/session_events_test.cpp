// The room's events applied by the session: the registry's placeholders while a model loads,
// reports that are not trusted, and the callbacks a peer's calls come back as.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemBonfire.h"
#include "app/scene/CampScene.h"
#include "avatar_builder.h"
#include "engine/Light.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "room_test_env.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;
using TarnSystem::SkyState;
using TarnSystem::TarnAvatarRemote;
using Action = TarnSystem::TarnAnimController::ActionDef;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Location Report(const std::string& id, float x, int action, const std::string& avatar = kAvatar) {
    Location l;
    l.PlayerId = id;
    l.PositionX = x;
    l.PositionZ = 1.0f;
    l.RotationY = 90.0f;
    l.MoveSpeed = static_cast<float>(action);
    l.Name = "Bob";
    l.Avatar = avatar;
    return l;
}

std::size_t Count(RoomTestEnv& env, const std::string& line) {
    return env.log().Count(engine::LogLevel::Info, line);
}

class SessionEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        local = env.Connect();
        ASSERT_NE(local, nullptr);
        id = *Access::M().GetPlayerId();
    }
    RoomTestEnv env;
    engine::GameObject* local = nullptr;
    std::string id;
};

TEST_F(SessionEvents, AFirstReportLoadsOneAvatarWhileLaterOnesAreDropped) {
    auto& session = Access::M();
    auto peer = env.JoinPeer();
    const std::size_t skies = env.SentCount(Ids::SkyStateAsync);
    // Two reports in a row: the second arrives while the first one's model loads.
    session.OnUpdateLocation(Report(peer->playerId, 2.0f, 3));
    EXPECT_TRUE(Access::IsPlaceholder(peer->playerId));
    EXPECT_EQ(session.GetPlayer(peer->playerId), nullptr);
    session.OnUpdateLocation(Report(peer->playerId, 7.0f, 0));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(peer->playerId) != nullptr; }));
    engine::GameObject* remote = session.GetPlayer(peer->playerId);
    EXPECT_EQ(remote->name, peer->playerId);
    auto* component = remote->GetComponent<TarnAvatarRemote>();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->_playerName, std::optional<std::string>("Bob"));
    EXPECT_NE(component->_image, nullptr);
    EXPECT_EQ(Count(env, "プレイヤー参加 : [" + peer->playerId + "] Bob"), 1u);
    // Shown with the first report's pose and action.
    env.RunFor(0.1);
    EXPECT_NEAR(remote->transform()->position().x, 2.0f, 1e-3f);
    EXPECT_EQ(component->_animCtrl._action, Action::SIT);
    // The room's environment is shared again, once.
    ASSERT_TRUE(env.RunUntil([&] { return env.SentCount(Ids::SkyStateAsync) == skies + 1; }));
    env.RunFor(0.2);
    EXPECT_EQ(env.SentCount(Ids::SkyStateAsync), skies + 1);

    // A known player's report places it at once.
    session.OnUpdateLocation(Report(peer->playerId, -4.0f, 1));
    EXPECT_NEAR(remote->transform()->position().x, -4.0f, 1e-3f);
}

TEST_F(SessionEvents, NamesFromPeersAreLoggedWithControlCharactersEscaped) {
    auto& session = Access::M();
    const std::string id = "p-1\n[Log] forged";
    Location report = Report(id, 2.0f, 0);
    report.Name = "Bob\x1b[2J\r";
    session.OnUpdateLocation(report);
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(id) != nullptr; }));
    EXPECT_EQ(Count(env, "プレイヤー参加 : [p-1\\n[Log] forged] Bob\\x1B[2J\\r"), 1u);
    // The texts themselves are used as they came.
    auto* remote = session.GetPlayer(id)->GetComponent<TarnAvatarRemote>();
    EXPECT_EQ(remote->_playerName, report.Name);
    EXPECT_EQ(session.GetPlayer(id)->name, id);

    session.OnUpdateLocation(Report("p-2", 1.0f, 0, "Gh\x9bost\r\nX"));
    ASSERT_TRUE(env.RunUntil(
        [&] { return Access::Registry().size() == 2 && !Access::IsPlaceholder("p-2"); }));
    EXPECT_EQ(env.log().Count(
                  engine::LogLevel::Error,
                  "Gh\\x9Bost\\r\\nX が見つかりません。Resources フォルダに配置してください。"),
              1u);
    session.OnPlayerLeft(id);
    EXPECT_EQ(Count(env, "player Lefted : [p-1\\n[Log] forged]"), 1u);
    for (const auto& entry : env.log().Entries())
        EXPECT_EQ(entry.message.find_first_of("\r\n\x1b"), std::string::npos) << entry.message;
}

TEST_F(SessionEvents, NoGhostsFromFailedLoadsOrPlayersWhoLeftWhileLoading) {
    auto& session = Access::M();
    // A model that cannot load: the error line, no entry, and the next report tries again.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        session.OnUpdateLocation(Report("p-bad", 1.0f, 0, "../escape"));
        ASSERT_TRUE(env.RunUntil([&] { return Access::Registry().size() == 1; }));
        EXPECT_EQ(
            env.log().Count(engine::LogLevel::Error,
                            "../escape が見つかりません。Resources フォルダに配置してください。"),
            static_cast<std::size_t>(attempt));
    }
    // A file that is no model fails its load: the placeholder goes too.
    hollowfen::test::WriteBytes(env.cache() / "Broken.vrm", std::vector<std::uint8_t>(64, 7));
    session.OnUpdateLocation(Report("p-broken", 1.0f, 0, "Broken"));
    ASSERT_TRUE(env.RunUntil([&] { return Access::Registry().size() == 1; }));
    EXPECT_FALSE(Access::IsPlaceholder("p-broken"));

    // A player who leaves while its model loads gets no avatar, also when it comes back while
    // the first load is still out.
    const std::size_t objects = engine::Scene::Active().ObjectCount();
    session.OnUpdateLocation(Report("p-left", 1.0f, 0));
    session.OnPlayerLeft(std::string("p-left"));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "プレイヤー切断 : [p-left] "));
    session.OnUpdateLocation(Report("p-back", 1.0f, 0));
    session.OnPlayerLeft(std::string("p-back"));
    session.OnUpdateLocation(Report("p-back", 5.0f, 0));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(std::string("p-back")) != nullptr; }));
    env.RunFor(0.5);
    EXPECT_EQ(session.GetPlayer(std::string("p-left")), nullptr);
    EXPECT_EQ(engine::GameObject::Find("p-left"), nullptr);
    EXPECT_NEAR(session.GetPlayer(std::string("p-back"))->transform()->position().x, 5.0f, 1e-3f);
    EXPECT_EQ(Access::Registry().size(), 2u);
    EXPECT_EQ(engine::Scene::Active().ObjectCount() > objects, true);
    EXPECT_EQ(Count(env, "プレイヤー参加 : [p-back] Bob"), 1u);
    EXPECT_EQ(Count(env, "プレイヤー参加 : [p-left] Bob"), 0u);

    // Leaving the room while a load is out: the late model is not registered either.
    session.OnUpdateLocation(Report("p-late", 1.0f, 0));
    session.RemoveLocalPlayer();
    env.RunFor(0.5);
    EXPECT_TRUE(Access::Registry().empty());
    EXPECT_EQ(engine::GameObject::Find("p-late"), nullptr);

    // Leave notices that name nobody, nobody known, or this client itself.
    env.log().Clear();
    session.OnPlayerLeft(std::nullopt);
    session.RemovePlayer(std::string("stranger"));
    EXPECT_FALSE(env.log().ContainsSubstring(engine::LogLevel::Info, "プレイヤー切断"));
}

TEST_F(SessionEvents, RegisteredIdsLoadNothingAndTheOwnLeaveNoticeKeepsTheLocalAvatar) {
    auto& session = Access::M();
    // The local id again: the registered object, and no model loaded for it.
    const std::size_t loads = env.log().Entries().size();
    auto again = session.AddLocalPlayer(std::string("Ann"), id, kAvatar, {}, engine::Identity());
    ASSERT_TRUE(again.IsCompleted());
    EXPECT_EQ(again.GetResult(), local);
    EXPECT_EQ(env.log().Entries().size(), loads);

    session.OnPlayerLeft(id);
    env.RunFor(0.1);
    EXPECT_EQ(session.GetLocalPlayer(), local);

    // An avatar whose thumbnail is not in the cache comes without one.
    env.PutAvatar("NoThumbnail", false);
    session.OnUpdateLocation(Report("p-plain", 1.0f, 0, "NoThumbnail"));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(std::string("p-plain")) != nullptr; }));
    auto* remote = session.GetPlayer(std::string("p-plain"))->GetComponent<TarnAvatarRemote>();
    EXPECT_EQ(remote->_image, nullptr);
    EXPECT_EQ(remote->GetAvatarImage(), nullptr);
}

TEST_F(SessionEvents, ValuesFromOtherPlayersAreChecked) {
    auto& session = Access::M();
    struct Case {
        const char* what;
        Location report;
    };
    auto with = [](auto change) {
        Location l = Report("p-odd", 1.0f, 0);
        change(l);
        return l;
    };
    const Case dropped[] = {
        {"position NaN", with([](Location& l) { l.PositionY = kNaN; })},
        {"rotation infinite", with([](Location& l) { l.RotationX = kInf; })},
        {"action NaN", with([](Location& l) { l.MoveSpeed = kNaN; })},
        {"action beyond the last", with([](Location& l) { l.MoveSpeed = 10.0f; })},
        {"action below the first", with([](Location& l) { l.MoveSpeed = -1.0f; })},
        {"no player id", with([](Location& l) { l.PlayerId.reset(); })},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.what);
        session.OnUpdateLocation(c.report);
        EXPECT_EQ(Access::Registry().size(), 1u);
    }
    // An action is truncated as the sender's float was made: 9.7 still stokes.
    session.OnUpdateLocation(with([](Location& l) { l.MoveSpeed = 9.7f; }));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(std::string("p-odd")) != nullptr; }));
    env.RunFor(0.1);
    auto* remote = session.GetPlayer(std::string("p-odd"))->GetComponent<TarnAvatarRemote>();
    EXPECT_EQ(remote->_animCtrl._action, Action::STOKE);

    // Flame sizes, skies and head angles that are not numbers the scene can take.
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    session.OnStoke(0.35f);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "fire size : 0.35"));
    session.OnStoke(kNaN);
    session.OnStoke(-kInf);
    EXPECT_NEAR(bonfire->GetFlameSize(), 0.35f, 1e-6f);
    session.OnSkyState(4);
    EXPECT_EQ(Access::Sky(), SkyState::Night);
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "★OnSkyState: Night"));
    session.OnSkyState(7);
    session.OnSkyState(-1);
    EXPECT_EQ(Access::Sky(), SkyState::Night);
    session.OnFaceAngle({std::string("p-odd"), kNaN, 10.0f});
    EXPECT_EQ(remote->_yaw, 0.0f);
    session.OnFaceAngle({std::string("p-odd"), 30.0f, 10.0f});
    EXPECT_EQ(remote->_yaw, 30.0f);
    EXPECT_EQ(remote->_pitch, 10.0f);
}

TEST_F(SessionEvents, ThePeersCallsComeBackAsCallbacks) {
    auto& session = Access::M();
    auto peer = env.JoinPeer();
    EXPECT_TRUE(env.RunUntil([&] {
        return env.log().Contains(engine::LogLevel::Info,
                                  "player joined : [" + peer->playerId + "]");
    }));
    // The client's own report comes back and is ignored.
    auto own = session.SendMyLocation({0, 0, -3}, engine::Identity(), Action::IDLE);
    ASSERT_TRUE(env.RunUntil([&] {
        return env.log().Contains(engine::LogLevel::Info,
                                  "自分自身の位置更新通知を無視します: " + id);
    }));

    Location report = Report("", 3.0f, 0);
    env.Call(peer->hub->UpdateLocationAsync(report));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(peer->playerId) != nullptr; }));
    auto* remote = session.GetPlayer(peer->playerId)->GetComponent<TarnAvatarRemote>();

    // Sky from the room: applied without being sent back. (The client shared the room's sky when
    // the peer's avatar came in; that goes first.)
    ASSERT_TRUE(env.RunUntil([&] { return !peer->Of("OnSkyState").empty(); }));
    const std::size_t skies = env.SentCount(Ids::SkyStateAsync);
    env.Call(peer->hub->SkyStateAsync(2));
    ASSERT_TRUE(env.RunUntil([&] { return Access::Sky() == SkyState::Cloudy; }));
    EXPECT_EQ(env.SentCount(Ids::SkyStateAsync), skies + 1);  // the peer's own

    // An item change that names no firewood, or a state with no meaning here: only logged. The
    // report's pose (the origin) is not applied, and nothing changes hands.
    struct Snapshot {
        engine::Vector3 position;
        engine::Transform* parent;
        bool shown;
        bool operator==(const Snapshot&) const = default;
    };
    auto snapshot = [](const char* name) {
        engine::GameObject* object = engine::GameObject::Find(name);
        auto* renderer = object->GetComponentInChildren<engine::MeshRenderer>();
        return Snapshot{object->transform()->position(), object->transform()->parent(),
                        renderer == nullptr || renderer->enabled()};
    };
    const Snapshot log3 = snapshot("Firewood_3");
    const Snapshot fire = snapshot("Bonfire");
    const float flame = engine::GameObject::Find("Bonfire")
                            ->GetComponent<TarnSystem::TarnItemBonfire>()
                            ->GetFlameSize();
    ItemLocation item;
    item.Name = "Firewood_3";
    item.State = static_cast<std::int32_t>(ItemState::OFF);
    env.Call(peer->hub->ItemLocationAsync(item));
    ASSERT_TRUE(env.RunUntil(
        [&] { return env.log().Contains(engine::LogLevel::Info, "★★★: Firewood_3 : OFF"); }));
    item.Name = "Bonfire";
    item.State = static_cast<std::int32_t>(ItemState::Pickup);
    env.Call(peer->hub->ItemLocationAsync(item));
    ASSERT_TRUE(env.RunUntil(
        [&] { return env.log().Contains(engine::LogLevel::Info, "★★★: Bonfire : Pickup"); }));
    env.RunFor(3.5);  // past the firewood's pick-up and put-down delays
    EXPECT_TRUE(snapshot("Firewood_3") == log3);
    EXPECT_TRUE(snapshot("Bonfire") == fire);
    EXPECT_LE(engine::GameObject::Find("Bonfire")
                  ->GetComponent<TarnSystem::TarnItemBonfire>()
                  ->GetFlameSize(),
              flame);

    // The head light: the peer's own light, and the client's through its own request.
    env.Call(peer->hub->LightAsync(1));
    session.Light(2);
    auto lightsOf = [](engine::GameObject* avatar) {
        std::vector<engine::Light*> lights;
        for (auto* light : avatar->GetComponentsInChildren<engine::Light>(true))
            lights.push_back(light);
        return lights;
    };
    ASSERT_TRUE(env.RunUntil([&] {
        auto remoteLights = lightsOf(remote->gameObject());
        auto localLights = lightsOf(local);
        return !remoteLights.empty() && !localLights.empty() && remoteLights[0]->enabled() &&
               localLights[0]->enabled();
    }));
    EXPECT_EQ(lightsOf(remote->gameObject())[0]->color, glm::vec4(1.0f, 0.8f, 0.6f, 1.0f));
    EXPECT_EQ(lightsOf(local)[0]->color, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));

    // The peer leaves: its avatar goes with the name it had.
    env.Call(peer->hub->LeaveAsync());
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(peer->playerId) == nullptr; }));
    EXPECT_TRUE(
        env.log().Contains(engine::LogLevel::Info, "player Lefted : [" + peer->playerId + "]"));
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info,
                                   "プレイヤー切断 : [" + peer->playerId + "] Bob"));
    env.Await(own);
}

}  // namespace
