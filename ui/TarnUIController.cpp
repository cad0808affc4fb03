// The controller's start-up, screens, cameras, the two connects, the chat hand-over, the log view
// and the teardown.
#include "ui/TarnUIController.h"

#include <stdexcept>

#include "actors/TarnCamera.h"
#include "actors/TarnCameraFps.h"
#include "engine/Log.h"
#include "engine/audio/AudioSource.h"
#include "engine/ui/Panel.h"
#include "session/TarnAvatarsManager.h"
#include "ui/DebugView.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIViewBase.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace TarnSystem {

namespace {

// A required scene reference that is unset fails where it is used.
template <typename T>
T& Required(const engine::Ref<T>& ref, const char* what) {
    // A handle reads as null both when it was never set and when its object has been destroyed, so
    // either case ends in this exception.
    if (!ref) throw std::runtime_error(std::string("TarnUIController: ") + what + " is not set");
    return *ref;
}

template <typename T>
T& RequiredComponent(const engine::Component& on, const char* what) {
    // Looks on the same object as the given component; the error names that object, so a wrongly
    // built camera can be found in the scene.
    T* found = on.GetComponent<T>();
    if (!found)
        throw std::runtime_error(std::string("TarnUIController: no ") + what + " on \"" +
                                 on.gameObject()->name + "\"");
    return *found;
}

}  // namespace

// Only the cameras are set here; their audio listeners and follow targets stay as they are until
// ChangeCamera runs. The log line comes first because Required throws on the first missing camera.
void TarnUIController::Awake() {
    if (!_topCamera || !_fpsCamera) engine::Log::Info("Camera wa not set.");
    Required(_topCamera, "_topCamera").SetEnabled(true);
    Required(_fpsCamera, "_fpsCamera").SetEnabled(false);
}

void TarnUIController::OnEnable() {
    // Makes the room session and the avatar cache directory before anything else uses them.
    (void)TarnAvatarsManager::getInstance()->GetCachePath();

    std::string startName;
    // The start screen is the first template that really produced an instance, not simply the
    // first entry: with {null, "TopUI", "MainUI"} it is "TopUI".
    bool haveStart = false;
    for (const auto& prefab : _uiDocPrefabList) {
        if (!prefab) continue;
        engine::GameObject* instance =
            engine::Scene::Active().Instantiate(*prefab, gameObject()->transform());
        if (!instance) continue;
        for (const Registered& entry : _instanceList)
            if (entry.name == prefab->name)
                throw std::invalid_argument(
                    "TarnUIController: a screen with the same key has already been added: " +
                    prefab->name);
        // Registered before Initialize runs, so a view can already look up itself and the screens
        // before it, but not those after it.
        _instanceList.push_back({prefab->name, instance});
        if (!haveStart) {
            startName = prefab->name;
            haveStart = true;
        }
        // A template without a view stays registered: it is still shown and hidden by name, but
        // GetTarnUI answers null for it.
        if (auto* view = instance->GetComponent<TarnUIViewBase>()) view->Initialize(this, instance);
    }
    // The enable step does not wait for the start screen's activation to finish.
    OnChangeUI(startName).Forget();
}

void TarnUIController::OnDestroy() {
    TarnAvatarsManager::getInstance()->DisconnectServer().Forget();
}

// The reference points into _instanceList, so it holds only until the list next grows.
const TarnUIController::Registered& TarnUIController::Lookup(const std::string& name) const {
    for (const Registered& entry : _instanceList)
        if (entry.name == name) return entry;
    throw std::out_of_range("TarnUIController: no screen registered as \"" + name + "\"");
}

// The name is taken by value because the coroutine can outlive the caller's string. The streamer
// handle is filled by ConnectChunkServer, so the first switch to "TopUI" at start-up has nothing
// to unload.
engine::Task<void> TarnUIController::OnChangeUI(std::string name) {
    if (name == "TopUI" && _streamingMgr) _streamingMgr->UnloadChunk();
    // By index and handle: the controller or a screen may be destroyed while an activation is
    // awaited.
    engine::Ref<TarnUIController> self(this);
    // Screens change one by one, so two can be displayed for a while. Going from "PlayUI" back to
    // "TopUI", with "TopUI" registered first, shows "TopUI" and awaits its activation while
    // "PlayUI" is still displayed; it is hidden only afterwards.
    for (std::size_t i = 0; i < self->_instanceList.size(); ++i) {
        engine::GameObject* instance = self->_instanceList[i].instance.get();
        if (!instance) continue;
        bool active = self->_instanceList[i].name == name;
        self->SetUIActive(instance->GetComponent<engine::UIDocument>(), active);
        if (!active) continue;
        if (auto* view = instance->GetComponent<TarnUIViewBase>()) {
            engine::Task<void> activation = view->SetActiveUI();
            co_await activation;
            // After the await, members may be reached only through self, since `this` may be gone.
            // The instance is fetched anew on each pass for the same reason.
            if (!self) co_return;
        }
    }
}

// Hides by style alone: the game object stays active and its components remain reachable, which is
// why a hidden play screen can still be handed chat lines. A document whose root is not there is
// skipped silently.
void TarnUIController::SetUIActive(engine::UIDocument* uiDoc, bool active) {
    if (!uiDoc || !uiDoc->rootVisualElement()) return;
    uiDoc->rootVisualElement()->style.display =
        active ? engine::DisplayStyle::Flex : engine::DisplayStyle::None;
}

bool TarnUIController::IsDisplayed(const engine::GameObject* instance) {
    if (!instance) return false;
    auto* document = instance->GetComponent<engine::UIDocument>();
    if (!document || !document->rootVisualElement()) return false;
    const auto& display = document->rootVisualElement()->style.display;
    // The root's own style decides; one never set is displayed.
    return display.value() == engine::DisplayStyle::Flex;
}

TarnUIViewBase* TarnUIController::GetTarnUI(const std::string& name) {
    engine::GameObject* instance = Lookup(name).instance.get();
    if (!instance) return nullptr;
    return instance->GetComponent<TarnUIViewBase>();
}

bool TarnUIController::IsHitMenu(engine::Vector2 position) {
    bool hit = false;
    // Every displayed screen is asked, also after one has answered true.
    for (std::size_t i = 0; i < _instanceList.size(); ++i) {
        engine::GameObject* instance = _instanceList[i].instance.get();
        if (!IsDisplayed(instance)) continue;
        // The call stands left of `||` on purpose: with `hit` first, short-circuiting would skip
        // the remaining screens after the first true.
        if (auto* view = instance->GetComponent<TarnUIViewBase>())
            hit = view->IsHitMenu(position) || hit;
    }
    return hit;
}

// Everything required is resolved before anything is switched, so a missing camera or component
// throws with the old view intact. Toggle works from the orbit camera's enabled flag: right after
// Awake it is on, so Toggle turns it off, turns the first-person camera on and returns false.
bool TarnUIController::ChangeCamera(ChangeCam changeCam) {
    engine::Camera& top = Required(_topCamera, "_topCamera");
    engine::Camera& fps = Required(_fpsCamera, "_fpsCamera");
    bool topActive = top.enabled();
    if (changeCam == ChangeCam::Toggle) topActive = !topActive;
    if (changeCam == ChangeCam::TopCamera) topActive = true;
    if (changeCam == ChangeCam::FpsCamera) topActive = false;

    auto& cameraFps = RequiredComponent<TarnCameraFps>(fps, "TarnCameraFps");
    auto& orbit = RequiredComponent<TarnCamera>(top, "TarnCamera");
    engine::GameObject* localPlayer = TarnAvatarsManager::getInstance()->GetLocalPlayer();
    auto& topListener = RequiredComponent<engine::AudioListener>(top, "audio listener");
    auto& fpsListener = RequiredComponent<engine::AudioListener>(fps, "audio listener");

    if (topActive) {
        // Without a local avatar (a failed join) the orbit camera stays where it is.
        orbit.SetTarget(localPlayer ? localPlayer->transform() : nullptr);
        orbit.SetActive(true);
    } else {
        // The first-person camera takes the avatar object itself, not its transform, and gets null
        // when there is no local avatar.
        cameraFps.SetTarget(localPlayer);
        orbit.SetActive(false);
    }
    cameraFps.SetActive(!topActive);
    top.SetEnabled(topActive);
    topListener.SetEnabled(topActive);
    fps.SetEnabled(!topActive);
    fpsListener.SetEnabled(!topActive);
    return topActive;
}

// Throws when the camera reference is unset, but answers null when the camera lacks the component,
// unlike ChangeCamera, which throws for both.
TarnCameraFps* TarnUIController::GetCameraFps() {
    return Required(_fpsCamera, "_fpsCamera").GetComponent<TarnCameraFps>();
}

// Both targets are set before LoadChunk, so the first window is loaded with the starting point as
// target. The navigation manager is optional; a missing streamer throws. The two handles are kept
// so that the join can later point them at the avatar.
engine::Task<void> TarnUIController::ConnectChunkServer() {
    _streamingMgr = GetComponent<TarnMapStreamingManager>();
    if (_streamingMgr) _streamingMgr->playerTransform = _startingPoint;
    _navMeshMgr = GetComponent<TarnNavMeshSurfaceManager>();
    if (_navMeshMgr) _navMeshMgr->_playerTransform = _startingPoint;
    TarnMapStreamingManager& streaming = Required(_streamingMgr, "the map streamer");
    engine::Task<void> load = streaming.LoadChunk();
    co_await load;
}

void TarnUIController::ConnectAvatarServer(std::string vrmName, std::string roomName,
                                           std::string playerName) {
    // The strings are moved into the coroutine's own parameters, so they live as long as the join
    // does.
    ConnectAvatarServerAsync(std::move(vrmName), std::move(roomName), std::move(playerName))
        .Forget();
}

engine::Task<void> TarnUIController::ConnectAvatarServerAsync(std::string vrmName,
                                                              std::string roomName,
                                                              std::string playerName) {
    TarnUI::getInstance()->ProgressStart("Connect\r\nLocation Hub");
    engine::Vector3 first = Required(_startingPoint, "_startingPoint").position();
    engine::Ref<TarnUIController> self(this);
    engine::Task<engine::GameObject*> connect = TarnAvatarsManager::getInstance()->ConnectHubServer(
        std::move(roomName), std::move(vrmName), std::move(playerName), first);
    engine::GameObject* avatar = co_await connect;
    // Goes through the facade rather than `this`, because the controller may have been destroyed
    // during the join; progress listeners are told of the end even then.
    TarnUI::getInstance()->ProgressEnd();
    // The scene may have gone while the join was out.
    if (!avatar || !self) co_return;
    // From here streaming and navigation follow the avatar instead of the starting point. Either
    // handle is null when ConnectChunkServer has not run or found no such component, and is then
    // skipped.
    if (self->_streamingMgr) self->_streamingMgr->playerTransform = avatar->transform();
    if (self->_navMeshMgr) self->_navMeshMgr->_playerTransform = avatar->transform();
    engine::Log::Info("カメラ初期化(FPS)");
    self->ChangeCamera(ChangeCam::FpsCamera);
}

void TarnUIController::OnRecieveMessage(engine::GameObject* sender, const std::string& message) {
    // A scene without a play screen drops the line: the room session's receiver must not fail
    // on it.
    for (const Registered& entry : _instanceList)
        if (entry.name == "PlayUI") {
            // The list is searched first because GetTarnUI throws for a name that is not
            // registered. A registered screen whose object is gone gives null, and the line is
            // dropped as well.
            if (TarnUIViewBase* play = GetTarnUI("PlayUI")) play->OnRecieveMessage(sender, message);
            return;
        }
}

void TarnUIController::SetDebugView() {
    if (auto* view = GetComponent<DebugView>()) view->SetEnabled(!view->enabled());
}

}  // namespace TarnSystem
