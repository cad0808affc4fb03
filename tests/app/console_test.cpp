// The console against small screens of the test's own, read from template files: every command
// goes in through the engine's input (pointer and keyboard) as a user's would, waits follow the
// screens and the log, and failures end the console with their exit code and a clear line.
#include "app/console/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/console/Command.h"
#include "app/console/ScreenDriver.h"
#include "engine/Camera.h"
#include "engine/DeviceServices.h"
#include "engine/FrameLoop.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/ui/Controls.h"
#include "engine/ui/Panel.h"
#include "engine/ui/Template.h"
#include "test_waits.h"

namespace {

using namespace hollowfen::app;
using engine::VisualElement;

// The screens of these tests by name: the document objects the fixture made.
class TestScreens : public ScreenDirectory {
  public:
    // Filled by Show with plain pointers, so the map owns no document. A second Show under the
    // same name replaces the entry.
    std::map<std::string, engine::UIDocument*> documents;
    std::shared_ptr<VisualElement> ScreenRoot(const std::string& name) override {
        auto it = documents.find(name);
        return it == documents.end() ? nullptr : it->second->rootVisualElement();
    }
    // Roots are compared by address, so the answer is the name given to Show whatever the tree
    // holds. A root that belongs to none of the documents gives an empty string.
    std::string NameOf(const VisualElement& root) override {
        for (auto& [name, document] : documents)
            if (document->rootVisualElement().get() == &root) return name;
        return "";
    }
};

// Records where the pointer went down, as a scene component reading the input in its frame step.
class PointerRecorder : public engine::Component {
  public:
    std::vector<engine::Vector2> presses;

  protected:
    // Records the change from up to down, not the state: a press held over five frames adds one
    // position, the one seen in its first frame.
    void Update() override {
        engine::Pointer* pointer = engine::Input::pointer();
        if (pointer && pointer->isPressed && !wasPressed_) presses.push_back(pointer->position);
        // With no pointer device this becomes false, so the first press after a device appears
        // still counts as a new one.
        wasPressed_ = pointer && pointer->isPressed;
    }

  private:
    bool wasPressed_ = false;
};

// Turns its camera by pointer drags, the way the app's views do, each its own way: `gain`
// degrees of heading per pixel across (negative: a drag to the right turns the view left) and
// half of it in pitch per pixel up.
class DragView : public engine::Component {
  public:
    // At -0.2, a drag of 10 pixels to the right changes yaw by -2 degrees, and 10 pixels up change
    // pitch by 10 * -0.2 * 0.5 = -1 degree. The look test changes the gain between scripts.
    float gain = -0.2f;
    float yaw = 0.0f, pitch = 10.0f;

  protected:
    void Update() override {
        engine::Pointer* pointer = engine::Input::pointer();
        if (pointer && pointer->isPressed) {
            // The first frame of a press has no earlier position and just stores one, so putting
            // the pointer down does not turn the view; movement counts from the second frame on.
            if (last) {
                const engine::Vector2 d = pointer->position - *last;
                yaw += d.x * gain;
                pitch = std::clamp(pitch + d.y * gain * 0.5f, -80.0f, 80.0f);
            }
            last = pointer->position;
        } else {
            // Without this, the next press would be measured from where the last drag ended, and
            // the view would jump by the distance between them.
            last.reset();
        }
        // Written in each frame, pressed or not, so a rotation given to the transform from outside
        // lasts until the next Update. The view starts at yaw 0 and pitch 10.
        transform()->SetRotation(engine::FromEuler(pitch, yaw, 0.0f));
    }

  private:
    std::optional<engine::Vector2> last;
};

// Two screens share one panel: Start is displayed and Form hidden until StartButton is tapped.
// Handlers on Form's controls write what reached them into the vectors below, so a test can
// compare the effect of a script with its text.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Scene, input devices, screen size, device services and time are reached through static
        // calls and outlive a single test, so they are set anew here before anything is built on
        // them.
        engine::Scene::Active().Clear();
        engine::Input::RemoveAllDevices();
        engine::Screen::SetResolution(400, 300);
        devices =
            std::make_shared<engine::FakeDeviceServices>(std::filesystem::temp_directory_path());
        engine::DeviceServices::Set(devices);
        panel = std::make_shared<engine::Panel>();
        engine::Time::SetFrame(0.0, 0.0f, 0);
        loop.emplace();
        library.emplace(std::filesystem::path(HOLLOWFEN_TEST_SCREENS));

        start = Show("Start", 0.0f);
        form = Show("Form", 0.0f);
        // Form is made but hidden, so the handlers below can be attached to its elements now while
        // scripts still find none of them displayed.
        Display("Form", false);
        loop->RunFrame(1.0f / 60.0f);

        // Start goes to Form; the form's field and controls report what reached them.
        Element<engine::Button>(start, "StartButton")->AddClickHandler([this] {
            engine::Log::Info("step: started");
            // The two screens change places in the click handler itself, so a script's "wait
            // screen Form" can pass only after the tap has really reached the button.
            Display("Start", false);
            Display("Form", true);
        });
        // The value is read when the submit event comes, so the vector holds the finished text,
        // one entry per submit, and nothing of the typing in between.
        Element<engine::TextField>(form, "NameField")
            ->RegisterCallback<engine::SubmitEvent>([this](engine::SubmitEvent&) {
                submitted.push_back(Element<engine::TextField>(form, "NameField")->value());
            });
        // A change to no selection is recorded as an empty string.
        Element<engine::DropdownField>(form, "Server")
            ->RegisterCallback<engine::ChangeEvent<std::optional<std::string>>>(
                [this](auto& e) { servers.push_back(e.newValue.value_or("")); });
        // Records each change event, including values the slider passes on its way, so there may
        // be more entries than slider commands.
        Element<engine::Slider>(form, "Volume")
            ->RegisterCallback<engine::ChangeEvent<float>>(
                [this](auto& e) { volumes.push_back(e.newValue); });
        // The shared pointer Element returns ends with this statement; the raw pointer stays valid
        // because the document's tree still holds the view.
        auto* log = Element<engine::ScrollView>(form, "Log").get();
        for (const char* line : {"Ann", "Bob"}) {
            // Two labels in one row: `show` prints such a row as a single entry with its texts
            // joined, "Ann | hello from Ann".
            auto row = std::make_shared<VisualElement>();
            row->Add(std::make_shared<engine::Label>(line));
            row->Add(std::make_shared<engine::Label>(std::string("hello from ") + line));
            log->Add(row);
        }
    }
    // Gives back the static state that SetUp changed, so tests that run later in the same process
    // do not meet the 400 by 300 screen or these devices.
    void TearDown() override {
        engine::Scene::Active().Clear();
        engine::Input::RemoveAllDevices();
        engine::DeviceServices::Set(nullptr);
        engine::Screen::SetResolution(1920, 1080);
        loop.reset();
    }

    // The new document is passed out of the Build callback through the captured local, so this
    // relies on Build running the callback before it returns. With the shared panel, the order
    // decides what lies on top: Box at 10 covers Start at 0.
    engine::UIDocument* Show(const std::string& name, float order) {
        engine::UIDocument* document = nullptr;
        engine::GameObject* object = engine::GameObject::Create(name);
        engine::Scene::Active().Build([&] {
            document = object->AddComponent<engine::UIDocument>();
            document->panelSettings = panel;
            document->sortingOrder = order;
            document->visualTreeAsset = library->Load(name);
        });
        screens.documents[name] = document;
        return document;
    }
    // Changes just the style, so a hidden screen keeps its elements, values and handlers. A name
    // that Show has not seen makes `at` throw.
    void Display(const std::string& name, bool shown) {
        screens.documents.at(name)->rootVisualElement()->style.display =
            shown ? engine::DisplayStyle::Flex : engine::DisplayStyle::None;
    }
    // The expectation records a failure with the name but does not stop the test; the caller then
    // gets a null pointer.
    template <typename T>
    std::shared_ptr<T> Element(engine::UIDocument* document, const std::string& name) {
        auto e = document->rootVisualElement()->Q<T>(name);
        EXPECT_TRUE(e) << name;
        return e;
    }

    // Runs a script; answers the exit code.
    int RunScript(const std::string& text) {
        // Driver and console are locals that the running task works with, so they are declared
        // before it and stay alive until AwaitFrames has the exit code.
        ScreenDriver driver(screens, panel);
        Console console(driver);
        console.SetScript(ParseScript(text));
        engine::Task<int> run = console.Run();
        return hollowfen::test::AwaitFrames(*loop, run, 60);
    }
    // The log lines written while `f` ran.
    template <typename F>
    std::vector<std::string> Logged(F&& f) {
        std::vector<std::string> lines;
        // The listener writes into the local vector by reference, so it has to be removed before
        // this function returns.
        int id = engine::Log::AddListener(
            [&](engine::LogLevel, const std::string& text) { lines.push_back(text); });
        f();
        engine::Log::RemoveListener(id);
        return lines;
    }
    // Looks for a part of a line, so expectations can leave out prefixes such as the line number.
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    // Optional so that SetUp can build it after setting the time, and TearDown can end it after
    // the scene is cleared rather than with the fixture's other members.
    std::optional<engine::FrameLoop> loop;
    std::shared_ptr<engine::FakeDeviceServices> devices;
    std::shared_ptr<engine::Panel> panel;
    std::optional<engine::TemplateLibrary> library;
    TestScreens screens;
    engine::UIDocument* start = nullptr;
    engine::UIDocument* form = nullptr;
    std::vector<std::string> submitted;
    std::vector<std::string> servers;
    std::vector<float> volumes;
};

TEST_F(ConsoleTest, DrivesTheScreensThroughTheInputAsAUserDoes) {
    testing::internal::CaptureStdout();
    int code = RunScript(R"(
        # from the start screen to the form
        wait screen Start 5
        tap StartButton
        wait screen Form 5
        type NameField "Ann Lee"
        fill RoomField 森の 部屋
        choose Server c
        choose Server 2
        slider Volume 50
        slider Volume 100
        slider Volume 0
        slider Volume 33.3
        wait text "hello from Bob" 5
        show
        quit
        tap NeverReached
    )");
    std::string shown = testing::internal::GetCapturedStdout();
    // Also shows that `quit` ended the script: the tap after it names an element that does not
    // exist and would have given kFailed.
    EXPECT_EQ(code, exit_code::kOk);
    // Typed in place of what the field held, then Enter.
    EXPECT_EQ(submitted, std::vector<std::string>{"Ann Lee"});
    EXPECT_EQ(Element<engine::TextField>(form, "RoomField")->value(), "森の 部屋");
    // An entry can be chosen by its text or by its position counted from 1: "c" is the third, and
    // 2 gives "b".
    EXPECT_EQ(servers, (std::vector<std::string>{"c", "b"}));
    // The size is asserted first because the next check reads the first entry. That entry must be
    // exactly 50, so the first slider command may not pass through other values on its way.
    ASSERT_GE(volumes.size(), 4u);
    EXPECT_EQ(volumes[0], 50.0f);
    EXPECT_EQ(Element<engine::Slider>(form, "Volume")->value(), 33.3f);
    // The two ends are searched for rather than indexed, since the number of events before them is
    // not fixed. They matter because a drag that stops a pixel short would miss 100 or 0.
    EXPECT_NE(std::find(volumes.begin(), volumes.end(), 100.0f), volumes.end());
    EXPECT_NE(std::find(volumes.begin(), volumes.end(), 0.0f), volumes.end());
    // What the form shows, as text; the hidden start screen is not listed.
    EXPECT_EQ(shown,
              "[Form]\n"
              "  field NameField \"Ann Lee\"\n"
              "  field RoomField \"森の 部屋\"\n"
              "  list Server \"b\" [1 \"a\", 2 \"b\", 3 \"c\"]\n"
              "  slider Volume 33.3 (0..100)\n"
              "  entries Log (2)\n"
              "    - \"Ann | hello from Ann\"\n"
              "    - \"Bob | hello from Bob\"\n");
}

TEST_F(ConsoleTest, ACommandThatCannotBeDoneEndsTheConsoleWithItsCodeAndReason) {
    // Box lies above Start in the same panel, which is what makes UnderButton covered rather than
    // missing.
    Show("Box", 10.0f);
    loop->RunFrame(1.0f / 60.0f);
    struct Case {
        std::string script;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"tap Nowhere", exit_code::kFailed, "line 1: no displayed element \"Nowhere\""},
        {"tap Locked", exit_code::kFailed, "\"Locked\" is disabled"},
        {"tap HiddenButton", exit_code::kFailed, "no displayed element \"HiddenButton\""},
        {"tap NameField", exit_code::kFailed, "no displayed element \"NameField\""},
        {"tap UnderButton", exit_code::kFailed, "\"UnderButton\" is covered by"},
        {"type StartButton x", exit_code::kFailed, "\"StartButton\" is not a text field"},
        {"\n\nwait screen Form 0.2", exit_code::kTimedOut,
         "line 3: the screen \"Form\" did not show within 0.2 s"},
        {"wait text Nothing 0.2", exit_code::kTimedOut, "no displayed element showed \"Nothing\""},
        {"wait enabled Locked 0.2", exit_code::kTimedOut, "\"Locked\" did not take taps"},
        {"wait log never-said 0.2", exit_code::kTimedOut, "no log line held \"never-said\""},
    };
    // The code starts at -1, so a script that gave no result cannot pass for one that ended with
    // an expected code.
    auto expectAll = [&](const std::vector<Case>& table) {
        for (const Case& c : table) {
            SCOPED_TRACE(c.script);
            int code = -1;
            auto lines = Logged([&] { code = RunScript(c.script); });
            EXPECT_EQ(code, c.code);
            EXPECT_TRUE(Has(lines, c.says)) << c.says;
        }
    };
    expectAll(cases);
    // The message box's button by its caption.
    auto lines = Logged([&] { EXPECT_EQ(RunScript("tap OK\nwait text よろしい 1"), 0); });
    EXPECT_TRUE(Has(lines, "console: tap OK"));

    // The form's controls, shown, refuse what they cannot take.
    Display("Box", false);
    // Form is displayed only now, because the first table expects it hidden.
    Display("Form", true);
    loop->RunFrame(1.0f / 60.0f);
    // The positions 4 and 0 lie just outside the three entries, one on each side, and catch a
    // count that starts at 0 or runs one too far.
    const std::vector<Case> controls = {
        {"choose Server z", exit_code::kFailed,
         "\"Server\" has no entry \"z\" (entries: 1 \"a\", 2 \"b\", 3 \"c\")"},
        {"choose Server 4", exit_code::kFailed, "has no entry \"4\""},
        {"choose Server 0", exit_code::kFailed, "has no entry \"0\""},
        {"slider Volume 150", exit_code::kFailed, "\"Volume\" runs from 0 to 100, not 150"},
    };
    expectAll(controls);
    // The refusals come before anything is changed: not one event reached the controls, so a
    // slider asked for 150 is not moved to 100 instead.
    EXPECT_TRUE(servers.empty());
    EXPECT_TRUE(volumes.empty());
}

TEST_F(ConsoleTest, LogWaitsFollowTheLogsOrder) {
    // Both lines come with one tap; each wait takes the next one, and a third finds none.
    Element<engine::Button>(start, "StartButton")->AddClickHandler([] {
        // SetUp's handler on the same button logs "step: started", so one tap writes two lines.
        // The first wait takes that one, the second takes this one, and the third must time out
        // although both lines are still in the log.
        engine::Log::Info("step: second");
    });
    int code = -1;
    auto lines = Logged([&] {
        code = RunScript(R"(
            tap StartButton
            wait log "step:" 5
            wait log "step: second" 5
            wait log "step:" 0.3
        )");
    });
    EXPECT_EQ(code, exit_code::kTimedOut);
    EXPECT_TRUE(Has(lines, "line 5: no log line held \"step:\" within 0.3 s"));
    // The console's own lines never satisfy a wait, though they hold the text.
    EXPECT_EQ(RunScript("wait log \"console: wait\" 0.3"), exit_code::kTimedOut);
}

TEST_F(ConsoleTest, GroundTapsGoWhereTheCameraShowsThePoint) {
    engine::GameObject* eye = engine::GameObject::Create("Main Camera");
    eye->tag = "MainCamera";
    // The camera stands 5 up and 10 back and looks along (0, -5, 10), straight at the origin, so
    // the ground point (1, 0, 2) is in front of it and near the middle.
    eye->transform()->SetPositionAndRotation({0.0f, 5.0f, -10.0f},
                                             engine::LookRotation({0.0f, -5.0f, 10.0f}));
    engine::Camera* camera = eye->AddComponent<engine::Camera>();
    auto* recorder = engine::GameObject::Create("Recorder")->AddComponent<PointerRecorder>();
    // Start would otherwise lie over the world and could take the tap.
    Display("Start", false);
    loop->RunFrame(1.0f / 60.0f);

    EXPECT_EQ(RunScript("ground 1 0 2"), exit_code::kOk);
    // Exactly one press, and asserted because the checks below read the first entry.
    ASSERT_EQ(recorder->presses.size(), 1u);
    engine::Vector3 expected = camera->WorldToScreenPoint({1.0f, 0.0f, 2.0f});
    EXPECT_NEAR(recorder->presses[0].x, expected.x, 1e-3f);
    EXPECT_NEAR(recorder->presses[0].y, expected.y, 1e-3f);

    // From the camera this point lies along (0, -5, -20). Its product with the view direction is
    // 25 - 200 = -175, so it is behind the camera and has no place on the screen to tap.
    auto lines = Logged([&] { EXPECT_EQ(RunScript("ground 0 0 -30"), exit_code::kFailed); });
    EXPECT_TRUE(Has(lines, "the point is not in view of the camera"));
    // A point under a control of a screen: the tap would reach the control, not the world.
    Display("Start", true);
    loop->RunFrame(1.0f / 60.0f);
    // Styles are placed in panel coordinates while the camera answers in screen coordinates, so
    // the point is converted before the button is moved over it.
    engine::Vector2 onButton = panel->ScreenToPanel({expected.x, expected.y});
    auto button = Element<engine::Button>(start, "StartButton");
    button->style.position = engine::Position::Absolute;
    // Placing the corner 60 to the left of the point and 15 above it puts the point inside the
    // button instead of on its edge.
    button->style.left = engine::Length::Pixels(onButton.x - 60.0f);
    button->style.top = engine::Length::Pixels(onButton.y - 15.0f);
    loop->RunFrame(1.0f / 60.0f);
    lines = Logged([&] { EXPECT_EQ(RunScript("ground 1 0 2"), exit_code::kFailed); });
    EXPECT_TRUE(Has(lines, "the point is covered by the screen's \"StartButton\""));
    // Still the one press from the first script: a covered point is refused before the pointer
    // goes down.
    EXPECT_EQ(recorder->presses.size(), 1u);
}

TEST_F(ConsoleTest, LookDragsTheViewUntilItFacesThePointWhicheverWayTheViewTurns) {
    engine::GameObject* eye = engine::GameObject::Create("Main Camera");
    eye->tag = "MainCamera";
    eye->transform()->SetPositionAndRotation({0.0f, 1.5f, 0.0f}, engine::Quaternion(1, 0, 0, 0));
    engine::Camera* camera = eye->AddComponent<engine::Camera>();
    // From its first frame this component sets the rotation, so the camera starts out looking 10
    // degrees away from level, not along the rotation given above.
    auto* view = eye->AddComponent<DragView>();
    Display("Start", false);
    loop->RunFrame(1.0f / 60.0f);
    // Behind and to the left, then ahead on the ground, with a view that turns the other way.
    for (float gain : {-0.2f, 0.35f}) {
        SCOPED_TRACE(gain);
        // Yaw and pitch are kept from one script to the next, so each `look` starts from wherever
        // the last one left the view, and a change of sign has to be found out from the view's own
        // movement.
        view->gain = gain;
        for (engine::Vector3 point :
             {engine::Vector3{-4.0f, 0.0f, -6.0f}, engine::Vector3{2.5f, 0.0f, 6.0f}}) {
            EXPECT_EQ(RunScript("look " + std::to_string(point.x) + " " + std::to_string(point.y) +
                                " " + std::to_string(point.z)),
                      exit_code::kOk);
            const engine::Vector3 s = camera->WorldToScreenPoint(point);
            // A point behind the camera can also project to the middle of the screen, so the
            // checks below mean nothing without this one.
            EXPECT_GT(s.z, 0.0f);
            // On the 400 by 300 screen the point must come within 40 pixels of 200 across and
            // within 30 of 150 in height.
            EXPECT_NEAR(s.x, engine::Screen::width() * 0.5f, engine::Screen::width() * 0.1f);
            EXPECT_NEAR(s.y, engine::Screen::height() * 0.5f, engine::Screen::height() * 0.1f);
        }
    }
    // A control in the middle of the screen would take the drag.
    Display("Start", true);
    auto button = Element<engine::Button>(start, "StartButton");
    button->style.position = engine::Position::Absolute;
    // The same offsets as in the ground test, 60 and 15, here from (200, 150), the middle of the
    // screen.
    button->style.left = engine::Length::Pixels(140.0f);
    button->style.top = engine::Length::Pixels(135.0f);
    loop->RunFrame(1.0f / 60.0f);
    auto lines = Logged([&] { EXPECT_EQ(RunScript("look 0 0 5"), exit_code::kFailed); });
    EXPECT_TRUE(Has(lines, "the screen's \"StartButton\" lies where the view is dragged"));
}

TEST_F(ConsoleTest, ReadsStandardInputWithoutHoldingUpTheFrames) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ScreenDriver driver(screens, panel);
    Console console(driver);
    // The test still closes the read end itself, after the console has ended.
    console.SetInput(pipeFds[0], /*interactive=*/false);
    // Started but not awaited, so that the test can run frames and write to the pipe while the
    // console is waiting for input.
    engine::Task<int> run = console.Run();
    // Frames go on while nothing has been typed.
    loop->RunFrames(5, 1.0f / 60.0f);
    // The pipe is open and empty, so a blocking read in the frame loop would have hung before this
    // line.
    EXPECT_FALSE(run.IsCompleted());
    const std::string typed = "tap StartButton\nwait screen Form 5\n";
    // Two commands arrive in one write, so the console has to split the input at the line breaks
    // itself.
    ASSERT_EQ(::write(pipeFds[1], typed.data(), typed.size()), ssize_t(typed.size()));
    ASSERT_TRUE(hollowfen::test::RunFramesUntil(
        *loop, [&] { return ScreenDriver::Displayed(*form->rootVisualElement()); }));
    // The end of the input ends the console.
    ::close(pipeFds[1]);
    // No `quit` was sent: closing the last write end gives the reader an end of file, and that
    // counts as a normal end.
    EXPECT_EQ(hollowfen::test::AwaitFrames(*loop, run), exit_code::kOk);
    ::close(pipeFds[0]);

    // A line that is no command: from a pipe it ends the console; from a terminal it is
    // reported and the next line runs.
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive);
        ASSERT_EQ(::pipe(pipeFds), 0);
        // A new console counts its lines from 1 again, which the expected message relies on.
        Console again(driver);
        again.SetInput(pipeFds[0], interactive);
        const std::string lines = "jump high\nquit\n";
        // The write can come before anything reads: the pipe keeps these few bytes, and they can
        // still be read after the write end is closed.
        ASSERT_EQ(::write(pipeFds[1], lines.data(), lines.size()), ssize_t(lines.size()));
        ::close(pipeFds[1]);
        int code = -1;
        auto logged = Logged([&] {
            engine::Task<int> r = again.Run();
            code = hollowfen::test::AwaitFrames(*loop, r);
        });
        // The code tells which line ended the run: kUsage comes from "jump high", kOk from the
        // `quit` that is reached only when the bad line was just reported.
        EXPECT_EQ(code, interactive ? exit_code::kOk : exit_code::kUsage);
        EXPECT_TRUE(Has(logged, "console: line 1: unknown command \"jump\""));
        ::close(pipeFds[0]);
    }
}

}  // namespace
