#pragma once
// Base of the app's screens: a scene component on the root object of a screen template, beside
// the screen's UI document. A screen is shown or hidden only through the display style of its
// document's root; its object stays active, so its frame step (OnUpdate) runs displayed or not.
#include <string>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Object.h"
#include "engine/Task.h"

namespace TarnSystem {

class TarnUIController;

class TarnUIViewBase : public engine::Component {
  public:
    // --- Overridden by the screens, in this order ---
    // Once, from Initialize, after the screen's own creation and enable steps.
    virtual void OnInitialize() {}
    // Each time the screen is switched to, also when it was displayed already.
    virtual engine::Task<void> OnActiveUI();
    // Whether a screen position (pixels, origin at the bottom left, y up) lies on this screen's
    // own controls.
    virtual bool IsHitMenu(engine::Vector2 position);
    // Every frame, displayed or not.
    virtual void OnUpdate() {}

    // A chat line the room session handed over (the sender's avatar object, or null); the play
    // screen's chat log takes it. The base drops it.
    virtual void OnRecieveMessage(engine::GameObject* sender, const std::string& message);

    // Stores both references, then calls OnInitialize.
    void Initialize(TarnUIController* controller, engine::GameObject* gameObject);
    // Switches the app to the screen registered under `name`.
    engine::Task<void> ChangeUI(std::string name);
    // The screen's activation.
    engine::Task<void> SetActiveUI();

    // The controller that initialised the screen.
    engine::Ref<TarnUIController> _controller;

  protected:
    void Update() final { OnUpdate(); }

    // The screen's own instance object.
    engine::Ref<engine::GameObject> _gameObject;
};

}  // namespace TarnSystem
