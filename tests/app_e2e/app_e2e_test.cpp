// The app end to end, driven through its screens only (console scripts), against the real room
// server, web server and voice server behind the nginx front over TLS with a CA made for the
// test: the whole visit into a room and back, two apps in one room seeing each other, and a room
// server that is down.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avatar_builder.h"
#include "engine/audio/AudioClip.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace hollowfen::test;

// Generous bounds: CI runs these under the sanitizers on a busy machine.
constexpr auto kAppLimit = std::chrono::minutes(6);

struct App {
    std::string name;
    std::unique_ptr<WebChildProcess> process;
    int code = -1;
    std::string log;

    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    // A line that holds both texts, in this order.
    bool LoggedLine(const std::string& first, const std::string& then) const {
        for (std::size_t at = log.find(first); at != std::string::npos;
             at = log.find(first, at + 1)) {
            const std::size_t end = log.find('\n', at);
            const std::size_t found = log.find(then, at + first.size());
            if (found != std::string::npos && (end == std::string::npos || found < end))
                return true;
        }
        return false;
    }
    // The console's lines and the warnings and errors, for a failure's message.
    std::string Story() const {
        std::string out;
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(at, end - at);
            if (line.find("console:") != std::string::npos || line.rfind("[Warning]", 0) == 0 ||
                line.rfind("[Error]", 0) == 0)
                out += "  " + line + "\n";
            at = end + 1;
        }
        // How it ended.
        std::size_t tail = log.size();
        for (int lines = 0; lines < 15 && tail > 0; ++lines) tail = log.rfind('\n', tail - 1);
        out += "  ...\n" + log.substr(tail == std::string::npos ? 0 : tail, 3000) + "\n";
        // A sanitizer's report, whole.
        for (const char* mark :
             {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            const std::size_t found = log.find(mark);
            if (found == std::string::npos) continue;
            const std::size_t lineStart = log.rfind('\n', found);
            out += log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 20000);
        }
        return name + " ended with " + std::to_string(code) + ":\n" + out;
    }
};

class AppEndToEnd : public ::testing::Test {
  protected:
    // The servers, with the avatar catalogue and the streamed map; the apps' settings name the
    // front as their local development server and trust the test's CA.
    void StartServers(bool withRoomServer) {
        ca = MakeWebTestCa(dir.path());
        // The app's own version: no newer version to stop the start.
        WebServerUnderTest::Options web;
        web.version = "1.0.0";
        front = std::make_unique<WebFrontUnderTest>(dir.path(), ca, withRoomServer, web,
                                                    /*withVoiceServer=*/withRoomServer);
        AvatarSpec avatar;
        avatar.name = "焚き火の旅人";
        WriteBytes(front->web().content() / "avatars" / "Avatar_Sample01.vrm", BuildAvatar(avatar));
        ASSERT_EQ(std::system((WebBinary("hollowfen-make-map").string() + " --content " +
                               front->web().content().string() + " >/dev/null")
                                  .c_str()),
                  0);
        settings = dir.path() / "app-settings.json";
        WebWriteFile(settings, "{\"ca_bundle\": \"" + ca.caCert.string() +
                                   "\", \"default_server_url\": \"" + front->BaseUrl() +
                                   "\", \"local_server_url\": \"" + front->BaseUrl() +
                                   "\", \"voice_server\": \"" + front->BaseUrl() +
                                   "\", \"voice_domain\": \"voice.localhost\", "
                                   "\"voice_issuer\": \"hollowfen-test\"}");
    }

    App Start(const std::string& name, const fs::path& script,
              const std::vector<std::string>& environment = {}) {
        fs::path data = dir.path() / ("app-" + name);
        fs::create_directories(data);
        App app;
        app.name = name;
        std::vector<std::string> argv = {"/usr/bin/env", "HOLLOWFEN_SETTINGS=" + settings.string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(),
                    {WebBinary("hollowfen").string(), "--data-dir", data.string(), "--script",
                     script.string(), "--audio-out", (data / "heard.wav").string()});
        app.process = std::make_unique<WebChildProcess>(argv, dir.path() / ("app-" + name));
        return app;
    }
    App StartScript(const std::string& name, const std::string& text,
                    const std::vector<std::string>& environment = {}) {
        fs::path script = dir.path() / (name + ".txt");
        WebWriteFile(script, text);
        return Start(name, script, environment);
    }
    // Waits for every app to end by itself (each quits from its top screen).
    static void Finish(std::vector<App*> apps) {
        const auto end = std::chrono::steady_clock::now() + kAppLimit;
        for (App* app : apps) {
            while (app->process->Running() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            app->code = app->process->Stop();
            app->log = app->process->Stderr();
        }
    }

    WebTempDir dir;
    WebTestCa ca;
    std::unique_ptr<WebFrontUnderTest> front;
    fs::path settings;
};

// From the top screen (the local server, without signing in) through the main screen (Ann,
// room "Free") to the room.
const char* kToTheRoom = R"(
wait enabled StartButton 120
choose Server 3
tap StartButton
wait screen MainUI 300
wait enabled StartButton 60
type NameField Ann
type RoomField Free
tap StartButton
)";

// The top screen's start (the main screen's validation on the way), the room, a walk, a chat
// line and a chat command, the microphone, the sky, the menu's exit and the top screen's quit.
const char* kWholeVisit = R"(
wait enabled StartButton 120
choose Server 3
tap StartButton
wait screen MainUI 300
wait enabled StartButton 60
type NameField ""
type RoomField ""
tap StartButton
wait text "名前を入力してください。" 30
wait text "位相名を指定してください。" 5
tap OK
type NameField Ann
type RoomField Free
tap StartButton
wait screen PlayUI 180
wait log "vivox joined." 120
wait enabled MicButton 60
tap ViewButton
sleep 1
tap ViewButton
look -1.5 0 -1
ground -1.5 0 -1
sleep 2
type MessageField "  ひとりです  "
wait text "ひとりです" 60
type MessageField "cmd> set flamesize 0.7"
wait log "fire size : 0.5" 30
tap MicButton
wait log "3D" 10
tap CfgButton
wait screen MenuUI 10
choose SkyStateSelect 茜
wait log "★OnSkyState: Dusk" 30
tap CloseButton
show
tap CfgButton
wait screen MenuUI 10
tap ExitButton
wait screen TopUI 60
show
wait enabled QuitButton 60
tap QuitButton
)";

TEST_F(AppEndToEnd, TheWholeVisitIntoARoomAndBackThroughTheScreens) {
    StartServers(/*withRoomServer=*/true);
    App ann = StartScript("Ann", kWholeVisit);
    Finish({&ann});
    ASSERT_EQ(ann.code, 0) << ann.Story();
    EXPECT_TRUE(ann.Logged("LocationClient Start: サーバーへの接続とルーム参加が完了しました"))
        << ann.Story();
    // The chat line went out trimmed (Enter) and came back from the room.
    EXPECT_TRUE(ann.Logged("\"ひとりです\"")) << ann.Story();
    EXPECT_TRUE(ann.Logged("LocationClient: サーバーから切断しました")) << ann.Story();
    EXPECT_TRUE(ann.Logged("vivox leaved.")) << ann.Story();
}

TEST_F(AppEndToEnd, ALineSignInGoesThroughTheBrowserAndComesBackAsADeepLink) {
    StartServers(/*withRoomServer=*/true);
    // The test's browser, which the app's desktop services start as xdg-open: it visits the
    // sign-in page (which completes the sign-in) and hands the page's link back to the app as a
    // second invocation would.
    const fs::path browser = dir.path() / "browser";
    fs::create_directories(browser);
    WebWriteFile(
        browser / "xdg-open",
        "#!/bin/sh\n"
        "page=$(curl -s --cacert \"$HOLLOWFEN_TEST_CA\" \"$1\") || exit 1\n"
        "link=$(printf '%s' \"$page\" | grep -o 'hollowfen://auth/callback?token=[^\"<]*'"
        " | head -n 1)\n"
        "[ -n \"$link\" ] && exec \"$HOLLOWFEN_TEST_APP\" --data-dir \"$HOLLOWFEN_DATA_DIR\""
        " --deep-link \"$link\"\n");
    fs::permissions(browser / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    App ann = StartScript("Ann", R"(
wait enabled LineLoginButton 120
choose Server 3
tap LineLoginButton
wait screen MainUI 300
show
wait enabled ExitButton 60
tap ExitButton
wait screen TopUI 60
wait enabled QuitButton 60
tap QuitButton
)",
                          {"PATH=" + browser.string() + ":" + (path ? path : "/usr/bin:/bin"),
                           "HOLLOWFEN_TEST_CA=" + ca.caCert.string(),
                           "HOLLOWFEN_TEST_APP=" + WebBinary("hollowfen").string()});
    Finish({&ann});
    ASSERT_EQ(ann.code, 0) << ann.Story();
    EXPECT_TRUE(ann.Logged("認証成功")) << ann.Story();
    // The page's link came back through the deep-link socket; its token never reached the log.
    EXPECT_TRUE(ann.Logged("Deep link activated: hollowfen://auth/callback\n")) << ann.Story();
    EXPECT_FALSE(ann.Logged("callback?token=")) << ann.Story();
    // The main screen's exit signed the user out.
    EXPECT_TRUE(ann.Logged("ログアウト成功")) << ann.Story();
}

TEST_F(AppEndToEnd, AQuitByASignalInARoomLeavesTheRoomWithinItsBound) {
    StartServers(/*withRoomServer=*/true);
    App ann = StartScript("Ann", std::string(kToTheRoom) + R"(
wait screen PlayUI 180
wait log "vivox joined." 120
sleep 600
)");
    const auto end = std::chrono::steady_clock::now() + kAppLimit;
    while (ann.process->Stderr().find("console: sleep 600") == std::string::npos &&
           ann.process->Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ann.process->Running()) << ann.process->Stderr();
    const auto asked = std::chrono::steady_clock::now();
    ann.code = ann.process->Stop(std::chrono::seconds(30));
    ann.log = ann.process->Stderr();
    EXPECT_EQ(ann.code, 143) << ann.Story();
    // Within the quit's bound (10 s), with room to spare for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(25));
    EXPECT_TRUE(ann.Logged("LocationClient: サーバーから切断しました")) << ann.Story();
    EXPECT_TRUE(ann.Logged("vivox leaved.")) << ann.Story();
    // The teardown ended by itself, not by the backstop.
    EXPECT_FALSE(ann.Logged("the teardown took too long")) << ann.Story();
}

TEST_F(AppEndToEnd, TwoAppsInOneRoomSeeEachOthersChatAndActions) {
    StartServers(/*withRoomServer=*/true);
    // The demo's own visits: each app waits for the other's chat line on its play screen.
    const fs::path visits = fs::path(HOLLOWFEN_SOURCE_DIR) / "scripts" / "demo-visits";
    App ann = Start("Ann", visits / "ann.txt");
    App bob = Start("Bob", visits / "bob.txt");
    Finish({&ann, &bob});
    ASSERT_EQ(ann.code, 0) << ann.Story();
    ASSERT_EQ(bob.code, 0) << bob.Story();
    // What each saw of the other's doings, all before the other's hello that each waited for:
    // the other's avatar, its log carried and fed to the fire, and its sky.
    EXPECT_TRUE(ann.LoggedLine("プレイヤー参加 : [", "] Bob")) << ann.Story();
    EXPECT_TRUE(bob.LoggedLine("プレイヤー参加 : [", "] Ann")) << bob.Story();
    EXPECT_TRUE(ann.Logged("★★★: Firewood_2 : Pickup")) << ann.Story();
    EXPECT_TRUE(ann.Logged("★★★: Firewood_2 : Stoke")) << ann.Story();
    EXPECT_TRUE(bob.Logged("★★★: Firewood_1 : Pickup")) << bob.Story();
    EXPECT_TRUE(bob.Logged("★★★: Firewood_1 : Stoke")) << bob.Story();
    EXPECT_TRUE(ann.Logged("★OnSkyState: Cloudy")) << ann.Story();
    EXPECT_TRUE(bob.Logged("★OnSkyState: Dusk")) << bob.Story();
    // Each wrote what it heard: the sky's ambient loop, for as long as it ran.
    for (const App* app : {&ann, &bob}) {
        auto heard =
            engine::LoadAudioClip((dir.path() / ("app-" + app->name) / "heard.wav").string());
        EXPECT_GT(heard->length(), 5.0) << app->name;
        double sum = 0.0;
        for (float v : heard->samples) sum += double(v) * v;
        EXPECT_GT(sum, 0.0) << app->name;
    }
}

TEST_F(AppEndToEnd, ARoomServerThatIsDownLeavesTheUserOnTheMainScreen) {
    StartServers(/*withRoomServer=*/false);
    App ann = StartScript("Ann", std::string(kToTheRoom) + R"(
wait text "位相に接続できませんでした。" 120
show
tap OK
wait screen MainUI 10
wait enabled ExitButton 30
tap ExitButton
wait screen TopUI 30
wait enabled QuitButton 60
tap QuitButton
)");
    Finish({&ann});
    ASSERT_EQ(ann.code, 0) << ann.Story();
    EXPECT_FALSE(ann.Logged("LocationClient Start: サーバーへの接続とルーム参加が完了しました"));
}

}  // namespace
