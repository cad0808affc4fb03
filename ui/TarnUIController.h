#pragma once
// The scene component that drives the app's screens, on the scene object "TarnUIController"
// beside the map streamer and the navigation-mesh manager (and, when scene data places it, the
// log view). It registers the screens at start-up, switches between them, asks the displayed
// ones whether a tap hit their controls, switches the two cameras, ties the app to map streaming
// and to the room session, sets the sky, the sun, the white-out and the mixer volumes, and puts
// message boxes and the progress overlay over the screens. Other code reaches it through TarnUI.
//
// Scene data: every reference below is set by the scene (app/scene/), never by code. The
// templates of the screens and overlays are UI documents read from app/scene/ui/ by name: the
// screens "TopUI", "MainUI", "MenuUI", "PlayUI" (TopUI.xml ...), the overlays "TarnUIMessage"
// and "TarnUIProgress", and the style sheet "common.uss" they share. The screen list is the
// one list in app/scene/CampUi.cpp.
//
// Its members are defined in the folders of the subsystems that use them; the avatar catalogue
// sync is defined in avatar_files/. Main thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Camera.h"
#include "engine/GameObject.h"
#include "engine/Light.h"
#include "engine/MathUtil.h"
#include "engine/Object.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Task.h"
#include "engine/audio/AudioMixer.h"
#include "session/SkyState.h"
#include "ui/TarnUIMessage.h"
#include "ui/TarnUIViewMenu.h"

namespace engine {
class UIDocument;
}

namespace TarnSystem {

class TarnCameraFps;
class TarnMapStreamingManager;
class TarnNavMeshSurfaceManager;
class TarnUIViewBase;
class VivoxVoiceManager;

class TarnUIController : public engine::Component {
  public:
    using SkyState = TarnSystem::SkyState;
    enum class ChangeCam : int { Toggle = 0, TopCamera = 1, FpsCamera = 2 };

    // The sun's intensity at rest and at full white-out.
    static constexpr float NORMAL_INTENSITY = 0.6f;
    static constexpr float WHITEOUT_INTENSITY = 10000.0f;

    // --- References set by scene data ---
    // The orbit camera; its object also carries TarnCamera and an audio listener.
    engine::Ref<engine::Camera> _topCamera;
    // The first-person camera; its object also carries TarnCameraFps, an audio listener and
    // TarnSoundController.
    engine::Ref<engine::Camera> _fpsCamera;
    std::shared_ptr<engine::AudioMixer> _audioMixer;
    // The room's starting point: first target of streaming and navigation, spawn position.
    engine::Ref<engine::Transform> _startingPoint;
    // The screen templates in registration order; each builds a UI document with one
    // TarnUIViewBase subclass. The first is the start screen.
    std::vector<std::shared_ptr<const engine::Prefab>> _uiDocPrefabList;
    std::shared_ptr<const engine::Prefab> _uiProgressPrefab;
    std::shared_ptr<const engine::Prefab> _uiMessagePrefab;
    engine::Ref<engine::Light> _directionalLight;  // the sun
    std::shared_ptr<engine::Material> _dawnSkybox;
    std::shared_ptr<engine::Material> _noonSkybox;
    std::shared_ptr<engine::Material> _cloudSkybox;
    std::shared_ptr<engine::Material> _duskSkybox;
    std::shared_ptr<engine::Material> _eveningSkybox;

    // The sky last applied on this client; scene data may start it elsewhere.
    SkyState _skyState = SkyState::Noon;

    // --- Screens ---
    // Shows the screen registered under `name` and hides the others, in registration order,
    // awaiting the chosen screen's activation before the ones after it are hidden. A name that
    // is not registered hides every screen.
    engine::Task<void> OnChangeUI(std::string name);
    // The screen registered under the template name; null when its object is gone or carries no
    // screen. Throws std::out_of_range for a name that is not registered.
    TarnUIViewBase* GetTarnUI(const std::string& name);
    // Whether a screen position (pixels, origin at the bottom left) lies on the controls of any
    // displayed screen.
    bool IsHitMenu(engine::Vector2 position);

    // --- Cameras ---
    // Answers whether the orbit camera is the active one afterwards. Exactly one camera and one
    // audio listener are on afterwards.
    bool ChangeCamera(ChangeCam changeCam);
    TarnCameraFps* GetCameraFps();

    // --- Streaming and the room ---
    // Points streaming and navigation at the starting point and loads the first chunk window.
    engine::Task<void> ConnectChunkServer();
    // Joins the room and, with an avatar, follows it in the first-person view. Returns at once;
    // the work runs on and reports its failures to the log.
    void ConnectAvatarServer(std::string vrmName, std::string roomName, std::string playerName);
    // Shows the room menu over the displayed screen, gives it the play screen's voice component,
    // waits for its close or exit press, hides it again and answers which it was. Throws
    // std::out_of_range without a "MenuUI" screen.
    engine::Task<TarnUIViewMenu::MenuResult> MenuAsync(VivoxVoiceManager* vivoxVoiceManager);
    // Hands a chat line to the play screen, displayed or not.
    void OnRecieveMessage(engine::GameObject* sender, const std::string& message);
    // Switches the log view on the controller's object on or off.
    void SetDebugView();

    // --- Sky, sun, white-out and mixer (ui/TarnUIControllerSky.cpp) ---
    void SetSkyState(SkyState skyState, bool bNeedSync);
    // One frame of the white-out ramp; true on the frame it completes.
    bool UpdateWhiteoutIntensity(bool bRaise);
    // Sets the mixer's exposed parameter (decibels); nothing without a mixer.
    void SetAudioVolume(const std::string& name, float volume);

    // --- Message boxes and the progress overlay (ui/TarnUIControllerOverlays.cpp) ---
    // Completes with the first button pressed on a box of its own.
    engine::Task<TarnUIMessage::MessageResult> MessageBoxAsync(TarnUIMessage::MessageInfo msgInfo);
    void ProgressStart(const std::string& caption);
    void ProgressEnd();

    // The avatar list reply, a bare JSON array of server file names, read as {"items": [...]}.
    struct VrmFileListWrapper {
        std::vector<std::string> items;
    };

    // --- The avatar catalogue sync (defined in avatar_files/); it uses no state of the
    // controller. ---
    // The server's avatar file names in its order; empty when the request or the reading fails.
    engine::Task<std::vector<std::string>> GetVrmFileListAsync();
    // Downloads every listed file the cache lacks, one at a time under the caption
    // "Load\r\nAvatar\r\n{position}/{count}"; a file that fails is logged and skipped.
    engine::Task<void> DownloadAllVrmFilesAsync();
    // The whole sync: the signed-in user's own avatar first, then the catalogue. Never fails.
    engine::Task<void> LoadVrm();
    // --- end of the avatar catalogue sync ---

  protected:
    // Creation: the orbit camera on, the first-person one off.
    void Awake() override;
    // Enable: the avatar cache, the screens, then the switch to the start screen.
    void OnEnable() override;
    // Teardown: leaves the room without waiting.
    void OnDestroy() override;
    bool HasUpdate() const override { return false; }

  private:
    friend class TarnUIControllerTestAccess;

    struct Registered {
        std::string name;  // the template's name
        engine::Ref<engine::GameObject> instance;
    };
    // The instance registered under `name`; throws std::out_of_range when there is none.
    const Registered& Lookup(const std::string& name) const;
    void SetUIActive(engine::UIDocument* uiDoc, bool active);
    // Whether the document's root is displayed.
    static bool IsDisplayed(const engine::GameObject* instance);
    engine::Task<void> ConnectAvatarServerAsync(std::string vrmName, std::string roomName,
                                                std::string playerName);

    // The registered screens in registration order; filled once by the enable step.
    std::vector<Registered> _instanceList;
    engine::Ref<TarnMapStreamingManager> _streamingMgr;
    engine::Ref<TarnNavMeshSurfaceManager> _navMeshMgr;
    engine::Ref<engine::GameObject> _progress;
    int _startProgressCount = 0;
    float _whiteoutTimer = 0.0f;
    float _whiteoutDuration = 3.0f;
};

}  // namespace TarnSystem
