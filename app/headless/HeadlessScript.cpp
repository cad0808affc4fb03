/*
 * Plays the visit as one coroutine that moves on frame by frame. Run loads the map, joins the
 * room, hands over to Visit and then leaves; Visit builds its steps from Aim, Tap, Drag and
 * WalkTo, with WaitUntil polling for the effect. A step that fails does not throw: it sets
 * missed_, and the visit goes on with the next one. Stopping is what cuts the visit short, and Run
 * turns all of this into the exit code.
 */
#include "app/headless/HeadlessScript.h"

#include <algorithm>
#include <cmath>

#include "actors/TarnAvatarLocal.h"
#include "actors/TarnStateManager.h"
#include "app/scene/CampScene.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/physics/Physics.h"
#include "session/TarnAvatarsManager.h"
#include "voice/VivoxVoiceManager.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace hollowfen::headless {

namespace {

using Action = TarnSystem::TarnAnimController::ActionDef;
using hollowfen::scene::CampLayout;
using TarnSystem::SkyState;
using TarnSystem::TarnAvatarsManager;

constexpr float kDragStepPixels = 20.0f;  // per frame, as a finger moves
constexpr float kAimTolerance = 1.5f;     // degrees
// Bounds the correction loop in Aim, so a point the view cannot settle on does not hold up the
// visit.
constexpr int kAimAttempts = 6;

void Say(const std::string& line) { engine::Log::Info("script: " + line); }

bool Moving(Action a) { return a == Action::WALK || a == Action::RUN; }

// Heading (degrees, 0 along +z, 90 along +x) and pitch (positive looking down) of a direction.
engine::Vector2 LookOf(const engine::Vector3& direction) {
    // With x as the first argument of atan2 the heading is 0 along +z: (1, 0, 0) gives 90.
    // Straight down, (0, -1, 0), the flat length is 0 and the pitch comes out as 90, with no
    // division by zero.
    float flat = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    return {glm::degrees(std::atan2(direction.x, direction.z)),
            glm::degrees(std::atan2(-direction.y, flat))};
}

}  // namespace

// The camera rig, the observer and the stop flag are held by reference and must outlive the script
// and its running task.
HeadlessScript::HeadlessScript(HeadlessOptions options, CameraRig& cameras, RoomObserver& observer,
                               const std::atomic<bool>& stop)
    : options_(std::move(options)), cameras_(cameras), observer_(observer), stop_(stop) {}

// Both reasons end the waits in the same way; Run tells them apart afterwards to choose the exit
// code.
bool HeadlessScript::Stopping() const {
    return stop_.load() || TarnAvatarsManager::getInstance()->IsConnectionLost();
}

// Looked up anew on each call and not cached, since the avatar can go away between two frames of a
// wait. Callers have to test for null.
TarnSystem::TarnAvatarLocal* HeadlessScript::Local() const {
    engine::GameObject* avatar = TarnAvatarsManager::getInstance()->GetLocalPlayer();
    return avatar ? avatar->GetComponent<TarnSystem::TarnAvatarLocal>() : nullptr;
}

// The parameters are taken by value because the coroutine goes on over many frames, after a
// caller's temporaries could be gone.
engine::Task<bool> HeadlessScript::WaitUntil(std::function<bool()> done, double seconds,
                                             std::string what) {
    const double end = engine::Time::time() + seconds;
    // The condition is tested before the stop request and the clock, so one that already holds
    // costs no frame and one that comes true in the last frame still counts. A stop answers false
    // without setting missed_: it is not a failed step.
    while (!done()) {
        if (Stopping()) co_return false;
        if (engine::Time::time() > end) {
            engine::Log::Warning("script: " + what + " did not happen within " +
                                 std::to_string(static_cast<int>(seconds)) + " s");
            missed_ = true;
            co_return false;
        }
        co_await engine::NextFrame();
    }
    co_return true;
}

// Returns early on a stop without saying so; callers that care ask Stopping() afterwards.
engine::Task<void> HeadlessScript::Wait(double seconds) {
    const double end = engine::Time::time() + seconds;
    while (engine::Time::time() < end && !Stopping()) co_await engine::NextFrame();
}

// True means only that the press and release were played, not that they hit something; callers
// wait for the effect themselves.
engine::Task<bool> HeadlessScript::Tap(engine::Vector3 world, std::string what) {
    engine::Camera* camera = engine::Camera::main();
    if (!camera) {
        engine::Log::Warning("script: no camera to tap " + what + " through");
        missed_ = true;
        co_return false;
    }
    engine::Vector3 screen = camera->WorldToScreenPoint(world);
    // A point behind the camera can still project to coordinates inside the picture, so the depth
    // is tested as well. One pixel is kept free at the edges: at a width of 1280, x may run from 1
    // to 1279.
    if (screen.z <= 0.0f || screen.x < 1.0f || screen.y < 1.0f ||
        screen.x > static_cast<float>(camera->pixelWidth() - 1) ||
        screen.y > static_cast<float>(camera->pixelHeight() - 1)) {
        engine::Log::Warning("script: " + what + " is not in view");
        missed_ = true;
        co_return false;
    }
    engine::Pointer& pointer = engine::Input::AddPointer();
    pointer.position = {screen.x, screen.y};
    // Pressed and released in separate frames, so that code reading the input once per frame gets
    // to see both states.
    pointer.isPressed = true;
    co_await engine::NextFrame();
    pointer.isPressed = false;
    co_await engine::NextFrame();
    co_return true;
}

engine::Task<void> HeadlessScript::Drag(engine::Vector2 delta) {
    engine::Pointer& pointer = engine::Input::AddPointer();
    const engine::Vector2 centre{engine::Screen::width() * 0.5f, engine::Screen::height() * 0.5f};
    pointer.position = centre;
    pointer.isPressed = true;
    // One frame with the press at rest gives the drag its starting point before it moves.
    co_await engine::NextFrame();
    // The longer axis sets the number of steps: {300, 40} takes ceil(300 / 20) = 15 steps, each 20
    // pixels across and about 2.7 along the other axis. A zero delta still gets one step.
    const int steps =
        std::max(1, static_cast<int>(std::ceil(std::max(std::abs(delta.x), std::abs(delta.y)) /
                                               kDragStepPixels)));
    for (int i = 1; i <= steps; ++i) {
        // Computed from the centre each time and not added up, so rounding does not build up and
        // the last step lands on centre + delta.
        pointer.position = centre + delta * (static_cast<float>(i) / static_cast<float>(steps));
        co_await engine::NextFrame();
    }
    pointer.isPressed = false;
    co_await engine::NextFrame();
}

// Works by feedback: measure the error, drag it away, measure again, until both angles are within
// tolerance. It reports no failure; if the point is still out of view, the Tap that follows
// records the miss.
engine::Task<void> HeadlessScript::Aim(engine::Vector3 world) {
    TarnSystem::TarnCameraFps* fps = cameras_.fps();
    for (int attempt = 0; attempt < kAimAttempts && !Stopping(); ++attempt) {
        engine::Transform* view = fps->transform();
        engine::Vector2 now = LookOf(view->forward());
        engine::Vector2 wanted = LookOf(world - view->position());
        // Takes the short way round: from 170 to -170 degrees is a turn of 20, not -340. Pitch
        // stays within -90 to 90, so a plain difference is enough there.
        float yaw = engine::DeltaAngle(now.x, wanted.x);
        float pitch = wanted.y - now.y;
        if (std::abs(yaw) < kAimTolerance && std::abs(pitch) < kAimTolerance) break;
        // In the first-person view a drag to the right turns the look left and a drag up
        // tilts it down.
        co_await Drag({-yaw / fps->_sensitivity, pitch / fps->_sensitivity});
    }
}

engine::Task<bool> HeadlessScript::WalkTo(engine::Vector3 world, std::string what) {
    co_await Aim(world);
    if (!co_await Tap(world, what)) co_return false;
    // The avatar may have gone during the two frames of the tap.
    if (!Local()) co_return false;
    // A destination close by may end the walk before it shows; only the end is waited for.
    const bool missedBefore = missed_;
    // The result is ignored and missed_ put back, so a walk too short to be noticed costs a
    // warning in the log but not the exit code. Restoring the earlier value, not false, keeps
    // misses from previous steps.
    co_await WaitUntil([this] { return Local() && Moving(Local()->GetAction()); }, 3.0,
                       "the start of the walk to " + what);
    missed_ = missedBefore;
    // If the start was never seen, this holds at once as long as the avatar stands still. Without
    // an avatar it cannot hold, so the wait runs until the time is up or a stop comes.
    co_return co_await WaitUntil([this] { return Local() && !Moving(Local()->GetAction()); }, 60.0,
                                 "the walk to " + what);
}

engine::Task<bool> HeadlessScript::Visit() {
    TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
    // Seat 1 gives index 0 and side -1, seat 2 gives index 1 and side +1. Two clients with
    // different seats therefore walk to mirrored spots and use different chairs and logs.
    const int seat = options_.seat - 1;
    const float side = seat == 0 ? -1.0f : 1.0f;

    if (options_.waitForPeer > 0.0) {
        Say("waiting for another player");
        // If nobody comes in time this counts as a missed step, but the visit goes on alone.
        co_await WaitUntil([this] { return observer_.RemoteCount() > 0; }, options_.waitForPeer,
                           "another player");
    }
    if (Stopping()) co_return false;

    Say("walking");
    co_await WalkTo({side * 3.0f, 0.0f, -1.0f}, "the ground");
    // The result of WalkTo is not looked at: a missed walk lets the next step try, and only a stop
    // ends the visit here.
    if (Stopping()) co_return false;

    const char* chair = CampLayout::kChairs[seat];
    Say(std::string("sitting on ") + chair);
    engine::Vector3 seatPoint = CampLayout::kChairSeats[seat] + engine::Vector3(0, 0.05f, 0);
    co_await Aim(seatPoint);
    // When the tap could not be made, the miss is already recorded and waiting up to 60 seconds
    // for its effect would be pointless.
    if (co_await Tap(seatPoint, chair)) {
        co_await WaitUntil([this] { return Local() && Local()->GetAction() == Action::SIT; }, 60.0,
                           std::string("sitting on ") + chair);
    }
    co_await Wait(1.5);
    Say("looking around");
    co_await Drag({-150.0f, 0.0f});
    // Each drag starts again at the centre, so after -150 this one leaves a net 150 pixels to the
    // right.
    co_await Drag({300.0f, 40.0f});
    co_await Wait(1.0);
    if (Stopping()) co_return false;

    Say("getting up");
    co_await WalkTo({side * 0.5f, 0.0f, 4.5f}, "the ground by the fire");
    if (Stopping()) co_return false;

    const char* log = CampLayout::kFirewood[seat];
    Say(std::string("picking up ") + log);
    engine::Vector3 logPoint = CampLayout::kLogs[seat];
    co_await Aim(logPoint);
    if (co_await Tap(logPoint, log)) {
        co_await WaitUntil(
            [this] {
                auto* local = Local();
                // The log counts as picked up when the animator's state says an item is held, not
                // when the pick-up action starts.
                return local && TarnSystem::TarnStateManager::getInstance(local->_animator.get())
                                    ->HoldingItem;
            },
            60.0, std::string("picking up ") + log);
    }
    if (Stopping()) co_return false;

    Say("stoking the bonfire");
    engine::Vector3 firePoint = CampLayout::kBonfire + engine::Vector3(0, 0.3f, 0);
    co_await Aim(firePoint);
    if (co_await Tap(firePoint, "the bonfire")) {
        co_await WaitUntil([this] { return Local() && Local()->GetAction() == Action::STOKE; },
                           60.0, "stoking the bonfire");
    }
    co_await Wait(3.0);
    if (Stopping()) co_return false;

    Say("looking through the orbit view");
    // Toggle leads to the orbit view because Run chose the first-person view before the visit; the
    // second toggle below goes back to it.
    cameras_.ChangeCamera(CameraRig::ChangeCam::Toggle, session->GetLocalPlayer());
    co_await Drag({120.0f, -30.0f});
    // The wheel is turned for one frame and then set back to zero, so the scroll is a single
    // movement.
    engine::Input::AddMouse().scroll = {0.0f, 2.0f};
    co_await engine::NextFrame();
    engine::Input::AddMouse().scroll = {0.0f, 0.0f};
    co_await Wait(1.0);
    cameras_.ChangeCamera(CameraRig::ChangeCam::Toggle, session->GetLocalPlayer());

    Say("head light on");
    session->Light(1);
    // From here on a stop only shortens the waits: the chat line and the sky are still sent, and
    // the last line of the visit reports the stop.
    co_await Wait(1.0);

    std::string chat = options_.chat.value_or("こんばんは、" + options_.name + "です");
    Say("saying \"" + chat + "\"");
    session->SendMessage(chat);
    co_await Wait(1.0);

    // Without --sky the two seats share different skies, dusk for seat 1 and cloudy for seat 2.
    SkyState sky = options_.sky.value_or(seat == 0 ? SkyState::Dusk : SkyState::Cloudy);
    Say("sky " + SkyStateName(sky));
    session->SendSkyState(sky);

    Say("staying a while");
    co_await Wait(options_.linger);
    co_return !Stopping();
}

engine::Task<int> HeadlessScript::Run() {
    TarnAvatarsManager* session = TarnAvatarsManager::getInstance();
    session->SetPlayerName(options_.name);
    // The map first, around the starting point, as the top screen's connect does.
    engine::GameObject* controller = engine::GameObject::Find("TarnUIController");
    engine::GameObject* start = engine::GameObject::Find("StartPoint");
    auto* streamer =
        controller ? controller->GetComponent<TarnSystem::TarnMapStreamingManager>() : nullptr;
    auto* surface =
        controller ? controller->GetComponent<TarnSystem::TarnNavMeshSurfaceManager>() : nullptr;
    if (!streamer || !surface || !start) {
        engine::Log::Error("script: the scene has no map streamer or starting point");
        co_return kNotJoined;
    }
    // There is no avatar yet, so the start point stands in for the player; both are pointed at the
    // avatar after the join.
    streamer->playerTransform = start->transform();
    surface->_playerTransform = start->transform();
    // The scene's loose items (the firewood) would fall through the ground that is not there
    // yet: they hold still until it is.
    std::vector<engine::Ref<engine::Rigidbody>> held;
    for (engine::GameObject* root : engine::Scene::Active().Roots())
        for (auto* body : root->GetComponentsInChildren<engine::Rigidbody>(true))
            if (body->useGravity) {
                // Only bodies that had gravity are changed and remembered, so those without it do
                // not gain it later.
                body->useGravity = false;
                held.emplace_back(body);
            }
    Say("loading the map");
    engine::Task<void> loading = streamer->LoadChunk();
    try {
        // A quit does not wait for a map that is still coming.
        while (!loading.IsCompleted() && !Stopping()) co_await engine::NextFrame();
        // No join was started yet, so there is no room to leave.
        if (!loading.IsCompleted()) co_return kStopped;
        // The task is already complete; awaiting it here brings out an exception from the loading,
        // which the catch turns into kNotJoined.
        co_await loading;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("script: the map could not be loaded: ") + e.what());
        co_return kNotJoined;
    }
    // The lambda below is polled for up to 120 seconds, so it holds references it can test instead
    // of raw pointers.
    engine::Ref<TarnSystem::TarnNavMeshSurfaceManager> surfaceRef(surface);
    engine::Ref<TarnSystem::TarnMapStreamingManager> streamerRef(streamer);
    engine::Task<bool> groundIn = WaitUntil(
        [surfaceRef, streamerRef] {
            // The end of LoadChunk is not enough: no chunk may still be loading, at least one must
            // be there, and the navigation mesh must have been built at least once with no update
            // running or due.
            return surfaceRef && streamerRef && streamerRef->loadingChunks().empty() &&
                   !streamerRef->loadedChunks().empty() && !surfaceRef->isUpdating() &&
                   !surfaceRef->bakeTargetChanged() && surfaceRef->_navMeshData &&
                   surfaceRef->_navMeshData->version() > 0;
        },
        120.0, "the map's ground");
    const bool ground = co_await groundIn;
    // Done before the result is looked at, so gravity comes back whether or not the ground
    // arrived.
    for (auto& body : held)
        if (body) body->useGravity = true;
    if (!ground) co_return kNotJoined;

    Say("joining room \"" + options_.room + "\" as \"" + options_.name + "\"");
    // Started in a statement of its own, as every awaited connect is.
    engine::Task<engine::GameObject*> connecting = session->ConnectHubServer(
        options_.room, options_.avatar, options_.name, CampLayout::kStartPoint);
    // A quit while the join is still out goes straight to the leave, which gives the connect
    // up; the connect then ends by itself.
    while (!connecting.IsCompleted() && !Stopping()) co_await engine::NextFrame();
    // An unfinished join counts as no avatar; awaiting it here would hold up the leave.
    engine::GameObject* avatar = connecting.IsCompleted() ? co_await connecting : nullptr;

    int code = kDone;
    if (avatar) {
        engine::Log::Info("observe: joined room " + session->GetRoomId().value_or("") + " as " +
                          session->GetPlayerId().value_or(""));
        // The map follows the avatar from now on.
        if (streamerRef) streamerRef->playerTransform = avatar->transform();
        if (surfaceRef) surfaceRef->_playerTransform = avatar->transform();
        // What the UI controller does once the avatar is in: the first-person view.
        cameras_.ChangeCamera(CameraRig::ChangeCam::FpsCamera, avatar);
        // Voice is optional: without SetVoice this part is skipped, and channels that are not
        // joined are only logged while the visit goes on.
        if (voice_) {
            // The play screen's entry: sign in (once per run), join, then the microphone on.
            engine::Task<void> signIn = voice_->StartVoiceChatAsync();
            co_await signIn;
            engine::Task<void> join = voice_->JoinVoiceChat();
            co_await join;
            voice_->SetMicMute(false);
            engine::Log::Info(
                std::string("observe: voice ") +
                (voice_->GetChatState() == TarnSystem::VivoxVoiceManager::ChatState::Chat3DIn
                     ? "channels joined"
                     : "not joined"));
        }
        bool finished = co_await Visit();
        // Later assignments win: a lost connection or a stop replaces the missed-steps code. The
        // connection is asked first because Visit answers false for it too, and it would otherwise
        // be reported as a stop.
        if (missed_) code = kStepsMissed;
        if (session->IsConnectionLost()) {
            Say("the room connection was lost");
            code = kConnectionLost;
        } else if (!finished) {
            Say("stopping early");
            code = kStopped;
        }
    } else if (stop_.load()) {
        // Only the flag leads here, not Stopping(): a connection lost while joining ends as
        // kNotJoined.
        Say("stopping early");
        code = kStopped;
    } else {
        engine::Log::Error("script: could not join the room");
        code = kNotJoined;
    }

    // The play screen's exit: leave, and empty the registry without waiting for the reply.
    Say("leaving");
    if (voice_) {
        // Muted before the channels are left, and voice is left before the room, the reverse of
        // the entry.
        voice_->SetMicMute(true);
        engine::Task<void> leaveVoice = voice_->LeaveVoiceChat();
        co_await leaveVoice;
    }
    // Also reached after a failed or abandoned join, not just after a visit.
    engine::Task<void> leave = session->DisconnectServer();
    session->RemoveLocalPlayer();
    co_await leave;
    Say("left");
    co_return code;
}

}  // namespace hollowfen::headless
