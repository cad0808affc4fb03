// Connecting, joining and leaving a room against the real room server, with a peer in the room.
#include <gtest/gtest.h>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemWoods.h"
#include "app/scene/CampScene.h"
#include "engine/Rendering.h"
#include "engine/physics/Physics.h"
#include "protocol/HubFrames.h"
#include "room_test_env.h"

namespace {

using namespace hollowfen::test;
using hollowfen::scene::CampLayout;
using TarnShared::Location::ItemLocation;
using TarnShared::Location::ItemState;
using TarnShared::Location::Location;
using TarnSystem::SkyState;
using Access = TarnSystem::TarnAvatarsManagerTestAccess;
namespace Ids = TarnShared::Location::MethodIds;

Location PeerReport(float x, float z, float yaw, int action) {
    Location l;
    l.PositionX = x;
    l.PositionZ = z;
    l.RotationY = yaw;
    l.MoveSpeed = static_cast<float>(action);
    l.Name = "Bob";
    l.Avatar = kAvatar;
    return l;
}

// The room server's relay of a player's location report, as raw frame bytes.
MessagePack::Bytes RelayedReport(const std::string& playerId, engine::Vector3 at, int action) {
    Location l = PeerReport(at.x, at.z, 90.0f, action);
    l.PlayerId = playerId;
    l.PositionY = at.y;
    return StreamingHub::MakeBroadcast(
        Ids::OnUpdateLocation, MessagePack::MessagePackSerializer::Serialize(
                                   l, *MessagePack::MessagePackSerializer::DefaultOptions()));
}

ItemLocation ItemChange(const char* name, ItemState state, engine::Vector3 at) {
    ItemLocation item;
    item.Name = name;
    item.PositionX = at.x;
    item.PositionY = at.y;
    item.PositionZ = at.z;
    item.RotationY = 90.0f;
    item.State = static_cast<std::int32_t>(state);
    return item;
}

TEST(SessionConnect, JoinBringsTheRoomInAndLeavingClosesIt) {
    RoomTestEnv env;
    env.PutAvatar(kAvatar);
    // A peer already in the room: its sky, fire, location and the items it moved.
    auto peer = env.JoinPeer();
    env.Call(peer->hub->SkyStateAsync(static_cast<int>(SkyState::Dusk)));
    env.Call(peer->hub->StokeAsync(0.45f));
    env.Call(peer->hub->UpdateLocationAsync(PeerReport(3.0f, -1.0f, 90.0f, 3)));
    env.Call(
        peer->hub->ItemLocationAsync(ItemChange("Firewood_1", ItemState::Stoke, {4, 0.06f, 4})));
    env.Call(peer->hub->ItemLocationAsync(ItemChange("Wall", ItemState::Release, {9, 9, 9})));
    env.Call(peer->hub->ItemLocationAsync(ItemChange("Nowhere", ItemState::Release, {1, 1, 1})));
    env.Call(
        peer->hub->ItemLocationAsync(ItemChange("Firewood_2", ItemState::Repop, {5, 0.06f, 5})));

    engine::GameObject* avatar = env.Connect("Camp", "Ann");
    auto& session = Access::M();
    ASSERT_NE(avatar, nullptr);
    ASSERT_TRUE(session.GetPlayerId().has_value());
    EXPECT_EQ(avatar->name, *session.GetPlayerId());
    EXPECT_EQ(session.GetLocalPlayer(), avatar);
    EXPECT_EQ(avatar->GetComponent<TarnSystem::TarnAvatarLocal>()->_playerName,
              std::optional<std::string>("Ann"));
    EXPECT_EQ(session.GetRoomId(), std::optional<std::string>(peer->roomId));
    EXPECT_EQ(session.GetRoomName(), std::optional<std::string>("Camp"));
    EXPECT_TRUE(Access::Connected());
    EXPECT_TRUE(env.device().neverSleep);
    EXPECT_EQ(Access::Sky(), SkyState::Dusk);
    auto* bonfire =
        engine::GameObject::Find("Bonfire")->GetComponent<TarnSystem::TarnItemBonfire>();
    EXPECT_NEAR(bonfire->GetFlameSize(), 0.45f, 0.001f);
    EXPECT_TRUE(
        env.log().Contains(engine::LogLevel::Info,
                           "LocationClient Start: サーバーへの接続とルーム参加が完了しました"));

    // The peer comes in on its own load.
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info,
                                   "参加済プレイヤー : [" + peer->playerId + "] Bob"));
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(peer->playerId) != nullptr; }));
    engine::GameObject* remote = session.GetPlayer(peer->playerId);
    ASSERT_NE(remote->GetComponent<TarnSystem::TarnAvatarRemote>(), nullptr);
    env.RunFor(0.1);
    EXPECT_NEAR(remote->transform()->position().x, 3.0f, 1e-3f);
    EXPECT_EQ(remote->GetComponent<TarnSystem::TarnAvatarRemote>()->_animCtrl._action,
              TarnSystem::TarnAnimController::ActionDef::SIT);

    // Moved items: the fed log is hidden at the reported place; the wall, though named in the
    // list, is no item and stays; a name with no object is skipped; Repop only moves.
    engine::GameObject* log1 = engine::GameObject::Find("Firewood_1");
    EXPECT_NEAR(log1->transform()->position().x, 4.0f, 1e-4f);
    EXPECT_FALSE(log1->GetComponent<engine::MeshRenderer>()->enabled());
    EXPECT_FALSE(log1->GetComponent<engine::CapsuleCollider>()->enabled());
    EXPECT_FALSE(env.log().Contains(engine::LogLevel::Info, "■[Wall]"));
    EXPECT_NEAR(engine::GameObject::Find("Wall")->transform()->position().x,
                CampLayout::kWallCentre.x, 1e-4f);
    EXPECT_FALSE(env.log().Contains(engine::LogLevel::Info, "■[Nowhere]"));
    engine::GameObject* log2 = engine::GameObject::Find("Firewood_2");
    EXPECT_TRUE(env.log().Contains(engine::LogLevel::Info, "■[Firewood_2]"));
    EXPECT_NEAR(log2->transform()->position().x, 5.0f, 1e-4f);
    EXPECT_NEAR(log2->transform()->eulerAngles().y, 90.0f, 1e-3f);
    EXPECT_TRUE(log2->GetComponent<engine::MeshRenderer>()->enabled());

    // The play screen's exit: the channel line before the registry empties, the leave line
    // once the reply is in (a fast server can answer before the call returns).
    const std::string localId = avatar->name;
    env.log().Clear();
    auto leave = session.DisconnectServer();
    const int channelLine = env.LogIndex("LocationClient: チャンネルをシャットダウンしました");
    EXPECT_EQ(channelLine, 0);
    // A quit in the room leaves once more (the controller's teardown): one leave reaches the
    // room and nothing fails.
    auto again = session.DisconnectServer();
    session.RemoveLocalPlayer();
    EXPECT_TRUE(Access::Registry().empty());
    EXPECT_FALSE(session.GetPlayerId().has_value());
    EXPECT_FALSE(session.GetRoomId().has_value());
    EXPECT_EQ(session.GetRoomName(), std::optional<std::string>("Camp"));
    env.Await(leave);
    env.Await(again);
    EXPECT_GT(env.LogIndex("LocationClient: サーバーから切断しました"), channelLine);
    EXPECT_EQ(env.SentCount(Ids::LeaveAsync), 1u);
    EXPECT_FALSE(env.log().Contains(engine::LogLevel::Error, "サーバーからの切断に失敗しました"));
    EXPECT_FALSE(Access::Connected());
    EXPECT_FALSE(env.device().neverSleep);
    // The last acknowledged report stays for the next room's first comparison.
    EXPECT_TRUE(Access::LastLocation().has_value());
    ASSERT_TRUE(env.RunUntil([&] { return !peer->Of("OnPlayerLeft").empty(); }));
    env.RunFor(0.1);
    EXPECT_EQ(engine::GameObject::Find(localId), nullptr);
    EXPECT_EQ(engine::GameObject::Find(peer->playerId), nullptr);

    // The left room's connection is closed: nothing sent now reaches it.
    EXPECT_FALSE(Access::HasHub());
    EXPECT_FALSE(Access::HasChannel());
    const std::size_t stokes = env.SentCount(Ids::StokeAsync);
    session.SendStoke(0.3f);
    session.SendMessage(std::string("after leaving"));
    session.SendSkyState(SkyState::Night);
    EXPECT_EQ(env.SentCount(Ids::StokeAsync), stokes);
    EXPECT_EQ(env.SentCount(Ids::SendMessageAsync), 0u);
    EXPECT_EQ(Access::Sky(), SkyState::Dusk);
}

TEST(SessionConnect, FailuresEndInTheLogAndANullResult) {
    RoomTestEnv env;
    auto& session = Access::M();
    for (const char* blank : {"", "   "}) {
        SCOPED_TRACE(blank);
        env.log().Clear();
        session.SetServerUrl(blank);
        EXPECT_EQ(env.Connect(), nullptr);
        EXPECT_TRUE(env.log().Contains(engine::LogLevel::Error, "サーバーURL未設定"));
        EXPECT_TRUE(env.device().screenSleepCalls.empty());
        EXPECT_FALSE(Access::HasChannel());
    }
    // GetServerUrl keeps what the connect's test trims.
    session.SetServerUrl(" https://x/ ");
    EXPECT_EQ(session.GetServerUrl("/api"), " https://x/ /api");

    // A join the server refuses: the failure line at the normal level, nothing joined, and the
    // screen stays awake until a leave gives it back.
    session.SetServerUrl(env.server().Url());
    RoomServer::Misbehaviour refuse;
    refuse.errorOn[Ids::JoinAsync] = {13, "join refused", "join refused"};
    env.server().SetMisbehaviour(refuse);
    env.log().Clear();
    EXPECT_EQ(env.Connect(), nullptr);
    EXPECT_TRUE(env.log().ContainsSubstring(
        engine::LogLevel::Info,
        "LocationClient Start: サーバーへの接続またはルーム参加に失敗しました: "));
    EXPECT_FALSE(Access::Connected());
    EXPECT_FALSE(session.GetPlayerId().has_value());
    EXPECT_TRUE(Access::Registry().empty());
    EXPECT_TRUE(env.device().neverSleep);
    env.server().SetMisbehaviour({});

    // A leave whose reply is an error keeps the connected flag, gives the screen back and still
    // closes the room's connection.
    ASSERT_NE(env.Connect(), nullptr);
    RoomServer::Misbehaviour refuseLeave;
    refuseLeave.errorOn[Ids::LeaveAsync] = {13, "stay", "stay"};
    env.server().SetMisbehaviour(refuseLeave);
    env.log().Clear();
    env.Leave();
    EXPECT_TRUE(env.log().ContainsSubstring(engine::LogLevel::Error,
                                            "LocationClient: サーバーからの切断に失敗しました: "));
    EXPECT_TRUE(Access::Connected());
    EXPECT_FALSE(env.device().neverSleep);
    EXPECT_FALSE(Access::HasHub());
}

TEST(SessionConnect, AModelThatCannotLoadIsNoFailureOfTheConnect) {
    RoomTestEnv env;
    auto& session = Access::M();
    session.SetPlayerName(std::string("Ann"));
    // Not a plain file name: no model, and nothing is fetched for it.
    auto connect = session.ConnectHubServer(std::string("Camp"), "../Avatar_01", std::string("Ann"),
                                            CampLayout::kStartPoint);
    EXPECT_EQ(env.Await(connect), nullptr);
    EXPECT_TRUE(env.log().Contains(
        engine::LogLevel::Error,
        "../Avatar_01 が見つかりません。Resources フォルダに配置してください。"));
    EXPECT_TRUE(Access::Connected());
    EXPECT_TRUE(session.GetPlayerId().has_value());
    EXPECT_TRUE(Access::Registry().empty());
}

TEST(SessionConnect, TheJoinersOwnIdInTheRoomsPlayersCreatesNothing) {
    RoomTestEnv env;
    RoomServer::Misbehaviour self;
    self.includeSelfInExisting = true;
    env.server().SetMisbehaviour(self);
    ASSERT_NE(env.Connect(), nullptr);
    const std::string id = *Access::M().GetPlayerId();
    EXPECT_FALSE(env.log().ContainsSubstring(engine::LogLevel::Info, "参加済プレイヤー : [" + id));
    env.RunFor(0.2);
    ASSERT_EQ(Access::Registry().size(), 1u);
    EXPECT_EQ(Access::Registry()[0].first, id);
}

}  // namespace

namespace {

TEST(SessionConnect, PlayersInTheRoomAreShownWhereTheyReportedNotOnTheWalkableMesh) {
    // Sitting on a chair's seat, and floating in the basin well above its floor: neither point
    // is on the walkable mesh.
    struct Case {
        const char* name;
        engine::Vector3 at;
        int action;
    } cases[] = {
        {"seated", CampLayout::kChairSeats[0], 3},
        {"floating", {22.0f, -0.9f, 0.0f}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomTestEnv env;
        env.PutAvatar(kAvatar);
        auto peer = env.JoinPeer();
        Location report = PeerReport(c.at.x, c.at.z, 90.0f, c.action);
        report.PositionY = c.at.y;
        env.Call(peer->hub->UpdateLocationAsync(report));

        ASSERT_NE(env.Connect(), nullptr);
        auto& session = Access::M();
        ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(peer->playerId) != nullptr; }));
        env.RunFor(0.5);
        const engine::Vector3 shown = session.GetPlayer(peer->playerId)->transform()->position();
        EXPECT_NEAR(shown.x, c.at.x, 1e-3f);
        EXPECT_NEAR(shown.y, c.at.y, 1e-3f);
        EXPECT_NEAR(shown.z, c.at.z, 1e-3f);
    }
}

TEST(SessionConnect, OthersReportsRelayedBeforeTheJoinReplyPlaceThemButNotOnesOwnFromBefore) {
    RoomTestEnv env;
    ASSERT_NE(env.Connect(), nullptr);
    auto& session = Access::M();
    const std::string before = *session.GetPlayerId();
    env.Leave();
    // Reports still on their way after the leave place nobody, this client's own one neither.
    session.OnUpdateLocation(Location(PeerReport(1.0f, 1.0f, 0.0f, 0)));
    Location own = PeerReport(1.0f, 1.0f, 0.0f, 0);
    own.PlayerId = before;
    session.OnUpdateLocation(own);
    Location stranger = own;
    stranger.PlayerId = "p-after-leaving";
    session.OnUpdateLocation(stranger);
    env.RunFor(0.3);
    EXPECT_TRUE(Access::Registry().empty());

    // The next room's server relays two reports before it answers the join: another player's,
    // and one of this client's from the room it left.
    RoomServer::Misbehaviour early;
    early.framesBefore[Ids::JoinAsync] = {RelayedReport(before, {2, 0, 2}, 0),
                                          RelayedReport("p-early", {-3.0f, 0.0f, 1.0f}, 0)};
    env.server().SetMisbehaviour(early);
    ASSERT_NE(env.Connect(), nullptr);
    ASSERT_TRUE(env.RunUntil([&] { return session.GetPlayer(std::string("p-early")) != nullptr; }));
    EXPECT_NEAR(session.GetPlayer(std::string("p-early"))->transform()->position().x, -3.0f, 1e-3f);
    env.RunFor(0.3);
    EXPECT_EQ(Access::Registry().size(), 2u);  // the local avatar and p-early
    EXPECT_EQ(engine::GameObject::Find(before), nullptr);
}

TEST(SessionConnect, AConnectStartedWhileTheLeaveIsOutIsConnectedOnlyOnceItJoins) {
    RoomTestEnv env;
    auto& session = Access::M();
    ASSERT_NE(env.Connect(), nullptr);
    ASSERT_TRUE(Access::Connected());
    // The leave is sent; before its reply comes, a connect whose join the server refuses.
    auto leave = session.DisconnectServer();
    session.RemoveLocalPlayer();
    RoomServer::Misbehaviour refuse;
    refuse.errorOn[Ids::JoinAsync] = {13, "join refused", "join refused"};
    env.server().SetMisbehaviour(refuse);
    auto failing = session.ConnectHubServer(std::string("Camp"), kAvatar, std::string("Ann"), {});
    EXPECT_EQ(env.Await(failing), nullptr);
    env.Await(leave);
    EXPECT_FALSE(Access::Connected());

    // A connect that joins before the previous leave's reply keeps its flag when that reply
    // comes.
    env.server().SetMisbehaviour({});
    auto second = session.DisconnectServer();
    session.RemoveLocalPlayer();
    auto joining = session.ConnectHubServer(std::string("Camp"), kAvatar, std::string("Ann"), {});
    EXPECT_NE(env.Await(joining), nullptr);
    env.Await(second);
    EXPECT_TRUE(Access::Connected());
}

}  // namespace
