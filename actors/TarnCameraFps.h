#pragma once
// The first-person view: the camera sits between the local avatar's eyes, a drag turns the look
// (and, in this view, a standing avatar's body with it), the neck and head follow the look, and
// every change of the look goes to the room as a face angle. Without a drag for a while, when the
// avatar's action changes and while it drinks, the look eases back to the body's heading.
//
// Sits on the first-person camera object and moves that object. Once it has a target it keeps
// reading drags and sending face angles in the orbit view too, where a drag turns the other way
// and leaves the body alone.
#include <optional>
#include <string>

#include "actors/TarnAnimController.h"
#include "actors/TarnAvatarLocal.h"
#include "engine/Animator.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/navigation/NavigationAgent.h"

namespace TarnSystem {

class TarnCameraFps : public engine::Component {
  public:
    using ActionDef = TarnAnimController::ActionDef;

    void SetTarget(engine::GameObject* target);
    void SetActive(bool active) { _bActive = active; }
    // Binds to the target's agent, animator and avatar and lines the view up with its body.
    void ResetPosition();
    // One easing step back to the body heading and a level pitch; true once at rest (and before
    // the first ResetPosition). Each step that is not yet at rest sends a face angle.
    bool ResetLookToTarget();
    void Rotate(engine::Vector2 currentPosition);

    engine::Ref<engine::GameObject> _target;
    engine::Ref<engine::NavMeshAgent> _agent;
    engine::Ref<engine::Animator> _animator;
    engine::Ref<TarnAvatarLocal> _avatar;
    ActionDef _currentAction = ActionDef::IDLE;  // the avatar's action at the last drag or reset
    float _sensitivity = 0.2f;                   // degrees per pixel of drag
    float _yaw = 0.0f;                           // world heading of the look
    float _pitch = 0.0f;                         // -45..45, positive looks down
    engine::Vector2 _lastPointerPosition{0.0f};
    bool _dragging = false;
    bool bInitialized = false;
    bool _bActive = false;
    float _idleTime = 0.0f;  // seconds since the last drag or completed reset
    std::optional<std::string> _playerId;
    const float _keepTime = 10.0f;  // hold before the look eases back
    const float _resetSpeed = 5.0f;
    const float _maxCameraYaw = 60.0f;  // furthest the look turns away from the body

  protected:
    void Update() override;
    void LateUpdate() override;

  private:
    // Takes the target's agent, animator and avatar component where they are still missing.
    void BindParts();
    bool Drinking() const;
    // The avatar's current action; the last one seen when the target has no avatar component.
    ActionDef AvatarAction() const;
    // Between the eyes; see the definition for models without them.
    engine::Vector3 EyePosition() const;
    void SendLook() const;
};

}  // namespace TarnSystem
