// The hollowfen-make-avatar command, and the avatars it writes for the local servers travelling
// the client's whole way: catalogue sync, cache, container, model.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "avatar_builder.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_files/VrmMetaReader.h"
#include "avatar_test_env.h"
#include "engine/EngineContext.h"
#include "engine/Scene.h"
#include "engine/VrmLoader.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUIController.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using hollowfen::test::ReadBytes;
using hollowfen::test::WebBinary;
using hollowfen::test::WebChildProcess;
using TarnSystem::TarnAvatarsManager;

class MakeAvatarTest : public ::testing::Test {
  protected:
    // TearDown runs before the fixture's members are destroyed, so the engine is reset while the
    // environment still exists.
    void TearDown() override { engine::EngineContext::Current().Reset(); }

    // Runs the command to its end; answers its exit status.
    int Run(std::vector<std::string> args) {
        // The arguments are taken by value, so the program's path can be put in front without
        // touching the caller's list.
        args.insert(args.begin(), WebBinary("hollowfen-make-avatar").string());
        // The counter gives each run its own path, so a test that runs the command several times
        // does not reuse an earlier one.
        WebChildProcess process(args, env_.dir() / ("make-avatar-" + std::to_string(runs_++)));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop ends when the process does or after 60 s. Stop is called in both cases, so a
        // command that hangs cannot hold the test in this loop.
        while (process.Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return process.Stop();
    }
    fs::path KeyFile() {
        fs::path file = env_.dir() / "container-key";
        // The key ends in a line break, as in a file written by hand. The client's key setting
        // refuses such a break, so the command has to drop it itself. The temporary stream closes
        // at the end of the statement, so the file is complete before any command reads it.
        std::ofstream(file) << hollowfen::test::Base64(env_.key()) << "\n";
        return file;
    }

    hollowfen::test::AvatarTestEnv env_;
    int runs_ = 0;
};

TEST_F(MakeAvatarTest, WritesModelsAndSealedContainers) {
    fs::path out = env_.dir() / "out";
    EXPECT_EQ(Run({"--out", (out / "Avatar_zero.vrm").string(), "--vrm0", "--no-thumbnail",
                   "--renderer", "Face2"}),
              0);
    engine::VrmLoadOptions options;
    options.acceptVrm0 = true;
    auto bytes = ReadBytes(out / "Avatar_zero.vrm");
    engine::VrmInstance* zero = engine::VrmLoader::LoadFromBytes(bytes, options);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->version, engine::VrmVersion::Vrm0);

    EXPECT_EQ(Run({"--seal", "--out", (out / "MyAvatar_mine.dat").string(), "--name", "わたし",
                   "--key-file", KeyFile().string()}),
              0);
    // Opening the file with the client's own code and the environment's key shows that the command
    // used the key from the file and the layout the client expects.
    auto plain = TarnSystem::TarnUtil::Decrypt(ReadBytes(out / "MyAvatar_mine.dat"), env_.key());
    EXPECT_EQ(TarnSystem::VrmMetaReader::GetVrmName(plain), "わたし");

    // A sealed avatar is an own avatar's container; a key is needed and must be one.
    EXPECT_EQ(
        Run({"--seal", "--out", (out / "Avatar_x.vrm").string(), "--key-file", KeyFile().string()}),
        2);
    // Sixteen bytes are valid Base64 but only half a key, so this run has to fail on the length.
    std::ofstream(env_.dir() / "short-key")
        << hollowfen::test::Base64(std::vector<std::uint8_t>(16));
    EXPECT_EQ(Run({"--seal", "--out", (out / "MyAvatar_y.dat").string(), "--key-file",
                   (env_.dir() / "short-key").string()}),
              2);
    // A refused command must leave no output behind, not even an empty file.
    EXPECT_FALSE(fs::exists(out / "Avatar_x.vrm"));
    EXPECT_FALSE(fs::exists(out / "MyAvatar_y.dat"));
}

TEST_F(MakeAvatarTest, ServedTestAvatarsDownloadOpenAndLoad) {
    fs::create_directories(env_.dir() / "web");
    hollowfen::test::WebServerUnderTest server(env_.dir() / "web", env_.ca(), {});
    // The server is built first because it names the content directory; the avatars have to be in
    // there before the sync below asks for them.
    ASSERT_EQ(Run({"--content", server.content().string(), "--key-file", KeyFile().string()}), 0);
    // The manager is a shared instance, so the address set here is the one the controller's sync
    // will use.
    TarnAvatarsManager::getInstance()->SetServerUrl(server.BaseUrl());

    auto* controller =
        engine::GameObject::Create("Controller")->AddComponent<TarnSystem::TarnUIController>();
    auto sync = controller->LoadVrm();
    env_.Await(sync, 120);
    fs::path cache = TarnAvatarsManager::getInstance()->GetCachePath();
    for (const char* name : {"Avatar_Sample01", "Avatar_Sample02", "Avatar_Sample03"}) {
        // The trace adds the avatar's name to any failure in the loop, which otherwise would not
        // tell the three apart.
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::exists(cache / (std::string(name) + ".vrm")));
        EXPECT_TRUE(fs::exists(cache / (std::string(name) + ".png")));
        auto load = TarnAvatarsManager::getInstance()->CreatePrefabAsync(name);
        EXPECT_NE(env_.Await(load), nullptr);
    }
    EXPECT_EQ(TarnSystem::VrmMetaReader::GetVrmName(cache / "Avatar_Sample01.vrm"), "焚き火の旅人");

    // The own avatar the command sealed, as a room participant's avatar: fetched, then opened.
    auto own = TarnAvatarsManager::getInstance()->CreatePrefabAsync("MyAvatar_Sample");
    EXPECT_NE(env_.Await(own), nullptr);
    // The cached file equals the served one byte for byte, so it stays sealed on disk; the opened
    // model is not written in its place.
    EXPECT_EQ(ReadBytes(cache / "MyAvatar_Sample.dat"),
              ReadBytes(server.content() / "myavatars" / "MyAvatar_Sample.dat"));
}

}  // namespace
