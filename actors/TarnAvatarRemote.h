#pragma once
// Another participant's avatar. It never walks by itself: each location report places it where
// its owner's client put the local avatar and plays the reported action. It keeps chairs marked
// occupied while it sits on them, shows the owner's head turns and eases the head back to rest
// when none has come for a while, and carries the head light and the name plate.
//
// The room session adds it to the loaded model and fills the fields marked "set by the
// registry" before its start-up step runs.
#include <memory>
#include <optional>
#include <string>

#include "actors/ITarnAvatarBase.h"
#include "actors/TarnAnimController.h"
#include "actors/TarnAvatarNamePlate.h"
#include "actors/TarnItem.h"
#include "engine/Animator.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Rendering.h"
#include "engine/navigation/NavigationAgent.h"

namespace TarnSystem {

class TarnAvatarRemote : public engine::Component, public ITarnAvatarBase {
  public:
    using ActionDef = TarnAnimController::ActionDef;

    // A location report of this player: placed at once, no smoothing.
    void UpdateLocation(engine::Vector3 position, engine::Quaternion rotation, ActionDef action);
    // A head angle of this player, degrees (yaw: world heading; positive pitch looks down).
    void SetFaceAngle(float yaw, float pitch);
    // Head light: 0 off, 1 warm, 2 white; other modes leave the lights as they are.
    void Light(int mode);
    // Applies an action and the chair occupancy.
    void ChangeAction(ActionDef action);
    TarnAnimController* GetAnimController() { return &_animCtrl; }
    float GetWaterHeight(engine::Vector3 position);

    // ITarnAvatarBase
    std::optional<std::string> GetPlayerName() override { return _playerName; }
    bool IsLocalPlayer() override { return false; }
    std::shared_ptr<engine::Texture2D> GetAvatarImage() override { return _image; }

    // Settings.
    float _Radius = 0.3f;
    float _BaseOffset = 0.0f;

    TarnAnimController _animCtrl;
    engine::Ref<engine::Animator> _animator;
    engine::Ref<engine::NavMeshAgent> _agent;  // holds the model on the mesh; never moves it

    // Set by the registry.
    engine::Vector3 _firstPosition{0.0f};
    engine::Quaternion _firstRotation{1.0f, 0.0f, 0.0f, 0.0f};
    ActionDef _firstAction = ActionDef::IDLE;
    std::optional<std::string> _playerName;
    std::optional<std::string> _playerId;
    std::shared_ptr<engine::Texture2D> _image;

    engine::Ref<TarnAvatarNamePlate> _namePlate;
    engine::Ref<engine::GameObject> _headLight;
    ActionDef _currentAction = ActionDef::IDLE;  // action of the latest report
    engine::Ref<TarnItem> _sittingChair;         // the item this avatar keeps occupied
    engine::Ref<engine::GameObject> _waterObj;   // "WaterBlock_50m", looked up per frame
    float _swimHeight = 1.2f;
    float _floatHeight = 0.8f;
    float _yaw = 0.0f;    // reported head yaw, degrees
    float _pitch = 0.0f;  // reported head pitch, degrees
    float _idleTime = 0.0f;
    const float _keepTime = 10.0f;   // seconds before the head returns to rest
    const float _resetSpeed = 5.0f;  // rate of the return to rest

  protected:
    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void OnDestroy() override;

  private:
    // One easing step of the head toward the body heading and level pitch; true once there.
    bool ResetLookToTarget();
};

}  // namespace TarnSystem
