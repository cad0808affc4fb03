// The soft-keyboard padding and the on-screen log view.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/Camera.h"
#include "engine/DeviceServices.h"
#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/ui/Overlay.h"
#include "engine/ui/Panel.h"
#include "ui/AndroidInsetsKeyboardResizer.h"
#include "ui/DebugView.h"

namespace {

using engine::LogLevel;
using TarnSystem::AndroidInsetsKeyboardResizer;
using TarnSystem::DebugView;

// Drives the two components with a frame loop, a fake device and a captured log, and checks their
// static helpers separately with tables. A test changes the fake's inset or writes log lines, runs
// frames, then reads the padding, the layout, the collected text or the overlay commands. The
// engine context, device services and screen size are reached through static calls and so outlive
// a test; SetUp installs a fresh state and TearDown puts defaults back. The log view tests build
// on the same fixture and add a helper that creates the view.
class KeyboardLogViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::EngineContext::Current().Reset();
        engine::DeviceServices::Set(devices_);
    }
    void TearDown() override {
        engine::EngineContext::Current().Reset();
        engine::DeviceServices::Set(nullptr);
        // The resizer test switches to 1080 x 2400; later tests start from this size again.
        engine::Screen::SetResolution(1920, 1080);
    }

    std::shared_ptr<engine::FakeDeviceServices> devices_ =
        std::make_shared<engine::FakeDeviceServices>("/nonexistent");
    engine::FrameLoop loop_;
    engine::LogCapture log_;
};

TEST(KeyboardPaddingTest, PixelsBecomePanelUnits) {
    struct Case {
        float keyboard, rootHeight, screen, padding;
    };
    // The padding is keyboard * rootHeight / screen: 900 * 1200 / 2400 = 450, and 900 when root
    // and screen are equally high. A keyboard, root or screen height of zero, or a negative
    // keyboard or screen height, gives 0, so a screen of 0 never ends in a division.
    const Case cases[] = {
        {900, 1200, 2400, 450}, {900, 2400, 2400, 900}, {0, 1200, 2400, 0}, {-3, 1200, 2400, 0},
        {900, 1200, 0, 0},      {900, 1200, -1, 0},     {900, 0, 2400, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AndroidInsetsKeyboardResizer::BottomPadding(c.keyboard, c.rootHeight, c.screen),
                  c.padding)
            << c.keyboard << " " << c.rootHeight << " " << c.screen;
}

TEST_F(KeyboardLogViewTest, ResizerPadsTheRootByTheKeyboardFrameByFrame) {
    engine::Screen::SetResolution(1080, 2400);
    auto panel = std::make_shared<engine::Panel>();
    panel->SetScale(2.0f);  // the root is laid out 540 x 1200
    engine::GameObject* screen = engine::GameObject::Create("MainUI");
    engine::UIDocument* document = nullptr;
    engine::Scene::Active().Build([&] {
        document = screen->AddComponent<engine::UIDocument>();
        document->panelSettings = panel;
        screen->AddComponent<AndroidInsetsKeyboardResizer>();
    });
    auto content = std::make_shared<engine::VisualElement>("Content");
    // Growing to fill the root makes the content's height show the space left over: 1200 - 450 =
    // 750 with the keyboard up.
    content->style.flexGrow = 1.0f;
    document->rootVisualElement()->Add(content);
    auto padding = [&] { return document->rootVisualElement()->style.paddingBottom.value().value; };
    loop_.RunFrames(2, 0.02f);
    // All paddings below are worked out from this height, so the test stops here if the layout
    // differs.
    ASSERT_EQ(document->rootVisualElement()->layout().height, 1200.0f);

    struct Step {
        std::optional<int> inset;
        const char* error;  // the query throws with this message
        float padding;
    };
    // The order matters: missing insets and a throwing query each follow a padding of 450, so the
    // expected 0 proves that the old padding is taken back and not merely left. The last step
    // shows recovery after a failure: 1200 * 1200 / 2400 = 600.
    const Step steps[] = {
        {0, nullptr, 0.0f},     {900, nullptr, 450.0f},     {std::nullopt, nullptr, 0.0f},
        {900, nullptr, 450.0f}, {900, "no activity", 0.0f}, {1200, nullptr, 600.0f},
    };
    for (const Step& s : steps) {
        devices_->keyboardInset = s.inset;
        // A null error clears the message of the step before, so that its failure does not carry
        // on.
        devices_->keyboardInsetError = s.error ? std::optional<std::string>(s.error) : std::nullopt;
        log_.Clear();
        // Three frames per step, which is where the count of 3 errors below comes from.
        loop_.RunFrames(3, 0.02f);
        EXPECT_EQ(padding(), s.padding) << (s.inset ? *s.inset : -1);
        EXPECT_EQ(content->layout().height, 1200.0f - s.padding);  // the fields move up
        // A failing query is logged on every frame; no insets is no failure.
        EXPECT_EQ(log_.Count(LogLevel::Error, "WindowInsetsの取得に失敗: no activity"),
                  s.error ? 3u : 0u);
        // The total is compared too, so an entry with another text or level would also fail the
        // step.
        EXPECT_EQ(log_.Entries().size(), s.error ? 3u : 0u);
    }

    // The desktop plays a phone with its keyboard hidden.
    engine::DeviceServices::Set(std::make_shared<engine::DesktopDeviceServices>("1.0.0"));
    // The padding was 600 after the last step, so reaching 0 shows that the newly set services are
    // the ones asked.
    loop_.RunFrames(2, 0.02f);
    EXPECT_EQ(padding(), 0.0f);

    // Without a document there is nothing to pad, and nothing is asked.
    engine::DeviceServices::Set(devices_);
    // Any query would now throw and be logged, so an empty log proves that none was made. The main
    // screen is switched off below for the same reason: its own resizer must not ask either.
    devices_->keyboardInsetError = "never asked";
    engine::GameObject::Create("Bare")->AddComponent<AndroidInsetsKeyboardResizer>();
    document->SetEnabled(false);
    screen->SetActive(false);
    log_.Clear();
    loop_.RunFrames(2, 0.02f);
    EXPECT_TRUE(log_.Entries().empty());
}

TEST(LogTailTest, CutKeepsWholeCharacters) {
    const std::string emoji = "\xF0\x9F\x94\xA5";  // two UTF-16 units
    struct Case {
        std::string text;
        std::size_t max;
        std::string tail;
    };
    // Lengths are counted in UTF-16 units although the strings are UTF-8. "a", the emoji and "b"
    // make 1 + 2 + 1 = 4 units: a limit of 3 drops just the "a", while a limit of 2 would start
    // inside the pair, so one unit is returned instead of two. Stray bytes count as one unit each.
    const Case cases[] = {
        {"abcdef", 4, "cdef"},
        {"abc", 4, "abc"},
        {"", 4, ""},
        {"aあいう", 2, "いう"},       // three bytes, one unit each
        {"a" + emoji + "b", 2, "b"},  // the pair would be split: left out whole
        {"a" + emoji + "b", 3, emoji + "b"},
        {"x\xE3\x81", 2, "\xE3\x81"},  // a cut-off character: two stray bytes
        {"\x81\x82z", 2, "\x82z"},
        {"ab", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DebugView::Utf16Tail(c.text, c.max), c.tail) << c.text << " " << c.max;
}

class LogViewTest : public KeyboardLogViewTest {
  protected:
    // Runs one frame before handing the view back, so tests log their first line to a view that
    // has already been through a frame.
    DebugView* AddView() {
        auto* view = engine::GameObject::Create("TarnUIController")->AddComponent<DebugView>();
        loop_.RunFrame(0.02f);
        return view;
    }
};

TEST_F(LogViewTest, CollectsErrorsAndLinesWithTheirLevelButNoWarnings) {
    DebugView* view = AddView();
    EXPECT_EQ(view->logText(), "");
    engine::Log::Warning("careful");
    engine::Log::Error("msg");
    engine::Log::Info("接続しました");
    EXPECT_EQ(view->logText(), "[Error] msg\n[Log] 接続しました\n");
}

TEST_F(LogViewTest, KeepsTheLastTwoThousandUnitsWithoutSplittingACharacter) {
    DebugView* view = AddView();
    // 21 lines of 100 characters: "[Log] " (6), 93 characters, "\n".
    std::string longest;
    // Each line has its own letter, so a wrong cut shows which line was lost or kept.
    for (int i = 0; i < 21; ++i) {
        std::string body(93, static_cast<char>('a' + i));
        engine::Log::Info(body);
        longest += "[Log] " + body + "\n";
    }
    // 100 units over the limit of 2000, which is exactly the first line.
    ASSERT_EQ(longest.size(), 2100u);
    EXPECT_EQ(view->logText(), longest.substr(100));  // begins at a line start here

    // With characters of three bytes and of two units the cut falls inside a line.
    std::string fire;
    for (int i = 0; i < 700; ++i) fire += "\xF0\x9F\x94\xA5";  // 1400 units
    engine::Log::Info("火" + fire);
    const std::string text = view->logText();
    // The tail of a text that fits is the text itself, so this checks the limit in UTF-16 units,
    // where size() would count bytes.
    EXPECT_EQ(DebugView::Utf16Tail(text, 2000), text);
    // "[Log] 火" (7) + 1400 + "\n": 1408 units; 592 units of the lines before.
    EXPECT_EQ(text, longest.substr(2100 - 592) + "[Log] 火" + fire + "\n");
    // "[Log] " + 1398 + "x\n": 1406 units to drop, 599 before the pairs and 807 into them, so
    // one pair more goes and 1999 units stay.
    engine::Log::Info(fire.substr(4) + "x");
    std::string kept;
    // 807 units reach halfway into the 404th pair, so 404 of the 700 go and 296 stay: 592 units +
    // "\n" + the new line's 1406 = 1999.
    for (int i = 0; i < 296; ++i) kept += "\xF0\x9F\x94\xA5";
    EXPECT_EQ(view->logText(), kept + "\n[Log] " + fire.substr(4) + "x\n");
}

TEST_F(LogViewTest, ToggleKeepsTheTextAndResumes) {
    DebugView* view = AddView();
    engine::Log::Error("first");
    view->SetEnabled(false);
    // Lost for good: enabling the view again does not bring in lines logged while it was off.
    engine::Log::Error("while off");
    view->SetEnabled(true);
    engine::Log::Error("second");
    EXPECT_EQ(view->logText(), "[Error] first\n[Error] second\n");
}

TEST_F(LogViewTest, DrawsTheTextInABoxWhileEnabled) {
    DebugView* view = AddView();
    engine::Log::Error("msg");
    loop_.RunFrame(0.02f);
    using Kind = engine::OverlayCommand::Kind;
    const auto& commands = engine::Overlay::Main().commands();
    ASSERT_EQ(commands.size(), 4u);
    const engine::Rect rect{10.0f, 10.0f, 1024.0f, 2048.0f};
    EXPECT_EQ(commands[0].kind, Kind::Box);
    EXPECT_EQ(commands[0].rect, rect);
    EXPECT_EQ(commands[0].text, "");
    EXPECT_EQ(commands[1].kind, Kind::BeginArea);
    EXPECT_EQ(commands[1].rect, rect);
    EXPECT_EQ(commands[2].kind, Kind::Label);
    EXPECT_EQ(commands[2].text, "[Error] msg\n");
    EXPECT_EQ(commands[2].fontSize, 12);
    EXPECT_EQ(commands[2].color, glm::vec4(1.0f));
    // The label starts at the same corner as the area's own rectangle, not at 0, 0.
    EXPECT_EQ(commands[2].rect.x, 10.0f);
    EXPECT_EQ(commands[2].rect.y, 10.0f);
    EXPECT_EQ(commands[3].kind, Kind::EndArea);

    view->SetEnabled(false);
    // One frame with the view off is enough to empty the command list; the earlier drawing does
    // not linger.
    loop_.RunFrame(0.02f);
    EXPECT_TRUE(engine::Overlay::Main().commands().empty());
}

TEST_F(LogViewTest, LinesFromOtherThreadsArriveWhileTheViewComesAndGoes) {
    // The worker logs in a tight loop and would flood the test output.
    engine::Log::SetStderrEnabled(false);
    DebugView* view = AddView();
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread worker([&] {
        while (!stop) {
            engine::Log::Error("from worker");
            logged++;
        }
    });
    // Toggled and finally destroyed while the worker logs: a line that reaches a view that is
    // off or gone is dropped.
    while (logged < 200) std::this_thread::yield();
    // Even rounds switch the view off, odd ones on. The lines are plain ASCII, so size() in bytes
    // equals the count of units here.
    for (int i = 0; i < 50; ++i) {
        view->SetEnabled(i % 2 == 1);
        EXPECT_LE(view->logText().size(), 2000u);
    }
    view->SetEnabled(true);
    // The counter goes up after a line is logged, so waiting for 50 more guarantees lines that
    // began after the view was enabled.
    const int before = logged;
    while (logged < before + 50) std::this_thread::yield();
    EXPECT_NE(view->logText().find("[Error] from worker\n"), std::string::npos);
    engine::DestroyImmediate(view->gameObject());
    // Keeps the worker logging well past the destruction; the view pointer must not be used from
    // here on.
    const int after = logged;
    while (logged < after + 200) std::this_thread::yield();
    stop = true;
    // The worker holds references to stop and logged, so it must end before they go out of scope.
    worker.join();
    engine::Log::SetStderrEnabled(true);
}

}  // namespace
