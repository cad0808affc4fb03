/*
 * Runs drawer callbacks and checks the list of commands that the overlay records from them, first
 * by calling Draw directly, then through the engine's frame loop. Drawers run in the order they
 * were added, each starting from default colour and font size, and every Draw builds the list
 * anew.
 */
#include "engine/ui/Overlay.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"

using namespace engine;

namespace {

using Kind = OverlayCommand::Kind;

TEST(Overlay, EachDrawRecordsWhatTheDrawersDrawInOrder) {
    Overlay overlay;
    std::string text = "[Error] first\n[Log] second\n";
    // The returned id is kept because RemoveDrawer needs it at the end of the test.
    int logView = overlay.AddDrawer([&](Overlay& o) {
        o.Box({10, 10, 1024, 2048}, "");
        o.BeginArea({10, 10, 1024, 2048});
        o.labelFontSize = 12;
        o.color = glm::vec4(1, 1, 1, 1);
        o.Label(text);
        o.Label("under it");
        o.EndArea();
    });
    LogCapture log;
    // The failing drawer logs an error on purpose; the capture still sees it while stderr stays
    // quiet.
    Log::SetStderrEnabled(false);
    overlay.AddDrawer([](Overlay& o) {
        o.BeginArea({0, 0, 50, 50});  // left open, then fails: closed for it, logged
        o.color = glm::vec4(1, 0, 0, 1);
        throw std::runtime_error("broken drawer");
    });
    overlay.AddDrawer([](Overlay& o) { o.Label("plain"); });  // default colour and size again

    const auto& list = overlay.Draw();
    Log::SetStderrEnabled(true);
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "broken drawer"));
    // Font size is recorded as it stands at each command: the first Box comes before it is set and
    // has 0, the EndArea after the labels has 12. The first label is 3 × 12 = 36 high, so the next
    // one starts at 10 + 36 = 46.
    struct Expected {
        Kind kind;
        Rect rect;
        std::string text;
        int fontSize;
    };
    // Lines of 12 pixels: the three lines of the log (the last one empty), then one more.
    const std::vector<Expected> expected = {
        {Kind::Box, {10, 10, 1024, 2048}, "", 0},
        {Kind::BeginArea, {10, 10, 1024, 2048}, "", 0},
        {Kind::Label, {10, 10, 1024, 36}, text, 12},
        {Kind::Label, {10, 46, 1024, 12}, "under it", 12},
        {Kind::EndArea, {10, 10, 1024, 2048}, "", 12},
        {Kind::BeginArea, {0, 0, 50, 50}, "", 0},
        {Kind::EndArea, {0, 0, 50, 50}, "", 0},
        {Kind::Label, {0, 0, 1920, 12}, "plain", 0},
    };
    // The assertion stops the test here on a mismatch, since the lines below index both lists.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].kind, expected[i].kind) << i;
        EXPECT_EQ(list[i].rect, expected[i].rect) << i;
        EXPECT_EQ(list[i].text, expected[i].text) << i;
        EXPECT_EQ(list[i].fontSize, expected[i].fontSize) << i;
    }
    EXPECT_EQ(list[2].color, glm::vec4(1, 1, 1, 1));
    EXPECT_EQ(list[7].color, glm::vec4(1, 1, 1, 1));

    // Nothing is kept: a removed drawer draws nothing next time.
    overlay.RemoveDrawer(logView);
    Log::SetStderrEnabled(false);
    // What remains is the failing drawer's BeginArea and its added EndArea, plus the plain label.
    EXPECT_EQ(overlay.Draw().size(), 3u);
    Log::SetStderrEnabled(true);
    EXPECT_THROW(overlay.EndArea(), std::logic_error);
}

}  // namespace

namespace {

TEST(Overlay, TheEnginesOverlayIsDrawnEveryFrame) {
    EngineContext::Current().Reset();
    FrameLoop loop;
    int frames = 0;
    Overlay::Main().AddDrawer([&](Overlay& o) {
        ++frames;
        o.Box({0, 0, 10, 10}, std::to_string(frames));
    });
    loop.RunFrames(3, 0.1f);
    EXPECT_EQ(frames, 3);
    ASSERT_EQ(Overlay::Main().commands().size(), 1u);
    EXPECT_EQ(Overlay::Main().commands()[0].text, "3");
    // The drawer holds a reference to the local frames, so it must be gone before this test
    // returns.
    EngineContext::Current().Reset();  // a fresh overlay without drawers
    loop.RunFrame(0.1f);
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(Overlay::Main().commands().empty());
}

}  // namespace
