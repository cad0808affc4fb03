#pragma once
// The process-wide way to the scene's UI controller for code that holds no reference to it. The
// controller is looked up once, when the facade is first used; without one (none in the scene
// then, or destroyed since) every forwarder answers a fixed value and does nothing else.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Object.h"
#include "session/SkyState.h"
#include "ui/TarnUIController.h"

namespace engine {
class Animator;
}

namespace TarnSystem {

class TarnUIViewBase;

class TarnUI {
  public:
    static TarnUI* getInstance();

    TarnUI(const TarnUI&) = delete;
    TarnUI& operator=(const TarnUI&) = delete;

    // The controller, or null when there is none.
    TarnUIController* Controller() const;
    // The screen registered under the template name; none without a controller.
    TarnUIViewBase* GetTarnUI(const std::string& name);
    // Whether a screen position (pixels, origin at the bottom left) lies on a screen's controls.
    bool IsHitMenu(engine::Vector2 position);
    // The UI font size, 12 at first; kept whether or not there is a controller.
    float GetFontSize() const { return _fontSize; }
    void SetFontSize(float fontSize) { _fontSize = fontSize; }
    TarnSystem::SkyState SkyState();
    void SetSkyState(TarnSystem::SkyState skyState, bool bNeedSync);
    void SetAudioVolume(const std::string& name, float volume);  // volume in decibels
    void OnRecieveMessage(engine::GameObject* sender, const std::string& message);
    void ProgressStart(const std::string& caption);
    void ProgressEnd();
    // One frame of the white-out ramp; true when the ramp is complete.
    bool UpdateWhiteoutIntensity(bool bRaise);
    // Enables the play screen's buttons from the local avatar's action (an ActionDef value) and
    // its animator's state flags.
    void UpdateAction(int action, engine::Animator* animator);

    // Watchers of the progress calls, told of each start (with its caption) and end whether or
    // not a controller shows them: for tests and tools that follow the app's progress.
    using ProgressListener = std::function<void(bool started, const std::string& caption)>;
    int AddProgressListener(ProgressListener listener);
    void RemoveProgressListener(int id);
    // Watchers of the chat lines the room session hands over (the sender's avatar object, null
    // when it is not in the scene, and the line), told of each whether or not a screen shows
    // it: for tests and tools that follow the room.
    using MessageListener =
        std::function<void(engine::GameObject* sender, const std::string& message)>;
    int AddMessageListener(MessageListener listener);
    void RemoveMessageListener(int id);

  private:
    friend class TarnUITestAccess;
    TarnUI();
    void TellProgress(bool started, const std::string& caption);

    static TarnUI* _instance;

    // Reads as null once the controller's object has been destroyed.
    engine::Ref<TarnUIController> _controller;
    float _fontSize;
    std::vector<std::pair<int, ProgressListener>> progressListeners_;
    std::vector<std::pair<int, MessageListener>> messageListeners_;
    int nextListenerId_ = 1;
};

}  // namespace TarnSystem
