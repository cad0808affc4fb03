// The app as a process: its exit codes, a quit by signal within its bound, and a deep link handed
// to it by a second invocation.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "web_process.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace hollowfen::test;

// Generous: a sanitizer build on a busy machine starts slowly.
constexpr auto kStartLimit = std::chrono::seconds(120);

// Every app a test launches through Start shares one data directory and one settings file inside a
// temporary directory. That sharing lets a second invocation with the same --data-dir meet the
// running app. The order of the fields matters: `data` and `settings` are built from dir.path(),
// so `dir` has to stay declared before them.
class AppProcess : public ::testing::Test {
  protected:
    // Launches through env, which sets HOLLOWFEN_SETTINGS for the child alone and then replaces
    // itself with the app, so the child's pid is the app's own and signals reach it. Keep `name`
    // distinct within a test, since it names the script file and the child's path.
    std::unique_ptr<WebChildProcess> Start(const std::string& name, const std::string& script,
                                           std::vector<std::string> extra = {}) {
        const fs::path file = dir.path() / (name + ".script");
        WebWriteFile(file, script);
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "HOLLOWFEN_SETTINGS=" + settings.string(),
                                         WebBinary("hollowfen").string(),
                                         "--data-dir",
                                         data.string(),
                                         "--script",
                                         file.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<WebChildProcess>(argv, dir.path() / name);
    }
    // Waits until the app's log holds `text`.
    static bool WaitForLog(WebChildProcess& app, const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (std::chrono::steady_clock::now() < end) {
            if (app.Stderr().find(text) != std::string::npos) return true;
            // The app can write the text and exit between the search above and this check, so the
            // log is searched once more after the process is seen to have ended.
            if (!app.Running()) return app.Stderr().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits for the process to end by itself; its exit status, -1 when it did not.
    static int Ended(WebChildProcess& process, std::chrono::seconds limit = kStartLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (process.Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // -1 cannot be mistaken for a real result, as exit statuses are not negative. The process
        // is left running here.
        if (process.Running()) return -1;
        // Reached only once the process has ended, so Stop just hands back its status here.
        return process.Stop();
    }

    WebTempDir dir;
    fs::path data = dir.path() / "data";
    fs::path settings = [this] {
        WebWriteFile(dir.path() / "settings.json", "{}");
        return dir.path() / "settings.json";
    }();
};

TEST_F(AppProcess, ExitCodesSayHowTheCommandsEnded) {
    struct Case {
        std::string script;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"show\nquit\n", 0, "console: quit"},
        {"show\njump\n", 2, "line 2: unknown command \"jump\""},
        {"tap Nowhere\n", 3, "console: line 1: no displayed element \"Nowhere\""},
        {"wait screen Nowhere 0.5\n", 4, "the screen \"Nowhere\" did not show within 0.5 s"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.script);
        auto app = Start("codes" + std::to_string(i), c.script);
        EXPECT_EQ(Ended(*app), c.code) << app->Stderr();
        EXPECT_NE(app->Stderr().find(c.says), std::string::npos) << app->Stderr();
    }
    // Built by hand because Start would create the script file. An unreadable script ends with 2,
    // the same code as a script with a bad line.
    WebChildProcess missing(
        {WebBinary("hollowfen").string(), "--script", (dir.path() / "none.script").string()},
        dir.path() / "missing");
    EXPECT_EQ(Ended(missing), 2);
    EXPECT_NE(missing.Stderr().find("cannot read the script file"), std::string::npos);
}

TEST_F(AppProcess, ASignalQuitsWithinItsBoundAndADeepLinkReachesTheRunningApp) {
    auto app = Start("app", "sleep 600\n");
    // Seeing the sleep line shows that the app is up and its script running, so the socket can be
    // looked for. The 600 s outlast every limit below, so the script cannot end the app first.
    ASSERT_TRUE(WaitForLog(*app, "console: sleep 600")) << app->Stderr();
    ASSERT_TRUE(fs::exists(data / "deeplink.sock"));

    // A second invocation hands the running app a deep link; only hollowfen:// addresses go.
    WebChildProcess link({WebBinary("hollowfen").string(), "--data-dir", data.string(),
                          "--deep-link", "hollowfen://auth/callback?token=s3cret-token"},
                         dir.path() / "link");
    EXPECT_EQ(Ended(link), 0) << link.Stderr();
    WebChildProcess bad({WebBinary("hollowfen").string(), "--data-dir", data.string(),
                         "--deep-link", "https://example.test/?token=x"},
                        dir.path() / "bad");
    EXPECT_EQ(Ended(bad), 2);
    WebChildProcess nobody({WebBinary("hollowfen").string(), "--data-dir",
                            (dir.path() / "elsewhere").string(), "--deep-link", "hollowfen://x"},
                           dir.path() / "nobody");
    // No app runs on the "elsewhere" directory, so a well-formed link finds no taker and the code
    // is 5, not the 2 of a refused address.
    EXPECT_EQ(Ended(nobody), 5);
    EXPECT_NE(nobody.Stderr().find("the deep link was not taken"), std::string::npos);

    // SIGTERM quits through the teardown, well within the bound.
    const auto asked = std::chrono::steady_clock::now();
    // 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(app->Stop(std::chrono::seconds(30)), 128 + SIGTERM) << app->Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_NE(app->Stderr().find("quit: signal 15"), std::string::npos) << app->Stderr();
    // The top screen took it; the token never reaches the log; the socket goes with the app.
    EXPECT_NE(app->Stderr().find("Deep link activated: hollowfen://auth/callback\n"),
              std::string::npos)
        << app->Stderr();
    EXPECT_EQ(app->Stderr().find("s3cret-token"), std::string::npos) << app->Stderr();
    // Checked after the process has ended, since the teardown is what removes the socket. The next
    // start uses the same data directory.
    EXPECT_FALSE(fs::exists(data / "deeplink.sock"));

    // SIGINT likewise.
    auto again = Start("again", "sleep 600\n");
    ASSERT_TRUE(WaitForLog(*again, "console: sleep 600")) << again->Stderr();
    ::kill(again->pid(), SIGINT);
    // 128 + 2 = 130. The signal was sent by hand, so Ended only waits and reads the status.
    EXPECT_EQ(Ended(*again, std::chrono::seconds(30)), 128 + SIGINT) << again->Stderr();
}

}  // namespace
