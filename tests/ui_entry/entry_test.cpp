// The top and main screens in the camp scene, driven through the engine's input as a user does
// (elements found by name, pointer taps, typed keys), against the real web server, room server
// and nginx front over HTTPS with a CA made for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "accounts/TarnLoginManager.h"
#include "app/console/ScreenDriver.h"
#include "app/hollowfen/AppScreens.h"
#include "app/scene/CampScene.h"
#include "app/scene/CampUi.h"
#include "app/scene/CampWorld.h"
#include "avatar_builder.h"
#include "avatar_test_env.h"
#include "engine/EngineContext.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/navigation/Navigation.h"
#include "engine/ui/Controls.h"
#include "login_access.h"
#include "protocol/ProtocolStartup.h"
#include "session/TarnAvatarsManager.h"
#include "session_access.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "ui/TarnUIViewMain.h"
#include "ui/TarnUIViewTop.h"
#include "ui/TarnUtilSetting.h"
#include "ui_access.h"
#include "web_servers.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using hollowfen::app::ScreenDriver;
using hollowfen::test::BuildAvatar;
using hollowfen::test::WebFrontUnderTest;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WriteBytes;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnLoginManager;
using TarnSystem::TarnUIController;
using TarnSystem::TarnUIViewMain;
using TarnSystem::TarnUIViewTop;

constexpr float kFrame = 0.05f;

// Stands in for the play screen while the app has none.
class StubPlayScreen : public TarnSystem::TarnUIViewBase {};

TEST(VersionCheck, OnlyAGreaterMajorOrMinorOfThreeWholeNumbersIsNewer) {
    struct Case {
        const char* app;
        const char* server;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.3", "1.3.0", true},
        {"1.2.3", "2.0.0", true},
        {"1.2.3", "1.2.9", false},  // the third part is never compared
        {"1.2.3", "1.2", false},    // two parts
        {"1.2.3", "1.3.0.1", false},
        {"1.2.3", "1.3.0\n", true},  // the line feed stays in the ignored third part
        {"2.0.0", "1.9.9", false},
        {"2.0.0", "1.5.0", false},
        {"1.2.3", "1.2.3", false},
        {"1.2", "1.3.0", false},
        // Not whole decimal numbers, or too large for an integer: not newer, and no failure.
        {"1.2.3", "1.x.0", false},
        {"1.2.3", "v2.0.0", false},
        {"1.2.3", " 2.0.0", false},
        {"1.2.3", "-2.0.0", false},
        {"1.2.3", "+2.0.0", false},
        {"1.2.3", "2..0", false},
        {"1.2.3", ".3.0", false},
        {"1.2.3", "99999999999.0.0", false},
        {"1.2.3", "1.99999999999.0", false},
        {"1.x.3", "2.0.0", false},
        {"1.2.3", "2.0.x", true},  // the third part is never read
        {"1.2.3", "", false},
        {"1.2.3", "<html>404</html>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TarnUIViewTop::IsNewerVersion(c.app, c.server), c.newer)
            << c.app << " vs " << c.server;
}

// The camp scene with the app's screens (a stub play screen while the app has none), the UI
// driven through the engine's input, and, when a test starts them, the servers behind one front.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TarnSystem::TarnLoginManagerTestAccess::SignOutHere();
        TarnSystem::TarnAvatarsManagerTestAccess::Reset();
        TarnShared::Location::InitializeProtocol();
        env_.device().appVersion = "1.2.3";
    }
    void TearDown() override {
        auto* session = TarnAvatarsManager::getInstance();
        if (session->GetPlayerId()) {
            auto leave = session->DisconnectServer();
            env_.RunUntil([&] { return leave.IsCompleted(); }, 60, kFrame);
        }
        // Nothing may be left waiting at the reset: the map's loads, the rebuild, requests.
        auto* streamer = controller_
                             ? controller_->GetComponent<TarnSystem::TarnMapStreamingManager>()
                             : nullptr;
        auto* surface = controller_
                            ? controller_->GetComponent<TarnSystem::TarnNavMeshSurfaceManager>()
                            : nullptr;
        EXPECT_TRUE(env_.RunUntil(
            [&] {
                return engine::Http::Running() == 0 &&
                       (!streamer || streamer->loadingChunks().empty()) &&
                       (!surface || (!surface->isUpdating() && !surface->bakeTargetChanged()));
            },
            120, kFrame))
            << "the requests, loads and the rebuild did not settle";
        Frames(2);
        engine::NavMeshBuilder::WaitForBuilds();
        TarnSystem::TarnUI::getInstance()->RemoveProgressListener(progress_);
        driver_.reset();
        engine::EngineContext::Current().Reset();
        TarnSystem::TarnAvatarsManagerTestAccess::Reset();
        assets_.reset();
    }

    // Settings first, then servers, then the scene: the list of servers is read at set-up.
    void Configure(const std::string& defaultServer, const std::string& lanServer = "",
                   const std::string& localServer = "https://localhost:7114") {
        engine::Settings settings = engine::Settings::Current();
        settings.SetValue(engine::Settings::kDefaultServerUrl, defaultServer);
        settings.SetValue(engine::Settings::kLanServerUrl, lanServer);
        settings.SetValue(engine::Settings::kLocalServerUrl, localServer);
        engine::Settings::Set(settings);
        TarnAvatarsManager::getInstance()->SetServerUrl(defaultServer);
    }
    // The web server (with the map and `avatars`) and, unless told otherwise, the room server,
    // behind the front.
    void StartServers(bool withRoomServer = true, WebServerUnderTest::Options options = {}) {
        fs::create_directories(env_.dir() / "servers");
        front_ = std::make_unique<WebFrontUnderTest>(env_.dir() / "servers", env_.ca(),
                                                     withRoomServer, options);
        const fs::path content = front_->web().content();
        const std::string maker = (fs::path(HOLLOWFEN_BIN_DIR) / "hollowfen-make-map").string();
        ASSERT_EQ(std::system((maker + " --content " + content.string() + " >/dev/null").c_str()),
                  0);
    }
    void PutServerAvatar(const std::string& file, const std::string& name) {
        WriteBytes(front_->web().content() / "avatars" / file, BuildAvatar({.name = name}));
    }
    void BuildScene() {
        assets_ = std::make_unique<engine::AddressableAssets>(env_.dataDir() / "asset_cache");
        hollowfen::scene::RegisterChunkComponents(assets_->componentTypes());
        engine::Scene::Active().Build([&] {
            hollowfen::scene::BuildCampScene(hollowfen::scene::CampGround::Streamed);
            controller_ =
                engine::GameObject::Find("TarnUIController")->GetComponent<TarnUIController>();
            bool hasPlay = false;
            for (const auto& prefab : controller_->_uiDocPrefabList)
                hasPlay = hasPlay || prefab->name == "PlayUI";
            if (!hasPlay)
                controller_->_uiDocPrefabList.push_back(std::make_shared<const engine::Prefab>(
                    engine::Prefab{"PlayUI", [](engine::GameObject& root) {
                                       root.AddComponent<engine::UIDocument>();
                                       root.AddComponent<StubPlayScreen>();
                                   }}));
        });
        // The facade binds once per process; each test has a scene of its own.
        TarnSystem::TarnUITestAccess::Rebind();
        progress_ = TarnSystem::TarnUI::getInstance()->AddProgressListener(
            [this](bool started, const std::string& caption) {
                captions_.push_back(started ? caption : "end");
            });
        driver_ = std::make_unique<ScreenDriver>(screens_);
        Frames(2);
        top_ = dynamic_cast<TarnUIViewTop*>(controller_->GetTarnUI("TopUI"));
        main_ = dynamic_cast<TarnUIViewMain*>(controller_->GetTarnUI("MainUI"));
        if (!top_ || !main_) throw std::runtime_error("the scene lacks the top or main screen");
    }

    void Frames(int count) {
        for (int i = 0; i < count; ++i) env_.loop().RunFrame(kFrame);
    }
    bool WaitFor(const std::function<bool()>& done, double wallSeconds = 120) {
        return env_.RunUntil(done, wallSeconds, kFrame);
    }
    template <typename T>
    void Do(engine::Task<T> task) {
        ASSERT_TRUE(WaitFor([&] { return task.IsCompleted(); }, 30));
        task.GetResult();
    }
    // A switch the app's flow would make, then a frame to lay it out.
    void Switch(const std::string& screen) {
        Do(controller_->OnChangeUI(screen));
        Frames(2);
    }
    void Tap(const std::string& name) { Do(driver_->Tap(name)); }
    // The main screen shown by the top screen's chain, its activation complete.
    bool ReachMain(double wallSeconds = 120) {
        return WaitFor([&] { return Shows("MainUI") && !top_->isBusy(); }, wallSeconds);
    }
    void Type(const std::string& name, const std::string& text) {
        auto field = driver_->Find(name);
        ASSERT_TRUE(field) << name;
        // Clear what the field holds, as a user would, then type.
        if (auto* text_field = dynamic_cast<engine::TextField*>(field.get()))
            text_field->SetValue("");
        Do(driver_->Type(name, text, false));
    }
    bool Shows(const std::string& screen) { return driver_->ScreenDisplayed(screen); }
    std::string TextOf(const std::string& name) {
        auto e = driver_->Find(name);
        auto* label = dynamic_cast<engine::TextElement*>(e.get());
        return label ? label->text : "(none)";
    }
    // The box's title and message, then its OK tapped.
    std::pair<std::string, std::string> AnswerBox() {
        EXPECT_TRUE(WaitFor([&] { return driver_->Find("Button1") != nullptr; }));
        std::pair<std::string, std::string> texts{TextOf("LabelTitle"), TextOf("LabelMessage")};
        Tap("Button1");
        Frames(2);
        return texts;
    }
    engine::DropdownField& AvatarList() {
        return *driver_->Find("AvatarList")->Q<engine::DropdownField>();
    }
    std::string BrowserAddress() {
        EXPECT_TRUE(WaitFor([&] { return !env_.device().openedUrls.empty(); }, 30));
        return env_.device().openedUrls.empty() ? "" : env_.device().openedUrls.back();
    }
    int Requests(const std::string& path) {
        return hollowfen::test::CountRequests(front_->web().process(), path);
    }

    hollowfen::test::AvatarTestEnv env_;
    std::unique_ptr<WebFrontUnderTest> front_;
    std::unique_ptr<engine::AddressableAssets> assets_;
    hollowfen::app::AppScreens screens_;
    std::unique_ptr<ScreenDriver> driver_;
    TarnUIController* controller_ = nullptr;
    TarnUIViewTop* top_ = nullptr;
    TarnUIViewMain* main_ = nullptr;
    std::vector<std::string> captions_;
    int progress_ = 0;
};

TEST_F(EntryTest, TheTopScreenShowsServersAndVersionAndLogsDeepLinksWithoutTheirToken) {
    env_.device().appVersion = "1.0.3";
    Configure("https://hollowfen.example/", "https://192.168.1.20:7114", "");
    BuildScene();
    EXPECT_TRUE(Shows("TopUI"));
    EXPECT_FALSE(Shows("MainUI"));
    EXPECT_EQ(TextOf("Version"), "ver.1.0.3");
    auto* server = driver_->Find("Server")->Q<engine::DropdownField>().get();
    // Without its trailing '/'; a server the settings leave empty is not offered.
    EXPECT_EQ(server->choices,
              (std::vector<std::string>{"https://hollowfen.example", "https://192.168.1.20:7114"}));
    EXPECT_EQ(server->value(), std::optional<std::string>("https://hollowfen.example"));

    // A choice becomes the session's server, and the list shows it again when the top screen
    // comes back.
    Do(driver_->Choose("Server", "https://192.168.1.20:7114"));
    EXPECT_EQ(TarnAvatarsManager::getInstance()->GetServerUrl(""), "https://192.168.1.20:7114");
    Switch("MainUI");
    Switch("TopUI");
    EXPECT_EQ(server->value(), std::optional<std::string>("https://192.168.1.20:7114"));

    LogCapture log;
    engine::DeviceServices::Current().RaiseDeepLink(
        "hollowfen://auth/callback?token=0123456789abcdef");
    engine::DeviceServices::Current().RaiseDeepLink("hollowfen://other/page");
    std::vector<std::string> lines;
    for (const auto& entry : log.Entries())
        if (entry.message.starts_with("Deep link activated: ")) lines.push_back(entry.message);
    EXPECT_EQ(lines, (std::vector<std::string>{"Deep link activated: hollowfen://auth/callback",
                                               "Deep link activated: hollowfen://other/page"}));
}

TEST_F(EntryTest, TheMainScreenChecksBothNamesAndSavesThemAsTheyAreMeant) {
    Configure("https://hollowfen.example");
    BuildScene();
    Switch("MainUI");
    ASSERT_TRUE(Shows("MainUI"));
    EXPECT_EQ(driver_->Find("RoomField")->Q<engine::TextField>()->value(), "Free");

    struct Case {
        const char* handle;
        const char* room;
        const char* message;
    };
    const Case cases[] = {
        {"", "", "・名前を入力してください。\r\n・位相名を指定してください。\r\n"},
        {"  　 ", "Camp", "名前を入力してください。\r\n"},  // blanks only, the ideographic one too
        {"Ann", "\t ", "位相名を指定してください。\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Type("NameField", c.handle);
        Type("RoomField", c.room);
        Tap("StartButton");
        auto [title, message] = AnswerBox();
        EXPECT_EQ(title, "警告");
        EXPECT_EQ(message, c.message);
        // Nothing saved.
        EXPECT_EQ(TarnSystem::TarnUtilSetting::getInstance()->Settings.HandleName(), "");
        EXPECT_EQ(TarnSystem::TarnUtilSetting::getInstance()->Settings.RoomName(), "Free");
        EXPECT_TRUE(driver_->Tappable("StartButton"));
    }

    // The room name is saved as typed; the handle is saved trimmed, but the session's player
    // name keeps the blanks. With no avatar in the cache the flow ends there, on this screen.
    Type("NameField", "  Ann ");
    Type("RoomField", " Camp");
    Tap("StartButton");
    Frames(3);
    auto& saved = TarnSystem::TarnUtilSetting::getInstance()->Settings;
    EXPECT_EQ(saved.RoomName(), " Camp");
    EXPECT_EQ(saved.HandleName(), "Ann");
    EXPECT_EQ(TarnAvatarsManager::getInstance()->GetPlayerName(),
              std::optional<std::string>("  Ann "));
    EXPECT_TRUE(Shows("MainUI"));
    EXPECT_EQ(driver_->Find("Button1"), nullptr);
    // The next activation fills the handle from the saved, trimmed one.
    Switch("MainUI");
    EXPECT_EQ(driver_->Find("NameField")->Q<engine::TextField>()->value(), "Ann");
}

// The shared avatars of the cache in directory order, each display name once (the first file
// that carries it), as the list must show them.
std::vector<std::string> ListedInDirectoryOrder(const fs::path& cache,
                                                const std::map<std::string, std::string>& names) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(cache)) {
        auto name = names.find(entry.path().filename().string());
        if (name != names.end() && std::find(out.begin(), out.end(), name->second) == out.end())
            out.push_back(name->second);
    }
    return out;
}

TEST_F(EntryTest, AStartWithoutSignInListsTheCacheAndEntersTheRoomOnce) {
    StartServers();
    Configure(front_->BaseUrl());
    PutServerAvatar("Avatar_b.vrm", "Bee");
    PutServerAvatar("Avatar_a.vrm", "Ay");
    PutServerAvatar("Avatar_c.vrm", "Ay");  // a display name listed already
    // The own avatar's container is never listed without a sign-in.
    WriteBytes(env_.cache() / "MyAvatar_x.dat",
               hollowfen::test::SealContainer(BuildAvatar({.name = "Mine"}), env_.key()));
    BuildScene();
    LogCapture log;

    Tap("StartButton");
    ASSERT_TRUE(ReachMain());
    EXPECT_FALSE(Shows("TopUI"));
    ASSERT_GE(captions_.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(captions_.begin(), captions_.begin() + 3),
              (std::vector<std::string>{"Check\r\nNew version.", "end", "connect\r\nChunkServer"}));
    EXPECT_NE(std::find(captions_.begin(), captions_.end(), "Load\r\nAvatars"), captions_.end());
    auto* streamer = controller_->GetComponent<TarnSystem::TarnMapStreamingManager>();
    EXPECT_FALSE(streamer->loadedChunks().empty() && streamer->loadingChunks().empty());

    EXPECT_EQ(AvatarList().choices, ListedInDirectoryOrder(env_.cache(), {{"Avatar_a.vrm", "Ay"},
                                                                          {"Avatar_b.vrm", "Bee"},
                                                                          {"Avatar_c.vrm", "Ay"}}));
    EXPECT_TRUE(
        log.ContainsSubstring(LogLevel::Warning, "表示名が重複するアバターを一覧から外します: Ay"));
    EXPECT_EQ(AvatarList().index(), 0);
    EXPECT_NE(driver_->Find("AvatarImage")->style.backgroundImage.value(), nullptr);

    Type("NameField", "Ann");
    Type("RoomField", "Camp");
    Do(driver_->Choose("AvatarList", "Bee"));
    Tap("StartButton");
    // While the flow waits for the room, neither a tap nor a direct call starts another.
    EXPECT_FALSE(driver_->Tappable("StartButton"));
    EXPECT_FALSE(driver_->Tappable("ExitButton"));
    driver_->Find("StartButton")->Q<engine::Button>()->Click();
    main_->OnStartButtonClicked();
    ASSERT_TRUE(WaitFor([&] { return Shows("PlayUI"); }));
    EXPECT_FALSE(Shows("MainUI"));
    EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "Connect\r\nAvatarServer"), 1);

    auto* session = TarnAvatarsManager::getInstance();
    ASSERT_TRUE(session->GetPlayerId());
    EXPECT_FALSE(session->GetPlayerId()->empty());
    EXPECT_EQ(session->GetRoomName(), std::optional<std::string>("Camp"));
    // The play screen comes with the id; the avatar's model may still be loading then.
    ASSERT_TRUE(WaitFor([&] { return session->GetLocalPlayer() != nullptr && !main_->isBusy(); }));
    EXPECT_EQ(session->GetLocalPlayer()->name, *session->GetPlayerId());
}

TEST_F(EntryTest, ALineSignInStartsTheChainListsTheOwnAvatarAndTheExitSignsOut) {
    // A version path that answers 404 is no newer version: the chain goes on.
    StartServers(true, {.extraArgs = {"--fail", "/api/v1.0/version=404"}});
    Configure(front_->BaseUrl());
    PutServerAvatar("Avatar_a.vrm", "Ay");
    BuildScene();
    LogCapture log;

    Tap("LineLoginButton");
    const std::string page = BrowserAddress();
    EXPECT_TRUE(page.starts_with(front_->BaseUrl() + "/api/v1.0/unity/line?token=")) << page;
    // A second press while the sign-in runs starts nothing.
    EXPECT_FALSE(driver_->Tappable("LineLoginButton"));
    EXPECT_FALSE(driver_->Tappable("StartButton"));
    top_->OnClickGoogleLogin();
    top_->OnConnectButtonClicked();
    Frames(5);
    EXPECT_EQ(env_.device().openedUrls.size(), 1u);

    EXPECT_EQ(env_.OpenInBrowser(page), 200);
    ASSERT_TRUE(ReachMain());
    ASSERT_TRUE(TarnLoginManager::getInstance()->IsLoggedIn());
    EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "Check\r\nNew version."), 1);
    EXPECT_EQ(AvatarList().choices, (std::vector<std::string>{"Ay"}));

    // The own avatar comes first once the cache holds it; one that does not open is left out and
    // the shared avatars are still listed.
    const std::string loginId = *TarnLoginManager::getInstance()->GetLoginId();
    std::ofstream(front_->web().content() / "myavatars" / "owners.json")
        << nlohmann::json{{loginId, "MyAvatar_mine.dat"}}.dump();
    std::ofstream(front_->web().content() / "myavatars" / "MyAvatar_mine.dat") << "on the server";
    struct Case {
        const char* what;
        std::vector<std::uint8_t> key;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"opens", env_.key(), {"Mine", "Ay"}},
        {"another key", hollowfen::test::RandomContainerKey(), {"Ay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(env_.cache() / "MyAvatar_mine.dat",
                   hollowfen::test::SealContainer(BuildAvatar({.name = "Mine"}), c.key));
        Switch("MainUI");
        EXPECT_EQ(AvatarList().choices, c.listed);
        EXPECT_EQ(main_->avatarLocalPathMap().count("Mine"), c.listed.size() == 2 ? 1u : 0u);
    }
    EXPECT_TRUE(
        log.ContainsSubstring(LogLevel::Warning, "マイアバターを開けないため一覧から外します: "));

    // The exit shows the top screen without waiting for the sign-out, and the map is released.
    Tap("ExitButton");
    Frames(2);
    EXPECT_TRUE(Shows("TopUI"));
    EXPECT_FALSE(Shows("MainUI"));
    EXPECT_TRUE(
        controller_->GetComponent<TarnSystem::TarnMapStreamingManager>()->loadedChunks().empty());
    EXPECT_TRUE(WaitFor([] { return !TarnLoginManager::getInstance()->IsLoggedIn(); }, 30));
    EXPECT_EQ(hollowfen::test::CountRequestsReaching(front_->web().process(),
                                                     "/api/v1.0/unity/logout", 1),
              1);
    EXPECT_TRUE(driver_->Tappable("StartButton"));
}

TEST_F(EntryTest, TheTopScreenRunsOneChainAtATime) {
    // The version answer is held back, so the chain is still in its first step meanwhile.
    StartServers(false, {.extraArgs = {"--stall", "/api/v1.0/version=2"}});
    Configure(front_->BaseUrl());
    BuildScene();

    Tap("StartButton");
    for (const char* control : {"StartButton", "GoogleLoginButton", "LineLoginButton", "Server"})
        EXPECT_FALSE(driver_->Tappable(control)) << control;
    driver_->Find("StartButton")->Q<engine::Button>()->Click();
    top_->OnConnectButtonClicked();
    top_->OnClickLineLogin();
    ASSERT_TRUE(ReachMain());
    Frames(20);
    EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "Check\r\nNew version."), 1);
    EXPECT_EQ(
        hollowfen::test::CountRequestsReaching(front_->web().process(), "/api/v1.0/version", 1), 1);
    EXPECT_TRUE(env_.device().openedUrls.empty());
    EXPECT_FALSE(top_->isBusy());
}

TEST_F(EntryTest, ANewerVersionNamesAndOpensTheDefaultServerAndQuits) {
    StartServers(false);
    env_.device().appVersion = "1.1.9";  // the server runs 1.2.3
    Configure("https://hollowfen-default.invalid/", front_->BaseUrl());
    BuildScene();
    Do(driver_->Choose("Server", front_->BaseUrl()));

    Tap("StartButton");
    auto [title, message] = AnswerBox();
    EXPECT_EQ(title, "バージョンチェック");
    EXPECT_EQ(message,
              "新しいバージョンがあります。\r\n最新版を取得してください。\r\n\r\n"
              "https://hollowfen-default.invalid");
    EXPECT_EQ(env_.device().openedUrls,
              (std::vector<std::string>{"https://hollowfen-default.invalid"}));
    EXPECT_EQ(env_.device().quitCount, 1);
    Frames(5);
    EXPECT_FALSE(Shows("MainUI"));
    EXPECT_EQ(std::count(captions_.begin(), captions_.end(), "connect\r\nChunkServer"), 0);
}

TEST_F(EntryTest, AWebServerThatIsDownLeavesTheTopScreenUsableAndSaysSo) {
    Configure("https://127.0.0.1:" + std::to_string(hollowfen::test::WebFreeLoopbackPort()));
    BuildScene();
    LogCapture log;

    Tap("StartButton");
    ASSERT_TRUE(WaitFor([&] { return driver_->Find("Button1") != nullptr; }));
    // Every step the chain started has ended: the overlay is down under the box.
    auto starts = std::count_if(captions_.begin(), captions_.end(),
                                [](const std::string& c) { return c != "end"; });
    EXPECT_EQ(starts, std::count(captions_.begin(), captions_.end(), "end"));
    EXPECT_NE(std::find(captions_.begin(), captions_.end(), "connect\r\nChunkServer"),
              captions_.end());
    auto [title, message] = AnswerBox();
    EXPECT_EQ(title, "サーバー接続");
    EXPECT_EQ(message, "サーバーに接続できませんでした。");
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Info, "サーバー接続エラー: "));
    EXPECT_TRUE(Shows("TopUI"));
    EXPECT_FALSE(Shows("MainUI"));
    for (const char* control : {"StartButton", "GoogleLoginButton", "LineLoginButton", "Server"})
        EXPECT_TRUE(driver_->Tappable(control)) << control;
}

// Quitting tears the scene down and then runs frames until the room is left: a flow that was
// waiting resumes then and must touch nothing of the screens that have gone.
class QuitTest : public EntryTest {
  protected:
    // The top screen's chain under way, its version answer held back.
    void StartTheChain() {
        StartServers(false, {.extraArgs = {"--stall", "/api/v1.0/version=2"}});
        Configure(front_->BaseUrl());
        PutServerAvatar("Avatar_a.vrm", "Ay");
        BuildScene();
        Tap("StartButton");
    }
    void QuitAndRunOn() {
        engine::Scene::Active().Clear();
        controller_ = nullptr;
        top_ = nullptr;
        main_ = nullptr;
        // Longer than the version answer's stall and the player id's whole wait.
        Frames(static_cast<int>(65.0f / kFrame));
        EXPECT_TRUE(WaitFor([&] { return engine::Http::Running() == 0; }, 30));
        Frames(5);
    }
};

TEST_F(QuitTest, DuringTheTopScreensChain) {
    StartTheChain();
    QuitAndRunOn();
    EXPECT_FALSE(TarnSystem::TarnUI::getInstance()->Controller());
}

TEST_F(QuitTest, WhileTheMainScreenWaitsForAPlayerId) {
    StartTheChain();
    ASSERT_TRUE(ReachMain());
    // The first chunks in place, so that only the start flow is left waiting.
    auto* streamer = controller_->GetComponent<TarnSystem::TarnMapStreamingManager>();
    ASSERT_TRUE(WaitFor([&] { return streamer->loadingChunks().empty(); }));
    Type("NameField", "Ann");
    Type("RoomField", "Camp");
    Tap("StartButton");  // no room server behind the front: no player id comes
    QuitAndRunOn();
    EXPECT_FALSE(TarnSystem::TarnUI::getInstance()->Controller());
}

TEST_F(EntryTest, AJoinThatFailsSaysSoAndStaysOnTheMainScreen) {
    StartServers(false);  // the front has no room server behind it
    Configure(front_->BaseUrl());
    PutServerAvatar("Avatar_a.vrm", "Ay");
    BuildScene();
    Tap("StartButton");
    ASSERT_TRUE(ReachMain());

    Type("NameField", "Ann");
    Type("RoomField", "Camp");
    Tap("StartButton");
    ASSERT_TRUE(WaitFor([&] { return driver_->Find("Button1") != nullptr; }, 240));
    auto [title, message] = AnswerBox();
    EXPECT_EQ(title, "接続エラー");
    EXPECT_EQ(message, "位相に接続できませんでした。\r\n");
    EXPECT_TRUE(Shows("MainUI"));
    EXPECT_FALSE(Shows("PlayUI"));
    EXPECT_TRUE(driver_->Tappable("StartButton"));
    EXPECT_TRUE(driver_->Tappable("ExitButton"));
    // What the attempt began is closed again: the screen may sleep.
    EXPECT_TRUE(WaitFor([&] { return !env_.device().neverSleep; }, 30));
    EXPECT_EQ(TarnAvatarsManager::getInstance()->GetLocalPlayer(), nullptr);
}

}  // namespace
