// The headless client's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless/HeadlessOptions.h"

namespace {

using namespace hollowfen::headless;
using Args = std::vector<std::string>;

TEST(HeadlessOptions, ReadsEveryOptionAndKeepsDefaultsOtherwise) {
    // An empty argument list leaves the defaults untouched. The sky is optional, so "not given"
    // stays distinct from any chosen state.
    HeadlessOptions defaults = ParseOptions({});
    EXPECT_EQ(defaults.server, "local");
    EXPECT_EQ(defaults.room, "Free");
    EXPECT_EQ(defaults.seat, 1);
    EXPECT_FALSE(defaults.sky.has_value());
    EXPECT_EQ(defaults.waitForPeer, 0.0);

    // Covers non-ASCII text, a fractional wait and a linger of 0, the lowest value accepted; the
    // next test refuses -1.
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
    // This option takes no value and is reported as a flag, not by an exception.
    EXPECT_TRUE(ParseOptions({"--help"}).help);
}

TEST(HeadlessOptions, RefusesWhatCannotRunWithAMessageNamingIt) {
    struct Case {
        Args args;
        std::string says;
    };
    // "1x" starts with a valid number, so the whole text has to be checked. "nan" compares false
    // with every bound, so a plain test for less than zero would let it through. An empty room
    // value is refused by option name, while a missing one gets "needs a value".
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
            // Returning normally is the failure here. An exception of another type is not caught
            // below and also fails the test.
            ParseOptions(c.args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // Only a fragment is searched for, so the rest of the message can be reworded freely.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
