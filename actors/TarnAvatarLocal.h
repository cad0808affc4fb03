#pragma once
// The user's own avatar: walks where the user taps on the navigation mesh, walks up to chairs,
// firewood and the bonfire and uses them, floats and swims in deep water, moves by the
// animation's root motion held on the navigation mesh, reports its location to the room session
// in every animation frame, and carries the head light and the name plate.
//
// The room session adds it to the loaded model and fills the fields marked "set by the
// registry" before its start-up step runs.
#include <map>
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

namespace engine {
class Camera;
class Pointer;
struct Ray;
}  // namespace engine

namespace TarnSystem {

class TarnAvatarLocal : public engine::Component, public ITarnAvatarBase {
  public:
    using ActionDef = TarnAnimController::ActionDef;

    // Head light: 0 off, 1 warm, 2 white; other modes leave the lights as they are. Called when
    // the room's broadcast of the own light request comes back.
    void Light(int mode);
    void SetAction(ActionDef action);
    ActionDef GetAction();
    // Ends the use of one item slot (only a slot in use that holds an item).
    void ReleaseItem(TarnItem::ItemType type);
    // Puts the carried firewood down.
    void ThrowAwayItem();
    // Applies the action the tap logic chose: water state and body height, arrival, releasing
    // the chair and the bonfire.
    void SetAnimation(bool isMove, ActionDef action);
    // Water depth above a point; 0 without water or above it.
    float GetWaterHeight(engine::Vector3 position);

    // Tap handling: a short press that did not slide, outside the UI, sets a destination.
    bool SetDestinationToTouch();
    void OperateTouch();
    // No controller input is read; kept so that the frame step's order stays as designed.
    bool OperateController();

    // ITarnAvatarBase
    std::optional<std::string> GetPlayerName() override { return _playerName; }
    bool IsLocalPlayer() override { return true; }
    std::shared_ptr<engine::Texture2D> GetAvatarImage() override { return _image; }

    // Settings.
    float _Radius = 0.3f;      // navigation agent radius, metres
    float _BaseOffset = 0.0f;  // agent base offset on land

    engine::Ref<engine::Animator> _animator;
    engine::Ref<engine::NavMeshAgent> _agent;
    engine::Ref<TarnAvatarNamePlate> _namePlate;
    engine::Ref<engine::GameObject> _headLight;
    engine::Ref<engine::GameObject> _touchEffectPrefab;  // the tap marker instance
    engine::Ref<engine::GameObject> _waterObj;           // "WaterBlock_50m", looked up per frame
    float _swimHeight = 1.2f;    // depth from which the avatar floats or swims
    float _floatHeight = 0.8f;   // immersion while swimming
    float _StopDistance = 0.3f;  // remaining path length counted as arrived
    TarnAnimController _animCtrl;

    // Set by the registry.
    engine::Vector3 _firstPosition{0.0f};
    engine::Quaternion _firstRotation{1.0f, 0.0f, 0.0f, 0.0f};
    std::optional<std::string> _playerName;
    std::optional<std::string> _playerId;
    std::shared_ptr<engine::Texture2D> _image;

    engine::Vector2 _pressPosition{0.0f};  // (0, 0): no press recorded
    bool _pinchOperaton = false;
    bool _isNoSlide = true;
    engine::Vector3 _stuckCheckPosition{0.0f};
    float _stuckCheckElapsed = 0.0f;
    std::map<TarnItem::ItemType, TarnItem::ItemInfo> _item;

    // --- Shared with the remote avatar ---
    // Instantiates the "HeadLight" resource on the upper chest (or the next bone down the spine,
    // or the avatar itself), with every light under it off.
    static engine::GameObject* CreateHeadLight(engine::GameObject& avatar,
                                               engine::Animator* animator);
    static void SwitchHeadLight(engine::GameObject* headLight, int mode);
    // The ground under the avatar on the "Default" layer, or the avatar's own position when the
    // probe finds none.
    static engine::Vector3 ProbeGround(engine::GameObject& avatar);
    static float WaterDepth(engine::GameObject* water, engine::Vector3 position);

  protected:
    void Start() override;
    void Update() override;
    void OnAnimatorMove() override;
    void OnDestroy() override;

  private:
    // The item slot loop of the frame step.
    void UpdateItems();

    // Steps of the tap handling.
    // Two fingers down: the press is dropped. True while a pinch lasts.
    bool DropPinchedPress();
    void TrackPress(const engine::Pointer& pointer);
    // On release: the press position when the press was a tap. Clears the press either way.
    std::optional<engine::Vector2> TakeTap();
    bool WalkToTap(engine::Camera& camera, engine::Vector2 tap);
    engine::Vector3 TapDestination(const engine::Ray& ray, engine::Vector3 hitPoint) const;
    // A tapped item whose slot is free becomes the slot's target and the destination its action
    // spot. False when the item is occupied: no walk.
    bool TargetTappedItem(engine::GameObject* hitObject, engine::Vector3& destination);
    bool StartWalk(engine::Vector3 destination);
    // Steps of the walk decision.
    ActionDef MoveAction(ActionDef current, bool isMove);
    void CheckStuck(ActionDef action);
    // The path is done: reset it, hide the marker, and mark targeted slots as arrived.
    void Arrive();
};

}  // namespace TarnSystem
