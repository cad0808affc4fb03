// The headless client's command line, its choice of server from the settings, and its console
// log's holding back of lines that come every frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/headless/ConsoleLog.h"
#include "app/headless/HeadlessOptions.h"
#include "engine/Settings.h"

namespace {

using namespace hollowfen::headless;
using Args = std::vector<std::string>;

TEST(HeadlessOptions, ReadsEveryOptionAndKeepsDefaultsOtherwise) {
    HeadlessOptions defaults = ParseOptions({});
    EXPECT_EQ(defaults.server, "local");
    EXPECT_EQ(defaults.room, "Free");
    EXPECT_EQ(defaults.seat, 1);
    EXPECT_FALSE(defaults.sky.has_value());
    EXPECT_EQ(defaults.waitForPeer, 0.0);

    HeadlessOptions o = ParseOptions({"--server",        "https://example.test:7114/",
                                      "--room",          "Camp",
                                      "--name",          "アン",
                                      "--avatar",        "Avatar_Sample02",
                                      "--seat",          "2",
                                      "--sky",           "night",
                                      "--chat",          "やあ",
                                      "--wait-for-peer", "12.5",
                                      "--linger",        "0",
                                      "--fps",           "30"});
    EXPECT_EQ(o.server, "https://example.test:7114/");
    EXPECT_EQ(o.room, "Camp");
    EXPECT_EQ(o.name, "アン");
    EXPECT_EQ(o.avatar, "Avatar_Sample02");
    EXPECT_EQ(o.seat, 2);
    EXPECT_EQ(o.sky, TarnSystem::SkyState::Night);
    EXPECT_EQ(o.chat, std::optional<std::string>("やあ"));
    EXPECT_EQ(o.waitForPeer, 12.5);
    EXPECT_EQ(o.linger, 0.0);
    EXPECT_EQ(o.fps, 30.0f);
    EXPECT_TRUE(ParseOptions({"--help"}).help);
}

TEST(HeadlessOptions, RefusesWhatCannotRunWithAMessageNamingIt) {
    struct Case {
        Args args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--seat", "3"}, "--seat"},
        {{"--seat", "1x"}, "--seat"},
        {{"--linger", "-1"}, "--linger"},
        {{"--linger", "nan"}, "--linger"},
        {{"--wait-for-peer", ""}, "--wait-for-peer"},
        {{"--fps", "0"}, "--fps"},
        {{"--sky", "evening"}, "--sky"},
        {{"--room", ""}, "--room"},
        {{"--name", ""}, "--name"},
        {{"--room"}, "needs a value"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"stray"}, "unexpected argument"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        try {
            ParseOptions(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(HeadlessOptions, ServerNamesComeFromTheSettingsList) {
    engine::Settings settings;
    settings.SetValue(engine::Settings::kDefaultServerUrl, "https://default.test/");
    settings.SetValue(engine::Settings::kLocalServerUrl, "https://localhost:7114");
    settings.SetValue(engine::Settings::kLanServerUrl, "");
    engine::Settings::Set(settings);
    EXPECT_EQ(ResolveServer("default"), "https://default.test/");
    EXPECT_EQ(ResolveServer("local"), "https://localhost:7114");
    EXPECT_EQ(ResolveServer("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
    EXPECT_THROW(ResolveServer("lan"), UsageError);  // no such entry in these settings
    EXPECT_THROW(ResolveServer("localhost:7114"), UsageError);
    EXPECT_THROW(ResolveServer("file:///etc/passwd"), UsageError);
    engine::Settings::Set(engine::Settings());
}

TEST(ConsoleLog, HoldsBackRepeatsForAWhileAndCountsThem) {
    using namespace std::chrono;
    ConsoleLog log(seconds(5));
    const auto t0 = steady_clock::now();
    const auto info = engine::LogLevel::Info;
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0), "[Log] fire size : 0.3\n");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(1)), "");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(2)), "");
    // Another level is another line.
    EXPECT_EQ(log.Line(engine::LogLevel::Warning, "fire size : 0.3", t0 + seconds(2)),
              "[Warning] fire size : 0.3\n");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(6)),
              "[Log] fire size : 0.3 (2 more since its last line)\n");
    EXPECT_EQ(log.Line(info, "fire size : 0.3", t0 + seconds(12)), "[Log] fire size : 0.3\n");
    // The script's and the observer's lines always print.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.Line(info, "observe: p-1 light warm", t0), "[Log] observe: p-1 light warm\n");
        EXPECT_EQ(log.Line(info, "script: leaving", t0), "[Log] script: leaving\n");
    }
    // Many different lines do not make it forget one that is being held back.
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(20)), "[Log] tick\n");
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(21)), "");
    for (int i = 0; i < 2000; ++i) log.Line(info, "line " + std::to_string(i), t0 + seconds(30));
    EXPECT_EQ(log.Line(info, "tick", t0 + seconds(31)),
              "[Log] tick (1 more since its last line)\n");
}

}  // namespace
