// The UI controller on the app's camp scene with a streamed ground, against the real web server
// and room server behind the front at one address, as the app reaches them: the map streamed
// around the starting point, the room joined, streaming and navigation then following the
// avatar, and a switch to the top screen releasing every chunk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/scene/CampScene.h"
#include "app/scene/CampWorld.h"
#include "avatar_builder.h"
#include "engine/DeviceServices.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/navigation/Navigation.h"
#include "protocol/ProtocolStartup.h"
#include "session_access.h"
#include "test_waits.h"
#include "ui_access.h"
#include "web_servers.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace {

namespace fs = std::filesystem;
using namespace hollowfen::test;
using engine::GameObject;
using TarnSystem::TarnMapStreamingManager;
using TarnSystem::TarnNavMeshSurfaceManager;
using TarnSystem::TarnUIController;
using Session = TarnSystem::TarnAvatarsManagerTestAccess;

TEST(ControllerAppTest, StreamsTheMapJoinsTheRoomAndReleasesTheChunksOnTheTopScreen) {
    TarnShared::Location::InitializeProtocol();
    WebTempDir dir;
    WebTestCa ca = MakeWebTestCa(dir.path());
    WebFrontUnderTest front(dir.path(), ca, /*withRoomServer=*/true);
    ASSERT_EQ(std::system((WebBinary("hollowfen-make-map").string() + " --content " +
                           front.web().content().string() + " >/dev/null")
                              .c_str()),
              0);
    engine::Settings settings;
    settings.SetValue(engine::Settings::kCaBundle, ca.caCert.string());
    engine::Settings::Set(settings);
    auto device = std::make_shared<engine::FakeDeviceServices>(dir.path() / "data");
    engine::DeviceServices::Set(device);
    WriteBytes(dir.path() / "data" / "CacheAvatars" / "Avatar_01.vrm", BuildAvatar());
    Session::Reset();
    Session::M().SetServerUrl(front.BaseUrl());

    engine::FrameLoop loop;
    {
        engine::AddressableAssets assets(dir.path() / "asset_cache");
        hollowfen::scene::RegisterChunkComponents(assets.componentTypes());
        hollowfen::scene::BuildCampScene(hollowfen::scene::CampGround::Streamed);
        TarnUIController* controller = TarnSystem::TarnUITestAccess::Rebind().Controller();
        ASSERT_NE(controller, nullptr);
        auto* streamer = controller->GetComponent<TarnMapStreamingManager>();
        auto* surface = controller->GetComponent<TarnNavMeshSurfaceManager>();
        engine::Transform* start = GameObject::Find("StartPoint")->transform();

        // Before any streaming, the top screen releases nothing.
        engine::Task<void> top = controller->OnChangeUI("TopUI");
        ASSERT_TRUE(top.IsCompleted());

        engine::Task<void> chunks = controller->ConnectChunkServer();
        ASSERT_TRUE(Await(loop, chunks, 120));
        chunks.GetResult();
        EXPECT_EQ(streamer->playerTransform.get(), start);
        EXPECT_EQ(surface->_playerTransform.get(), start);
        ASSERT_TRUE(RunUntil(
            loop,
            [&] { return streamer->loadingChunks().empty() && !streamer->loadedChunks().empty(); },
            240));

        controller->ConnectAvatarServer("Avatar_01", "Camp", "Ann");
        ASSERT_TRUE(RunUntil(
            loop, [&] { return Session::M().GetLocalPlayer() != nullptr; }, 120));
        ASSERT_TRUE(RunUntil(
            loop, [&] { return controller->_fpsCamera->enabled(); }, 60));
        engine::Transform* avatar = Session::M().GetLocalPlayer()->transform();
        EXPECT_EQ(streamer->playerTransform.get(), avatar);
        EXPECT_EQ(surface->_playerTransform.get(), avatar);

        // Back to the top screen: every chunk goes.
        engine::Task<void> back = controller->OnChangeUI("TopUI");
        ASSERT_TRUE(back.IsCompleted());
        EXPECT_TRUE(streamer->loadedChunks().empty());

        // Leave, and let the loads and rebuilds settle before the scene goes.
        auto leave = Session::M().DisconnectServer();
        Session::M().RemoveLocalPlayer();
        EXPECT_TRUE(Await(loop, leave, 60));
        EXPECT_TRUE(RunUntil(
            loop,
            [&] {
                return streamer->loadingChunks().empty() && !surface->isUpdating() &&
                       !surface->bakeTargetChanged();
            },
            240));
        engine::NavMeshBuilder::WaitForBuilds();
        Session::Reset();
        engine::EngineContext::Current().Reset();
        engine::NavMesh::RemoveAllNavMeshData();
    }
    EXPECT_EQ(engine::Http::Running(), 0u);
}

}  // namespace
