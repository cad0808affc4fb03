/*
 * Finds or builds the two cameras at start-up and then switches between them, so that each switch
 * turns on one camera with its listener and turns off the other pair. Create must run before
 * ChangeCamera, which uses the stored references without testing them. Which view is on is not
 * kept in a field: it is read back from the top camera's enabled flag.
 */
#include "app/headless/CameraRig.h"

#include <stdexcept>

#include "app/scene/CampWorld.h"
#include "world/TarnSoundController.h"

namespace hollowfen::headless {

void CameraRig::Create() {
    engine::GameObject* top = engine::GameObject::Find("Main Camera");
    if (!top || !top->GetComponent<engine::Camera>())
        throw std::runtime_error("the scene has no top camera \"Main Camera\"");
    topCamera_ = top->GetComponent<engine::Camera>();
    orbit_ = top->GetComponent<TarnSystem::TarnCamera>();
    // A component the scene already has is reused, so the object does not end up with a second
    // one.
    if (!orbit_) orbit_ = top->AddComponent<TarnSystem::TarnCamera>();
    topListener_ = top->GetComponent<engine::AudioListener>();
    if (!topListener_) topListener_ = top->AddComponent<engine::AudioListener>();

    // The scene's first-person camera, or one of the rig's own.
    engine::GameObject* first = engine::GameObject::Find("FpsCamera");
    if (!first || !first->GetComponent<TarnSystem::TarnCameraFps>()) {
        first = engine::GameObject::Create("FpsCamera");
        first->tag = "MainCamera";
        first->AddComponent<engine::Camera>();
        first->AddComponent<TarnSystem::TarnCameraFps>();
        hollowfen::scene::AddAmbientSound(*first);
    }
    fpsCamera_ = first->GetComponent<engine::Camera>();
    fps_ = first->GetComponent<TarnSystem::TarnCameraFps>();
    fpsListener_ = first->GetComponent<engine::AudioListener>();
    first->GetComponent<TarnSystem::TarnSoundController>()->EnableSound(TarnSystem::SkyState::Noon);

    topCamera_->SetEnabled(true);
    fpsCamera_->SetEnabled(false);
}

bool CameraRig::ChangeCamera(ChangeCam change, engine::GameObject* localAvatar) {
    // Toggle flips the current state; the other two values override it, so asking for the view
    // already on only points it at the avatar again.
    bool topActive = topCamera_->enabled();
    if (change == ChangeCam::Toggle) topActive = !topActive;
    if (change == ChangeCam::TopCamera) topActive = true;
    if (change == ChangeCam::FpsCamera) topActive = false;

    if (topActive) {
        // Thrown before anything is switched, so a failed call leaves both cameras as they were.
        if (!localAvatar) throw std::runtime_error("no local avatar for the orbit camera");
        orbit_->SetTarget(localAvatar->transform());
        orbit_->SetActive(true);
    } else {
        fps_->SetTarget(localAvatar);
        orbit_->SetActive(false);
    }
    fps_->SetActive(!topActive);
    topCamera_->SetEnabled(topActive);
    fpsCamera_->SetEnabled(!topActive);
    // Exactly one listener, with its camera.
    topListener_->SetEnabled(topActive);
    fpsListener_->SetEnabled(!topActive);
    return topActive;
}

}  // namespace hollowfen::headless
