// The UI controller on a small scene of the test's own: both cameras, the sun, the ambient
// sound, the mixer, the app's overlay templates and four screens of the test's own in the app's
// order "TopUI", "MainUI", "PlayUI", "MenuUI". Also the facade bound to it.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "actors/TarnAvatarNamePlate.h"
#include "actors/TarnCamera.h"
#include "actors/TarnCameraFps.h"
#include "app/scene/CampUi.h"
#include "app/scene/CampWorld.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_test_scene.h"
#include "engine/DeviceServices.h"
#include "engine/EngineContext.h"
#include "engine/Environment.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/audio/AudioSource.h"
#include "engine/physics/Physics.h"
#include "engine/ui/Controls.h"
#include "session_access.h"
#include "test_waits.h"
#include "ui/DebugView.h"
#include "ui/TarnUIProgress.h"
#include "ui/TarnUIViewBase.h"
#include "ui_access.h"
#include "web_process.h"
#include "world/TarnSoundController.h"

namespace {

using namespace engine;
using TarnSystem::SkyState;
using TarnSystem::TarnUIController;
using TarnSystem::TarnUIMessage;
using Access = TarnSystem::TarnUIControllerTestAccess;
using ChangeCam = TarnUIController::ChangeCam;

// The step for frames whose length does not matter to the test; the ramp and spinner tests pass
// lengths of their own.
constexpr float kFrame = 1.0f / 60.0f;

// A screen of the test's own: it writes what happens to it into the test's journal, can hold
// its activation until the test lets it go, and answers the hit test as the test says; the play
// screen's answer comes from its one button, as the real play screen tests its controls.
class TestScreen : public TarnSystem::TarnUIViewBase {
  public:
    // Static because the controller makes the screens from a prefab, which leaves the test no
    // chance to hand each one a pointer. The fixture points it at its own vector and sets it back
    // to null in TearDown; null means nothing is recorded.
    static inline std::vector<std::string>* journal = nullptr;

    // Empty, an activation runs through within the call; set, it waits for SetResult. It is read
    // when the activation begins, so a test has to set it before the switch. Copies share one
    // completion, so a test may release the wait through its own copy.
    std::optional<CompletionSource<>> gate;
    bool alwaysHit = false;
    std::shared_ptr<Button> control;
    int initializations = 0, activations = 0, updates = 0, asked = 0;
    std::vector<std::pair<GameObject*, std::string>> messages;

    GameObject* object() const { return _gameObject.get(); }

    // Instances carry the prefab's name plus "(Clone)", which is how the play screen is told apart
    // here. In the other screens `control` stays null, and their hit test says no unless
    // `alwaysHit` is set.
    void OnInitialize() override {
        ++initializations;
        if (gameObject()->name != "PlayUI(Clone)") return;
        control = std::make_shared<Button>("View");
        control->name = "ViewButton";
        // A fixed place and size, so that the hit test can name positions on and off the button
        // without depending on the flow of the layout.
        control->style.position = Position::Absolute;
        control->style.left = Length::Pixels(10);
        control->style.top = Length::Pixels(10);
        control->style.width = Length::Pixels(100);
        control->style.height = Length::Pixels(50);
        GetComponent<UIDocument>()->rootVisualElement()->Add(control);
    }
    // A coroutine that suspends only at the gate. Without one, the task it returns is already
    // complete, which lets tests check IsCompleted() right after a switch without running a frame.
    Task<void> OnActiveUI() override {
        ++activations;
        // Nothing of the screen is touched after the wait: it may be gone by then.
        const std::string name = gameObject()->name;
        if (journal) journal->push_back(name + " activation begins");
        if (gate) {
            // The copy lives in the coroutine's frame, so the wait does not depend on the member,
            // which goes when the screen is destroyed or the test resets it.
            CompletionSource<> wait = *gate;
            co_await wait;
        }
        // The static is read anew after the wait, as TearDown may have cleared it in the meantime.
        if (journal) journal->push_back(name + " activation ends");
    }
    // Counts the question before answering it, so a test can see that a screen was asked even when
    // another one had already said yes. Without `alwaysHit`, the screen position is turned into a
    // panel position and the topmost element there must be the button or something inside it. A
    // button that is not on a panel answers no.
    bool IsHitMenu(Vector2 position) override {
        ++asked;
        if (alwaysHit) return true;
        if (!control) return false;
        Panel* panel = control->panel();
        if (!panel) return false;
        VisualElement* picked = panel->Pick(panel->ScreenToPanel(position));
        return picked != nullptr && control->Contains(picked);
    }
    void OnUpdate() override { ++updates; }
    void OnRecieveMessage(GameObject* sender, const std::string& message) override {
        messages.emplace_back(sender, message);
    }
};

// The function inside runs on the fresh root of every instance. The document has to be there by
// the time OnInitialize runs, since the play screen adds its button to it.
std::shared_ptr<const Prefab> ScreenPrefab(const std::string& name) {
    return std::make_shared<const Prefab>(Prefab{name, [](GameObject& root) {
                                                     root.AddComponent<UIDocument>();
                                                     root.AddComponent<TestScreen>();
                                                 }});
}

// Gives each test a fresh engine context, a data directory in a temporary folder and a session put
// back to its start. The scene is not built in SetUp, so that a test can choose its list of
// screens or make a bare controller instead.
class ControllerTest : public ::testing::Test {
  protected:
    // The device services have to be in place before a controller exists, because its start-up
    // creates the avatar cache directory under their data path.
    void SetUp() override {
        EngineContext::Current().Reset();
        device_ = std::make_shared<FakeDeviceServices>(dir_.path() / "data");
        DeviceServices::Set(device_);
        TarnSystem::TarnAvatarsManagerTestAccess::Reset();
        TestScreen::journal = &journal;
    }
    // Runs while the fixture's members are still alive, so the scene is taken down before the
    // journal, the log capture and the loop go. The facade is rebound last, when this test's
    // controller no longer exists.
    void TearDown() override {
        TestScreen::journal = nullptr;
        TarnSystem::TarnAvatarsManagerTestAccess::Reset();
        EngineContext::Current().Reset();
        TarnSystem::TarnUITestAccess::Rebind();
    }

    // The scene, with the screens named (in registration order), then the first frame.
    void Build(const std::vector<std::string>& screens = {"TopUI", "MainUI", "PlayUI", "MenuUI"}) {
        // Inside Build the controller's creation step waits until the fields below are filled in.
        // Outside it, AddComponent runs that step at once and finds no cameras, as the test of the
        // missing cameras shows.
        Scene::Active().Build([&] {
            GameObject* top = GameObject::Create("Main Camera");
            top->tag = "MainCamera";
            topCamera = top->AddComponent<Camera>();
            orbit = top->AddComponent<TarnSystem::TarnCamera>();
            topListener = top->AddComponent<AudioListener>();
            GameObject* fps = GameObject::Create("FpsCamera");
            fpsCamera = fps->AddComponent<Camera>();
            cameraFps = fps->AddComponent<TarnSystem::TarnCameraFps>();
            fpsListener = fps->AddComponent<AudioListener>();
            sound = fps->AddComponent<TarnSystem::TarnSoundController>();
            sound->SoundNoon = fps->AddComponent<AudioSource>();
            sound->SoundEvening = fps->AddComponent<AudioSource>();
            sound->SoundNight = fps->AddComponent<AudioSource>();
            sun = GameObject::Create("Sun")->AddComponent<Light>();
            sun->type = LightType::Directional;
            start = GameObject::Create("StartPoint");
            start->transform()->SetPosition({1, 0, 2});

            GameObject* object = GameObject::Create("TarnUIController");
            controller = object->AddComponent<TarnUIController>();
            controller->_topCamera = topCamera;
            controller->_fpsCamera = fpsCamera;
            controller->_audioMixer = hollowfen::scene::MakeAudioMixer();
            controller->_startingPoint = start->transform();
            controller->_directionalLight = sun;
            // All five are built with the same name, but each is an object of its own, so the sky
            // table can tell them apart by pointer.
            for (auto* sky : {&dawn, &noon, &cloud, &dusk, &evening})
                *sky = std::make_shared<Material>("Skybox");
            controller->_dawnSkybox = dawn;
            controller->_noonSkybox = noon;
            controller->_cloudSkybox = cloud;
            controller->_duskSkybox = dusk;
            controller->_eveningSkybox = evening;
            controller->_uiProgressPrefab =
                hollowfen::scene::UiDocumentPrefab<TarnSystem::TarnUIProgress>("TarnUIProgress");
            controller->_uiMessagePrefab =
                hollowfen::scene::UiDocumentPrefab<TarnUIMessage>("TarnUIMessage");
            // The order of this list is the order of registration. It decides which screen is
            // shown first and which ones a switch hides before or after the activation.
            for (const auto& name : screens)
                controller->_uiDocPrefabList.push_back(ScreenPrefab(name));
        });
        // Exactly one frame: the start-up test counts on one OnUpdate per screen.
        loop.RunFrame(kFrame);
    }
    // Throws std::out_of_range for a name that is not registered and gives null for a screen whose
    // object was destroyed. The cast holds because the screens in this scene come from
    // ScreenPrefab.
    TestScreen* Screen(const std::string& name) {
        return static_cast<TestScreen*>(controller->GetTarnUI(name));
    }
    static bool Displayed(TestScreen* screen) {
        return screen->GetComponent<UIDocument>()->rootVisualElement()->style.display ==
               DisplayStyle::Flex;
    }
    // Which screens are displayed, in registration order: "TM.." for TopUI and MainUI.
    std::string Shown() {
        // Each registered screen must still exist, since Displayed reads its document. With the
        // default screens, "..PM" means that the play screen and the menu are up and the first two
        // are hidden.
        std::string out;
        for (const auto& name : Access::Registered(*controller))
            out += Displayed(Screen(name)) ? name.substr(0, 1) : ".";
        return out;
    }

    // Declared first and so destroyed last: the folder outlives the device services and everything
    // else that may use it.
    hollowfen::test::WebTempDir dir_;
    std::shared_ptr<FakeDeviceServices> device_;
    FrameLoop loop;
    LogCapture log;
    std::vector<std::string> journal;
    std::shared_ptr<Material> dawn, noon, cloud, dusk, evening;
    Camera* topCamera = nullptr;
    Camera* fpsCamera = nullptr;
    TarnSystem::TarnCamera* orbit = nullptr;
    TarnSystem::TarnCameraFps* cameraFps = nullptr;
    AudioListener* topListener = nullptr;
    AudioListener* fpsListener = nullptr;
    TarnSystem::TarnSoundController* sound = nullptr;
    Light* sun = nullptr;
    GameObject* start = nullptr;
    TarnUIController* controller = nullptr;
};

// One frame after the scene is built, all four screens exist and are initialized, but only the
// first in the list is displayed and activated.
TEST_F(ControllerTest, StartUpRegistersTheTemplatesInOrderAndShowsTheFirst) {
    Build();
    EXPECT_EQ(Access::Registered(*controller),
              (std::vector<std::string>{"TopUI", "MainUI", "PlayUI", "MenuUI"}));
    for (const auto& name : Access::Registered(*controller)) {
        TestScreen* screen = Screen(name);
        ASSERT_NE(screen, nullptr) << name;
        EXPECT_EQ(screen->initializations, 1) << name;
        EXPECT_EQ(screen->_controller.get(), controller) << name;
        EXPECT_EQ(screen->object(), screen->gameObject()) << name;
        EXPECT_EQ(screen->transform()->parent(), controller->transform()) << name;
        // Frame steps run for hidden screens too.
        EXPECT_EQ(screen->updates, 1) << name;
    }
    EXPECT_EQ(Shown(), "T...");
    EXPECT_EQ(Screen("TopUI")->activations, 1);
    // The line appears when a camera is missing at the creation step, so its absence shows that
    // the fields were set in time.
    EXPECT_FALSE(log.Contains(LogLevel::Info, "Camera wa not set."));
    // The cache directory exists from start-up on.
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "CacheAvatars"));
    EXPECT_TRUE(topCamera->enabled());
    EXPECT_FALSE(fpsCamera->enabled());
}

// Follows a switch from the first screen to the third while the fourth is also up. The top screen,
// earlier in the order, goes within the call; the menu, later in the order, stays until the play
// screen's activation has finished. The display thus runs "T..M", "..PM", "..P.".
TEST_F(ControllerTest, ASwitchHidesEarlierScreensAtOnceAndLaterOnesAfterTheActivation) {
    Build();
    TestScreen* play = Screen("PlayUI");
    // The menu shown over the top screen, as the menu does without a switch.
    Access::SetUIActive(*controller, Screen("MenuUI")->gameObject(), true);
    ASSERT_EQ(Shown(), "T..M");
    play->gate = CompletionSource<>();

    Task<void> change = controller->OnChangeUI("PlayUI");
    EXPECT_FALSE(change.IsCompleted());
    EXPECT_EQ(Shown(), "..PM");
    // Passing frames alone do not end the wait; the menu stays up for as long as the activation is
    // held.
    loop.RunFrames(3, kFrame);
    EXPECT_EQ(Shown(), "..PM");
    play->gate->SetResult();
    ASSERT_TRUE(loop.RunUntil([&] { return change.IsCompleted(); }, 10, kFrame));
    change.GetResult();
    EXPECT_EQ(Shown(), "..P.");
    // There is no entry for the menu: showing it through SetUIActive displays it without
    // activating it. The play screen's two lines lie on either side of the held wait.
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "TopUI(Clone) activation begins", "TopUI(Clone) activation ends",
                           "PlayUI(Clone) activation begins", "PlayUI(Clone) activation ends"}));

    // Switching to the screen on display activates it again.
    play->gate.reset();
    // With the gate gone the whole switch runs inside the call. Naming the current screen is not
    // skipped as a change to nothing: it raises the count from 1 to 2.
    Task<void> again = controller->OnChangeUI("PlayUI");
    EXPECT_TRUE(again.IsCompleted());
    EXPECT_EQ(play->activations, 2);

    // A screen switches on through its base.
    Task<void> back = play->ChangeUI("MainUI");
    EXPECT_TRUE(back.IsCompleted());
    EXPECT_EQ(Shown(), ".M..");
}

// Holds an activation, destroys the controller and then lets the activation finish. The switch
// resumes with both the controller and the screen gone and must still complete its task.
TEST_F(ControllerTest, AControllerGoneDuringAnActivationIsNotTouchedAfterIt) {
    Build();
    // The test keeps its own copy because the screen's member is gone by the time the wait is
    // released.
    CompletionSource<> gate;
    Screen("PlayUI")->gate = gate;
    Task<void> change = controller->OnChangeUI("PlayUI");
    Destroy(controller->gameObject());
    // Destroy only marks the object; this frame carries it out, so the release below comes after
    // the controller has really gone.
    loop.RunFrame(kFrame);
    gate.SetResult();
    loop.RunFrames(2, kFrame);
    EXPECT_TRUE(change.IsCompleted());
}

// A name that matches no screen is not an error for a switch: every screen is hidden, none is
// activated and the task completes at once. A lookup of the same name throws.
TEST_F(ControllerTest, AnUnknownNameHidesEveryScreenAndLookupsOfItFail) {
    Build();
    Task<void> change = controller->OnChangeUI("Nowhere");
    EXPECT_TRUE(change.IsCompleted());
    EXPECT_EQ(Shown(), "....");
    EXPECT_EQ(Screen("TopUI")->activations, 1);
    EXPECT_EQ(controller->GetTarnUI("PlayUI"), Screen("PlayUI"));
    EXPECT_THROW(controller->GetTarnUI("Nowhere"), std::out_of_range);
    // A screen whose object is gone reads as none.
    Destroy(Screen("MainUI")->gameObject());
    loop.RunFrame(kFrame);
    // The name stays registered after its object is destroyed, so the lookup finds an entry and
    // returns null instead of throwing. Callers have to expect both outcomes.
    EXPECT_EQ(controller->GetTarnUI("MainUI"), nullptr);
    // The hit test has to pass over the destroyed screen instead of asking it.
    EXPECT_FALSE(controller->IsHitMenu({0, 0}));
}

// The second "TopUI" makes registration throw, which ends start-up at that point and is logged as
// an error. The two screens before it stay registered, "PlayUI" after it is never reached, and the
// switch to the first screen does not happen, hence no activation.
TEST_F(ControllerTest, ADuplicateTemplateNameEndsTheStartUpBeforeAnySwitch) {
    Build({"TopUI", "MainUI", "TopUI", "PlayUI"});
    EXPECT_EQ(Access::Registered(*controller), (std::vector<std::string>{"TopUI", "MainUI"}));
    EXPECT_EQ(Screen("TopUI")->activations, 0);
    EXPECT_THROW(controller->GetTarnUI("PlayUI"), std::out_of_range);
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "same key"));
    // Without a play screen a chat line is dropped, not a failure of the room's receiver.
    EXPECT_NO_THROW(controller->OnRecieveMessage(nullptr, "hello"));
}

// Goes through the displays one after the other with the same two positions, so that a changed
// answer comes from what is displayed and not from the position.
TEST_F(ControllerTest, HitTestAsksEveryDisplayedScreen) {
    Build();
    TestScreen* play = Screen("PlayUI");
    TestScreen* menu = Screen("MenuUI");
    menu->alwaysHit = true;
    const int height = Screen::height();
    // The play screen's button covers panel (10..110, 10..60); screen y runs up from the bottom.
    const Vector2 onButton{50.0f, static_cast<float>(height) - 30.0f};
    // Right of the button's edge at 110, so it misses at any height.
    const Vector2 elsewhere{500.0f, 300.0f};

    EXPECT_FALSE(controller->IsHitMenu(onButton));  // only the top screen
    Task<void> main = controller->OnChangeUI("MainUI");
    // The play screen's button exists from start-up on, but it does not count while its screen is
    // hidden.
    EXPECT_FALSE(controller->IsHitMenu(onButton));
    Task<void> toPlay = controller->OnChangeUI("PlayUI");
    loop.RunFrame(kFrame);  // layout
    EXPECT_TRUE(controller->IsHitMenu(onButton));
    EXPECT_FALSE(controller->IsHitMenu(elsewhere));

    // The menu over the play screen takes every position; the play screen is still asked.
    Access::SetUIActive(*controller, menu->gameObject(), true);
    // The count shows that the menu's yes does not cut the round short: three positions give three
    // more questions to the play screen.
    const int askedBefore = play->asked;
    for (Vector2 p : {onButton, elsewhere, Vector2{0, 0}}) EXPECT_TRUE(controller->IsHitMenu(p));
    EXPECT_EQ(play->asked, askedBefore + 3);

    Task<void> none = controller->OnChangeUI("Nowhere");
    // The menu would say yes to any position, so this no shows that hidden screens are not asked
    // at all.
    EXPECT_FALSE(controller->IsHitMenu(onButton));
}

// A line given to the facade takes two ways: to the facade's listeners and, through the
// controller, to the play screen. The play screen gets it although the top screen is the one
// displayed, so no chat is lost while another screen is up.
TEST_F(ControllerTest, ChatLinesReachThePlayScreenWhateverIsDisplayed) {
    Build();
    GameObject* sender = GameObject::Create("Bob");
    auto& facade = TarnSystem::TarnUITestAccess::Rebind();
    std::vector<std::string> heard;
    int id = facade.AddMessageListener(
        [&](GameObject*, const std::string& line) { heard.push_back(line); });
    facade.OnRecieveMessage(sender, "こんばんは");
    // The listener refers to the local `heard`, so it is taken off before that goes.
    facade.RemoveMessageListener(id);
    ASSERT_EQ(Shown(), "T...");
    ASSERT_EQ(Screen("PlayUI")->messages.size(), 1u);
    EXPECT_EQ(Screen("PlayUI")->messages[0].first, sender);
    EXPECT_EQ(Screen("PlayUI")->messages[0].second, "こんばんは");
    EXPECT_EQ(heard, std::vector<std::string>{"こんばんは"});
}

TEST_F(ControllerTest, CameraSwitchKeepsExactlyOneCameraAndListener) {
    Build();
    GameObject* avatar = GameObject::Create("Local");
    avatar->transform()->SetPosition({3, 0, 4});
    // The session's own id is set first and the avatar is then registered under the same id;
    // together they make it the local player, which is where the cameras get their target.
    TarnSystem::TarnAvatarsManagerTestAccess::SetIds(std::string("p1"), std::string("r1"),
                                                     std::string("Free"));
    TarnSystem::TarnAvatarsManagerTestAccess::Register("p1", avatar);

    struct Case {
        ChangeCam change;
        bool top;
    };
    // Each row starts from the camera the row before left, and the first from the top camera.
    // Values outside the enumeration keep the current camera: 7 stays on the first-person one, -1
    // on the top one.
    const std::vector<Case> cases = {
        {ChangeCam::Toggle, false},    {ChangeCam::Toggle, true},
        {ChangeCam::FpsCamera, false}, {static_cast<ChangeCam>(7), false},
        {ChangeCam::TopCamera, true},  {static_cast<ChangeCam>(-1), true},
        {ChangeCam::TopCamera, true},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so that a target found afterwards was set by this call and is
        // not left over from an earlier row.
        cameraFps->_target = nullptr;
        orbit->_target = nullptr;
        // The return value says which camera is current afterwards, true for the top one, and not
        // whether anything changed.
        EXPECT_EQ(controller->ChangeCamera(c.change), c.top) << static_cast<int>(c.change);
        EXPECT_EQ(topCamera->enabled(), c.top);
        EXPECT_EQ(topListener->enabled(), c.top);
        EXPECT_EQ(fpsCamera->enabled(), !c.top);
        EXPECT_EQ(fpsListener->enabled(), !c.top);
        EXPECT_EQ(orbit->_bActive, c.top);
        // The current camera's target is set anew every time.
        if (c.top)
            EXPECT_EQ(orbit->_target.get(), avatar->transform());
        else
            EXPECT_EQ(cameraFps->_target.get(), avatar);
    }
    EXPECT_EQ(controller->GetCameraFps(), cameraFps);
}

// No local player is registered here. Cameras and listeners must still switch in both directions,
// with the targets left null.
TEST_F(ControllerTest, OrbitCameraWithoutALocalAvatarSwitchesWithoutATarget) {
    Build();
    ASSERT_FALSE(controller->ChangeCamera(ChangeCam::FpsCamera));
    EXPECT_EQ(cameraFps->_target.get(), nullptr);
    // After a failed join the play screen's view button still works.
    EXPECT_TRUE(controller->ChangeCamera(ChangeCam::Toggle));
    EXPECT_TRUE(topCamera->enabled());
    EXPECT_TRUE(topListener->enabled());
    EXPECT_FALSE(fpsCamera->enabled());
    EXPECT_FALSE(fpsListener->enabled());
    EXPECT_EQ(orbit->_target.get(), nullptr);
}

// Goes through the sky states on one controller and checks everything a state sets: the skybox,
// the sun's colour, intensity and shadow strength, the ambient loop and the environment lighting.
// The test then takes the sound component away.
TEST_F(ControllerTest, SkyTable) {
    Build();
    struct Case {
        int state;
        std::shared_ptr<Material> skybox;
        glm::vec3 colour;
        float intensity;
        float shadow;
        bool nightLoop;  // the ambient sound's night loop is the one heard
    };
    // A value outside the enumeration looks like night.
    const std::vector<Case> cases = {
        {0, dawn, {0.64f, 0.65f, 0.75f}, 0.6f, 0.4f, true},
        {1, noon, {1, 1, 1}, 1.0f, 1.0f, false},
        {2, cloud, {0.84f, 0.84f, 0.84f}, 0.6f, 0.4f, false},
        {3, dusk, {1, 0.56f, 0.44f}, 0.8f, 1.0f, false},
        {4, evening, {0.22f, 0.32f, 0.67f}, 0.6f, 0.1f, true},
        {7, evening, {0.22f, 0.32f, 0.67f}, 0.6f, 0.1f, false},
    };
    // Taken before the first change; the loop raises its own copy by one per row, so a missing or
    // an extra update fails the row where it happens.
    std::int64_t updates = DynamicGI::environmentUpdateCount();
    for (const Case& c : cases) {
        // A value that no state uses. Several rows share 0.6, and without this a row that left the
        // intensity alone could still pass.
        sun->intensity = 123.0f;
        controller->SetSkyState(static_cast<SkyState>(c.state), false);
        // The number is kept as given, even 7, which names no state.
        EXPECT_EQ(static_cast<int>(controller->_skyState), c.state);
        EXPECT_EQ(SkyboxSettings::skybox(), c.skybox) << c.state;
        // The last row looks like state 4 but leaves the night loop muted: the sound does not
        // treat an unknown value as night.
        EXPECT_EQ(!sound->SoundNight->mute, c.nightLoop) << c.state;
        EXPECT_EQ(sun->color, glm::vec4(c.colour, 1.0f)) << c.state;
        EXPECT_FLOAT_EQ(sun->intensity, c.intensity) << c.state;
        EXPECT_FLOAT_EQ(sun->shadowStrength, c.shadow) << c.state;
        // The environment lighting follows the new skybox.
        EXPECT_EQ(DynamicGI::environmentUpdateCount(), ++updates);
        EXPECT_EQ(DynamicGI::environmentSkybox(), c.skybox);
    }
    // Not connected: nothing is sent, nothing fails.
    EXPECT_FALSE(TarnSystem::TarnAvatarsManagerTestAccess::HasHub());

    // Without the sound component nothing changes, the state included.
    Destroy(sound);
    loop.RunFrame(kFrame);
    // The call throws before it writes anything, so the state is still the 7 of the table's last
    // row and not Noon.
    EXPECT_THROW(controller->SetSkyState(SkyState::Noon, false), std::runtime_error);
    EXPECT_EQ(static_cast<int>(controller->_skyState), 7);
}

// The ramp takes three seconds of frame time between 0.6 and 10000, a span of 9999.4. Half-second
// frames make six steps of about 1666.57, so the first step up gives about 1667.17 and the sixth
// lands on 10000. The call returns true only on the step that reaches the end.
TEST_F(ControllerTest, WhiteOutRampFrameByFrame) {
    Build();
    // The frame comes first because the ramp advances by the length of the last frame, not by a
    // time passed to it.
    auto step = [&](bool raise, float frame) {
        loop.RunFrame(frame);
        return controller->UpdateWhiteoutIntensity(raise);
    };
    for (int k = 1; k <= 5; ++k) {
        EXPECT_FALSE(step(true, 0.5f)) << k;
        EXPECT_NEAR(sun->intensity, 0.6f + 9999.4f * k / 6.0f, 0.01f) << k;
    }
    EXPECT_TRUE(step(true, 0.5f));
    EXPECT_FLOAT_EQ(sun->intensity, 10000.0f);
    // Reaching the end sets the timer back to zero, so the next ramp has its full three seconds.
    EXPECT_EQ(Access::WhiteoutTimer(*controller), 0.0f);
    // Lowering starts from the beginning again and ends exactly at rest.
    for (int k = 1; k <= 5; ++k) {
        EXPECT_FALSE(step(false, 0.5f)) << k;
        EXPECT_NEAR(sun->intensity, 10000.0f - 9999.4f * k / 6.0f, 0.01f) << k;
    }
    EXPECT_TRUE(step(false, 0.5f));
    EXPECT_FLOAT_EQ(sun->intensity, TarnUIController::NORMAL_INTENSITY);

    // One long frame completes a ramp at once.
    EXPECT_TRUE(step(true, 3.5f));
    // 3.5 seconds is more than the ramp lasts; the intensity stops at its end and does not
    // overshoot.
    EXPECT_FLOAT_EQ(sun->intensity, 10000.0f);
    // A ramp left half way leaves the timer for the next one, in either direction.
    EXPECT_FALSE(step(true, 1.5f));
    EXPECT_FALSE(step(false, 1.0f));
    // The timer carries over: 1.5 s from the raise plus 1.0 s make 2.5 s of lowering, so 10000 -
    // 9999.4 * 2.5 / 3, about 1667.17. Another half second then completes the three.
    EXPECT_NEAR(sun->intensity, 10000.0f - 9999.4f * 2.5f / 3.0f, 0.01f);
    EXPECT_TRUE(step(false, 0.5f));
    EXPECT_FLOAT_EQ(sun->intensity, 0.6f);

    // Colour, skybox and shadows stay as the sky left them.
    controller->SetSkyState(SkyState::Dusk, false);
    // One step of a new ramp over the dusk sky: it may change the sun's intensity and nothing else
    // that the sky had set.
    step(true, 1.0f);
    EXPECT_EQ(sun->color, glm::vec4(1, 0.56f, 0.44f, 1));
    EXPECT_FLOAT_EQ(sun->shadowStrength, 1.0f);
    EXPECT_EQ(SkyboxSettings::skybox(), dusk);
}

TEST_F(ControllerTest, GainTable) {
    struct Case {
        float slider, master, river, env;
    };
    // The slider's zero gives -80 and not the range's lower end, so the three columns agree there,
    // while a slider of 1 is already back inside the range. Above 100 the upper end holds; below 0
    // it is -80 again.
    const std::vector<Case> cases = {
        {0, -80, -80, -80},
        {1, -7.680f, -53.591f, -39.732f},
        {10, 2.175f, -34.862f, -19.975f},
        {25, 8.746f, -26.995f, -12.033f},
        {50, 14.250f, -21.005f, -6.018f},
        {100, 20, -15, 0},
        {250, 20, -15, 0},
        {-5, -80, -80, -80},
    };
    using TarnSystem::TarnUtil;
    for (const Case& c : cases) {
        EXPECT_NEAR(TarnUtil::GetGainDb(-10, 20, c.slider), c.master, 5e-4f) << c.slider;
        EXPECT_NEAR(TarnUtil::GetGainDb(-70, -15, c.slider), c.river, 5e-4f) << c.slider;
        EXPECT_NEAR(TarnUtil::GetGainDb(-70, 0, c.slider), c.env, 5e-4f) << c.slider;
    }
    // Compared exactly, as -80 is a fixed floor here; the table's figures are rounded to three
    // places and need their tolerance.
    EXPECT_EQ(TarnUtil::GetGainDb(-10, 20, std::nanf("")), -80.0f);
}

TEST_F(ControllerTest, MixerVolumesAndTheirLogLines) {
    Build();
    // These values are decibels already and go to the mixer unchanged; turning a slider position
    // into decibels is a separate step, covered by the gain table.
    controller->SetAudioVolume("ExposedParam_Master", 20.0f);
    controller->SetAudioVolume("ExposedParam_Env", -19.5f);
    float db = 0;
    ASSERT_TRUE(controller->_audioMixer->GetFloat("ExposedParam_Master", db));
    EXPECT_FLOAT_EQ(db, 20.0f);
    ASSERT_TRUE(controller->_audioMixer->GetFloat("ExposedParam_Env", db));
    EXPECT_FLOAT_EQ(db, -19.5f);
    // The number is written without needless decimals: 20.0f as "20db", -19.5f as "-19.5db".
    EXPECT_TRUE(log.Contains(LogLevel::Info, "★[ExposedParam_Master] 20db"));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "★[ExposedParam_Env] -19.5db"));
    // An unknown parameter changes nothing but is logged.
    controller->SetAudioVolume("ExposedParam_Wind", 3.0f);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "★[ExposedParam_Wind] 3db"));
    // Without a mixer nothing happens, not even the log line.
    controller->_audioMixer.reset();
    controller->SetAudioVolume("ExposedParam_Master", 1.0f);
    // The value 1 was not used with this parameter before, so the line could only come from the
    // call just made.
    EXPECT_FALSE(log.ContainsSubstring(LogLevel::Info, "★[ExposedParam_Master] 1db"));
}

// Finds message boxes in the scene. They are roots of their own, unlike the progress overlay,
// which sits under the controller. A box already marked for destruction counts as closed, although
// it stays in the scene until the frame removes it.
class MessageBoxTest : public ControllerTest {
  protected:
    // The one open box's document root.
    std::shared_ptr<VisualElement> OpenBox() {
        // Gives the first match, so it is clear which box is meant only while one is open; null
        // when there is none.
        for (GameObject* root : Scene::Active().Roots())
            if (root->name == "TarnUIMessage(Clone)" && !root->destroyPending())
                return root->GetComponent<UIDocument>()->rootVisualElement();
        return nullptr;
    }
    int OpenBoxes() {
        int n = 0;
        for (GameObject* root : Scene::Active().Roots())
            if (root->name == "TarnUIMessage(Clone)" && !root->destroyPending()) ++n;
        return n;
    }
};

// With only the first caption set, the second button is hidden. The box opens within the call, and
// the returned task stays pending until a button is pressed.
TEST_F(MessageBoxTest, OneButtonShowsOneAndAnswersWithIt) {
    Build();
    TarnUIMessage::MessageInfo info;
    info.Title = "確認";
    info.Message = "新しいバージョンがあります";
    info.ButtonCaption1 = "OK";
    auto box = controller->MessageBoxAsync(info);
    auto root = OpenBox();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->Q<Label>("LabelTitle")->text, "確認");
    EXPECT_EQ(root->Q<Label>("LabelMessage")->text, "新しいバージョンがあります");
    auto b1 = root->Q<Button>("Button1");
    auto b2 = root->Q<Button>("Button2");
    EXPECT_EQ(b1->text, "OK");
    EXPECT_EQ(b1->style.display.value(), DisplayStyle::Flex);
    EXPECT_EQ(b2->style.display.value(), DisplayStyle::None);
    // Besides showing that time alone does not answer the box, this frame lays out the panel,
    // which gives the button the bounds used for the tap.
    loop.RunFrame(kFrame);
    EXPECT_FALSE(box.IsCompleted());

    // Pressed as a user does: a tap where the button lies on the panel.
    const Rect r = b1->worldBound();
    // The tap goes through the panel's own picking at the button's centre, so it would miss if the
    // button were covered or had no size.
    Panel& panel = *Panel::Default();
    panel.PointerDown({r.x + r.width / 2, r.y + r.height / 2});
    panel.PointerUp({r.x + r.width / 2, r.y + r.height / 2});
    ASSERT_TRUE(loop.RunUntil([&] { return box.IsCompleted(); }, 10, kFrame));
    EXPECT_EQ(box.GetResult(), TarnUIMessage::MessageResult::Button1);
    loop.RunFrame(kFrame);
    EXPECT_EQ(OpenBoxes(), 0);
}

// Covers two rules: a box keeps its first answer, and each box answers only its own caller.
TEST_F(MessageBoxTest, TwoQuickClicksAnswerWithTheFirstAndBoxesAreTheirOwn) {
    Build();
    TarnUIMessage::MessageInfo info;
    info.Title = "夜";
    info.Message = "夜にしますか？";
    info.ButtonCaption1 = "はい";
    info.ButtonCaption2 = "いいえ";
    auto first = controller->MessageBoxAsync(info);
    // Fetched before the second box opens, while there is only one to find.
    auto firstRoot = OpenBox();
    auto second = controller->MessageBoxAsync(info);
    EXPECT_EQ(OpenBoxes(), 2);
    EXPECT_EQ(firstRoot->Q<Button>("Button2")->style.display.value(), DisplayStyle::Flex);
    EXPECT_EQ(firstRoot->Q<Button>("Button2")->text, "いいえ");

    // Both clicks come before any frame runs, so the box is still there for the second one; the
    // answer stays Button2.
    firstRoot->Q<Button>("Button2")->Click();
    firstRoot->Q<Button>("Button1")->Click();
    ASSERT_TRUE(loop.RunUntil([&] { return first.IsCompleted(); }, 10, kFrame));
    EXPECT_EQ(first.GetResult(), TarnUIMessage::MessageResult::Button2);
    loop.RunFrame(kFrame);
    // The other box still waits for its own answer.
    EXPECT_FALSE(second.IsCompleted());
    EXPECT_EQ(OpenBoxes(), 1);
    // Only the second box is left by now, so OpenBox can mean no other.
    OpenBox()->Q<Button>("Button1")->Click();
    ASSERT_TRUE(loop.RunUntil([&] { return second.IsCompleted(); }, 10, kFrame));
    EXPECT_EQ(second.GetResult(), TarnUIMessage::MessageResult::Button1);
}

// A box that goes before any press (the app ends with it open) gives the answer its caller
// asked for then; a press before that keeps its own answer.
TEST_F(MessageBoxTest, ABoxGoneUnansweredGivesItsClosedAnswer) {
    Build();
    // Two passes, each with a new box. The closed answer is Button2 and the press is on Button1,
    // so the result tells which of the two was used.
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed first" : "not pressed");
        TarnUIMessage::MessageInfo info;
        info.Title = "警告";
        info.Message = "夜に変更しますか？";
        info.ButtonCaption1 = "変更する";
        info.ButtonCaption2 = "キャンセル";
        info.ClosedAnswer = TarnUIMessage::MessageResult::Button2;
        auto box = controller->MessageBoxAsync(info);
        auto root = OpenBox();
        ASSERT_TRUE(root);
        if (pressed) root->Q<Button>("Button1")->Click();
        GameObject* object = nullptr;
        for (GameObject* r : Scene::Active().Roots())
            if (r->name == "TarnUIMessage(Clone)") object = r;
        ASSERT_TRUE(object);
        // Removed at once, with no frame between the click and the removal, so in the second pass
        // the click has to have fixed the answer already.
        DestroyImmediate(object);
        ASSERT_TRUE(loop.RunUntil([&] { return box.IsCompleted(); }, 10, kFrame));
        EXPECT_EQ(box.GetResult(), pressed ? TarnUIMessage::MessageResult::Button1
                                           : TarnUIMessage::MessageResult::Button2);
        EXPECT_EQ(OpenBoxes(), 0);
    }
}

// Walks the overlay through starts and ends that do not pair up. A start always shows the overlay
// with the new caption, even when the count only climbs from -1 to 0. An end takes one off and
// hides the overlay once the count is zero or less.
TEST_F(ControllerTest, ProgressCountsAsThePartHasIt) {
    Build();
    // Puts the state into one string: "none" before the first start creates the overlay, then "up"
    // or "down" with the caption. The caption stays after hiding, hence "down B".
    auto shown = [&] {
        GameObject* overlay = Access::Progress(*controller);
        if (!overlay) return std::string("none");
        auto root = overlay->GetComponent<UIDocument>()->rootVisualElement();
        bool up = root->Q("LoadingOverlay")->style.display.value() == DisplayStyle::Flex;
        return (up ? "up " : "down ") + root->Q<Label>("ProgressText")->text;
    };
    struct Step {
        const char* op;  // "+caption" starts, "-" ends
        const char* shown;
        int count;
    };
    // An end before any start does nothing; the count is not clamped.
    const std::vector<Step> steps = {
        {"-", "none", 0},   {"+A", "up A", 1},   {"+B", "up B", 2},  {"-", "up B", 1},
        {"-", "down B", 0}, {"-", "down B", -1}, {"+C", "up C", 0},  {"-", "down C", -1},
        {"+D", "up D", 0},  {"+E", "up E", 1},   {"-", "down E", 0},
    };
    for (const Step& s : steps) {
        // The sign is cut off before the call, so "+A" starts with the caption "A".
        if (s.op[0] == '+')
            controller->ProgressStart(s.op + 1);
        else
            controller->ProgressEnd();
        EXPECT_EQ(shown(), s.shown) << s.op;
        EXPECT_EQ(Access::ProgressCount(*controller), s.count) << s.op;
    }
    // The one overlay sits under the controller.
    EXPECT_EQ(Access::Progress(*controller)->transform()->parent(), controller->transform());
}

// Five quarter-second frames at one turn per second make 450 degrees, which the angle keeps as 90.
// The same value has to reach the element's style.
TEST_F(ControllerTest, SpinnerTurnsOncePerSecondAndRestartsAtEveryStart) {
    Build();
    controller->ProgressStart("Load");
    auto* progress = Access::Progress(*controller)->GetComponent<TarnSystem::TarnUIProgress>();
    loop.RunFrames(5, 0.25f);
    EXPECT_NEAR(progress->currentAngle(), 0.0f + 5 * 90.0f - 360.0f, 1e-3f);
    auto spinner = progress->GetComponent<UIDocument>()->rootVisualElement()->Q("Spinner");
    EXPECT_NEAR(spinner->style.rotate.value(), 90.0f, 1e-3f);
    controller->ProgressStart("Again");
    // A second start sets the angle to zero although the overlay was already up.
    EXPECT_EQ(progress->currentAngle(), 0.0f);
    // Hidden, it stands still.
    controller->ProgressEnd();
    // Two starts are open, so it takes this second end to hide the overlay.
    controller->ProgressEnd();
    loop.RunFrames(2, 0.25f);
    EXPECT_EQ(progress->currentAngle(), 0.0f);
}

// Uses the facade first with a controller and then without one. In the first half the calls must
// reach the controller; in the second each must give its fallback and not throw.
TEST_F(ControllerTest, FacadeForwardsToTheController) {
    Build();
    auto& ui = TarnSystem::TarnUITestAccess::Rebind();
    ASSERT_EQ(ui.Controller(), controller);
    EXPECT_EQ(ui.GetTarnUI("PlayUI"), Screen("PlayUI"));
    EXPECT_THROW(ui.GetTarnUI("Nowhere"), std::out_of_range);
    ui.SetSkyState(SkyState::Dusk, false);
    EXPECT_EQ(ui.SkyState(), SkyState::Dusk);
    EXPECT_FLOAT_EQ(sun->intensity, 0.8f);
    ui.SetAudioVolume("ExposedParam_River", -30.0f);
    float db = 0;
    ASSERT_TRUE(controller->_audioMixer->GetFloat("ExposedParam_River", db));
    EXPECT_FLOAT_EQ(db, -30.0f);
    std::vector<std::string> told;
    int id = ui.AddProgressListener([&](bool started, const std::string& caption) {
        told.push_back(started ? caption : "end");
    });
    ui.ProgressStart("Connect");
    EXPECT_EQ(Access::ProgressCount(*controller), 1);
    ui.ProgressEnd();
    EXPECT_EQ(Access::ProgressCount(*controller), 0);
    ui.RemoveProgressListener(id);
    EXPECT_EQ(told, (std::vector<std::string>{"Connect", "end"}));
    // One frame longer than the three-second ramp, so the single call below completes it and
    // returns true.
    loop.RunFrame(4.0f);
    EXPECT_TRUE(ui.UpdateWhiteoutIntensity(true));
    Task<void> toPlay = controller->OnChangeUI("PlayUI");
    loop.RunFrame(kFrame);
    EXPECT_TRUE(ui.IsHitMenu({50.0f, static_cast<float>(Screen::height()) - 30.0f}));

    // Once the controller is gone the facade answers as without one.
    DestroyImmediate(controller->gameObject());
    EXPECT_EQ(ui.Controller(), nullptr);
    // The fallback is always Noon, not the last state seen, which was Dusk.
    EXPECT_EQ(ui.SkyState(), SkyState::Noon);
    // Without a controller a lookup gives null, even for a name that was registered; with one, an
    // unknown name throws.
    EXPECT_EQ(ui.GetTarnUI("PlayUI"), nullptr);
    EXPECT_FALSE(ui.UpdateWhiteoutIntensity(true));
    EXPECT_FALSE(ui.IsHitMenu({0, 0}));
    // The rest do nothing, and the font size is the facade's own.
    const float intensity = sun->intensity;
    // The line count, the sky state, the intensity and the log are checked after the block, so a
    // call that quietly did something would show up there.
    int lines = 0;
    const int watcher = ui.AddMessageListener([&](GameObject*, const std::string&) { ++lines; });
    EXPECT_NO_THROW({
        ui.ProgressStart("Connect");
        ui.ProgressEnd();
        ui.SetSkyState(SkyState::Night, true);
        ui.SetAudioVolume("ExposedParam_Master", 1.0f);
        ui.OnRecieveMessage(nullptr, "hello");
    });
    ui.RemoveMessageListener(watcher);
    EXPECT_EQ(lines, 1);  // the watchers are still told
    EXPECT_EQ(ui.SkyState(), SkyState::Noon);
    EXPECT_FLOAT_EQ(sun->intensity, intensity);
    EXPECT_FALSE(log.ContainsSubstring(LogLevel::Info, "★[ExposedParam_Master] 1db"));
    EXPECT_FLOAT_EQ(ui.GetFontSize(), 12.0f);
    ui.SetFontSize(15.0f);
    EXPECT_FLOAT_EQ(ui.GetFontSize(), 15.0f);
    // The size is not held by the controller, so destroying that does not restore it; the test
    // puts back the 12 it found.
    ui.SetFontSize(12.0f);
}

// A name plate is a label in the play screen's document, although the top screen is the one
// displayed here. Each frame it takes its place from the avatar's head and its size from the
// facade's font size less 3.
TEST_F(ControllerTest, NamePlatesDrawOnThePlayScreenAtTheUiFontSize) {
    Build();
    auto& ui = TarnSystem::TarnUITestAccess::Rebind();
    ui.SetFontSize(20.0f);
    // Five metres from the avatar: the label floats 0.3 m over the head.
    topCamera->transform()->SetPosition({0, 0, -5});
    topCamera->transform()->LookAt({0, 1.6f, 0});
    GameObject* avatar = hollowfen::test::MakeHumanoid("player-2");
    avatar->AddComponent<Animator>();
    auto* plate = avatar->AddComponent<TarnSystem::TarnAvatarNamePlate>();
    plate->SetPlayerName(std::string("Bob"));
    loop.RunFrame(kFrame);

    // The label sits in the play screen's document, over the head, at the UI size minus 3.
    auto root = Screen("PlayUI")->GetComponent<UIDocument>()->rootVisualElement();
    auto label = plate->_nameLabel;
    ASSERT_TRUE(label);
    ASSERT_TRUE(root->Contains(label.get()));
    EXPECT_EQ(label->text, "Bob");
    EXPECT_EQ(label->style.fontSize, 17.0f);
    const Vector3 head = TarnSystem::TarnUtil::GetHeadPosition(avatar);
    // The expected place is worked out with the same projection from the avatar's real head
    // position, so the test does not depend on the size of the panel.
    const Vector2 at =
        CameraTransformWorldToPanel(*Panel::Default(), head + Vector3(0, 0.3f, 0), *topCamera);
    EXPECT_NEAR(label->style.left->value, at.x, 0.01f);
    EXPECT_NEAR(label->style.top->value, at.y, 0.01f);
    ui.SetFontSize(12.0f);
    loop.RunFrame(kFrame);
    // 12 less 3: the size is read again each frame, so a change reaches plates that already exist.
    EXPECT_EQ(label->style.fontSize, 9.0f);

    auto shown = [&] { return label->style.display.value() == DisplayStyle::Flex; };
    // A wall between the camera and the head hides it; turned away, so does the camera.
    GameObject* wall = GameObject::Create("Wall");
    wall->transform()->SetPosition({0, 1.6f, -2.5f});
    // A collider with nothing to draw is enough to hide the plate. It is 0.2 thick around z =
    // -2.5, halfway to the camera at z = -5.
    wall->AddComponent<BoxCollider>()->size = {4, 4, 0.2f};
    loop.RunFrame(kFrame);
    EXPECT_FALSE(shown());
    DestroyImmediate(wall);
    loop.RunFrame(kFrame);
    EXPECT_TRUE(shown());
    // The camera stays where it is and now faces away from the avatar, which puts the head behind
    // it.
    topCamera->transform()->LookAt({0, 1.6f, -20});
    loop.RunFrame(kFrame);
    EXPECT_FALSE(shown());
}

// The controller looks for the log view at the time of each call, so a view added long after
// start-up is found by the next one.
TEST_F(ControllerTest, LogViewToggle) {
    Build();
    controller->SetDebugView();  // no log view: nothing
    auto* view = controller->gameObject()->AddComponent<TarnSystem::DebugView>();
    loop.RunFrame(kFrame);
    ASSERT_TRUE(view->enabled());
    controller->SetDebugView();
    EXPECT_FALSE(view->enabled());
    controller->SetDebugView();
    EXPECT_TRUE(view->enabled());
}

// Made outside Scene::Build, so the creation step runs inside AddComponent, before a camera could
// be assigned. Its failure is logged as an error and does not reach the caller, which still gets
// the component; a later camera switch on it throws.
TEST_F(ControllerTest, MissingCamerasAreLoggedAndEndTheCreationStep) {
    GameObject* object = GameObject::Create("TarnUIController");
    auto* bare = object->AddComponent<TarnUIController>();
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Camera wa not set."));
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "_topCamera is not set"));
    EXPECT_THROW(bare->ChangeCamera(ChangeCam::Toggle), std::runtime_error);
}

}  // namespace
