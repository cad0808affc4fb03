// The app on a bad network, through its screens: the room server and web server behind the
// front, a TCP proxy between the app and the front, and the app driven by a console script from
// the top screen into a room. A room lost mid-visit is told in a message box and the user lands
// back on the top screen; a quit while the link stalls ends the process within its bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "avatar_builder.h"
#include "tcp_proxy.h"
#include "web_process.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace hollowfen::test;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(180);
constexpr const char* kJoined = "LocationClient Start: サーバーへの接続とルーム参加が完了しました";
constexpr const char* kLost = "LocationClient: サーバーとの接続が切れました: ";

// Into the room "Free" as Ann, from the top screen.
constexpr const char* kEnter = R"(wait screen TopUI 120
wait enabled StartButton 60
tap StartButton
wait screen MainUI 180
wait enabled StartButton 60
choose AvatarList 1
fill NameField Ann
fill RoomField Free
tap StartButton
wait screen PlayUI 120
wait log "サーバーへの接続とルーム参加が完了しました" 120
)";

class AppNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        ca = MakeWebTestCa(dir.path());
        WebServerUnderTest::Options web;
        web.version = "1.0.0";  // not newer than the app's: no update prompt
        front = std::make_unique<WebFrontUnderTest>(dir.path(), ca, /*withRoomServer=*/true, web);
        WriteBytes(front->web().content() / "avatars" / "Avatar_Sample01.vrm", BuildAvatar());
        ASSERT_EQ(std::system((WebBinary("hollowfen-make-map").string() + " --content " +
                               front->web().content().string() + " >/dev/null")
                                  .c_str()),
                  0);
        proxy = std::make_unique<TcpProxy>("127.0.0.1", front->port());
        // The room connection's bounds shortened, so that the test sees them within seconds.
        WebWriteFile(settings, R"({"ca_bundle": ")" + ca.caCert.string() + R"(",
            "hub_keepalive_ms": "1000", "hub_keepalive_timeout_ms": "1000",
            "hub_leave_timeout_ms": "1500", "hub_close_timeout_ms": "1000"})");
    }

    std::unique_ptr<WebChildProcess> Start(const std::string& name, const std::string& script) {
        const fs::path file = dir.path() / (name + ".script");
        WebWriteFile(file, script);
        return std::make_unique<WebChildProcess>(
            std::vector<std::string>{"/usr/bin/env", "HOLLOWFEN_SETTINGS=" + settings.string(),
                                     WebBinary("hollowfen").string(), "--data-dir",
                                     (dir.path() / ("data-" + name)).string(), "--server",
                                     proxy->Url(), "--script", file.string()},
            dir.path() / name);
    }
    static bool WaitForLog(WebChildProcess& app, const std::string& text) {
        const auto end = Clock::now() + kLimit;
        while (Clock::now() < end) {
            if (app.Stderr().find(text) != std::string::npos) return true;
            if (!app.Running()) return app.Stderr().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static int Ended(WebChildProcess& process, std::chrono::seconds limit = kLimit) {
        const auto end = Clock::now() + limit;
        while (process.Running() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (process.Running()) return -1;
        return process.Stop();
    }
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    WebTempDir dir;
    WebTestCa ca;
    std::unique_ptr<WebFrontUnderTest> front;
    std::unique_ptr<TcpProxy> proxy;
    fs::path settings = dir.path() / "settings.json";
};

// The room server killed, or the link stalled for good, mid-visit: the play screen tells the user
// and its OK takes them back to the top screen; the loss is one error line.
TEST_F(AppNetwork, ALostRoomIsToldAndTheUserIsTakenOut) {
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "room server killed" : "link stalled");
        const std::string name = kill ? "killed" : "stalled";
        auto app = Start(name, std::string(kEnter) + R"(wait text 通信エラー 60
wait enabled Button1 10
tap OK
wait screen TopUI 30
quit
)");
        ASSERT_TRUE(WaitForLog(*app, kJoined)) << app->Stderr();
        const auto broken = Clock::now();
        if (kill)
            ::kill(front->roomServer()->pid(), SIGKILL);
        else
            proxy->Stall();
        EXPECT_EQ(Ended(*app), 0) << app->Stderr();
        const std::string log = app->Stderr();
        EXPECT_EQ(Count(log, std::string("[Error] ") + kLost), 1u) << log;
        EXPECT_EQ(Count(log, "サーバーからの切断に失敗しました"), 0u) << log;
        std::printf("%s: told and back on the top screen after %.1f s\n", name.c_str(),
                    std::chrono::duration<double>(Clock::now() - broken).count());
        if (!kill) break;
        // A fresh room server for the next case.
        proxy->Resume();
        front.reset();
        proxy.reset();
        SetUp();
    }
}

// A quit (SIGTERM) while the link has stalled for good: the teardown's leave ends at its
// deadline and the process ends within the app's bound.
TEST_F(AppNetwork, AQuitDuringAStallEndsTheApp) {
    auto app = Start("quit", std::string(kEnter) + "sleep 600\n");
    ASSERT_TRUE(WaitForLog(*app, kJoined)) << app->Stderr();
    proxy->Stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto asked = Clock::now();
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(Ended(*app, std::chrono::seconds(30)), 128 + SIGTERM) << app->Stderr();
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    std::printf("a quit during a stall ended the app after %.1f s\n", took);
    EXPECT_LT(took, 12.0) << app->Stderr();
}

}  // namespace
