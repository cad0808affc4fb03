#pragma once
// The room's two cameras as the UI controller switches them: the orbit camera on the scene's top
// camera and the first-person camera on an object of its own. Until the screens exist, the
// headless client does the controller's camera switch here, through the cameras' public calls.
#include "actors/TarnCamera.h"
#include "actors/TarnCameraFps.h"
#include "engine/Camera.h"
#include "engine/GameObject.h"
#include "engine/audio/AudioSource.h"

namespace hollowfen::headless {

class CameraRig {
  public:
    enum class ChangeCam { Toggle = 0, TopCamera = 1, FpsCamera = 2 };

    // Puts the orbit camera on the scene's "Main Camera" and makes the first-person camera
    // object; the top camera is on and the first-person one off, as at start-up. Throws
    // std::runtime_error when the scene has no top camera.
    void Create();

    // Points the chosen camera at the local avatar and switches to it; true when the top camera
    // is the active one afterwards.
    bool ChangeCamera(ChangeCam change, engine::GameObject* localAvatar);

    TarnSystem::TarnCamera* orbit() const { return orbit_.get(); }
    TarnSystem::TarnCameraFps* fps() const { return fps_.get(); }

  private:
    engine::Ref<engine::Camera> topCamera_;
    engine::Ref<engine::Camera> fpsCamera_;
    engine::Ref<TarnSystem::TarnCamera> orbit_;
    engine::Ref<TarnSystem::TarnCameraFps> fps_;
    engine::Ref<engine::AudioListener> topListener_;
    engine::Ref<engine::AudioListener> fpsListener_;
};

}  // namespace hollowfen::headless
