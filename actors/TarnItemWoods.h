#pragma once
// A firewood log lying in the scene. The local avatar walks up to a tapped log and picks it up
// (into the right hand after half a second), carries it, and drops it (it falls from the hand) or
// feeds it to the bonfire (it disappears, goes back to where it lay at scene start and shows up
// there again five minutes later). Every step is reported to the room, and the same log on the
// other clients follows through the room's events. Logs are found across clients by their scene
// object name, which is the same on every client.
//
// A log's state is its parent, its collider, its gravity and its visibility. Its timed steps run
// on the log itself, so they go on when the avatar that started them is gone; a later pick-up or
// put-down supersedes the timed steps of an earlier one, so that steps arriving out of order
// never undo one another. A log held in a hand whose avatar is destroyed goes back to its place
// instead of vanishing with the hand.
//
// Scene data gives every log, on its own object, a mesh renderer, a capsule collider and a rigid
// body that falls under gravity.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actors/TarnItem.h"
#include "engine/Object.h"
#include "engine/Rendering.h"
#include "engine/Routine.h"

namespace TarnSystem {

class TarnItemWoods : public TarnItem {
  public:
    ItemType GetItemType() override { return ItemType::WOODS; }
    ActionDef GetAction() override { return ActionDef::PICKUP; }
    // Half a metre short of the log on the line from the local avatar (the log itself when the
    // avatar stands on it).
    engine::Vector3 GetPosition() override;
    // Looking from the local avatar at the log.
    engine::Quaternion GetRotation() override;
    // Adds the outline material; TargetOff takes it away again.
    void TargetOn() override;
    void TargetOff() override;
    // Pick-up by the avatar of that animator (the local one, or a remote one for the room's
    // pick-up): into its right hand after 0.5 s.
    void ActionItem(engine::Animator* animator) override;
    // Local put-down: a stoke when the avatar is stoking, else a drop.
    void ReleaseItem(engine::Animator* animator, TarnAnimController* animCtrl) override;
    // The room's drop or stoke by another player.
    void ReleaseItemRemote(engine::Animator* animator, bool bStoke);
    // Shows or hides the log, and lets taps find it or not.
    void SetVisible(bool visible);
    // The player holding the log when this client joined: it goes into that avatar's hand once
    // the avatar exists.
    void Holding(std::optional<std::string> playerId);

    // Put on the bone a log hangs from: when the bone goes (its avatar is destroyed), the log is
    // taken off it first and goes back to its place.
    class HandGuard : public engine::Component {
      public:
        engine::Ref<TarnItemWoods> _wood;

      protected:
        void OnDestroy() override;
        bool HasUpdate() const override { return false; }
    };

  protected:
    void Start() override;
    void Update() override;

  private:
    friend class TarnItemWoodsTestAccess;

    engine::Routine PickUpAfterDelay(float delay);
    engine::Routine PickDownAfterDelay(bool bStoke);
    static bool IsLocalAnimator(const engine::Animator* animator);
    void SetHoldingFlag(const engine::Animator* animator, bool holding);
    // Collider and gravity together: lying (on) or held (off).
    void SetPhysics(bool enabled);
    // Takes the log out of the hand it hangs from, keeping its world pose. A log taken from
    // another hand goes back under its scene-start parent, not into that hand.
    void LeaveHand();
    // The holder's hand is being destroyed: the log goes back to where it lay at scene start.
    void HolderGone();

    engine::Ref<engine::Renderer> _rend;
    std::vector<std::shared_ptr<engine::Material>> _originalMaterials;
    std::shared_ptr<engine::Material> _outlineMaterial;
    engine::Ref<engine::Animator> _animator;
    engine::Vector3 _firstPosition{0.0f};
    engine::Quaternion _firstRotation{1.0f, 0.0f, 0.0f, 0.0f};
    engine::Ref<engine::Transform> _orignalParent;
    std::optional<std::string> _holdingPlayerId;

    // The parent at scene start, where a log goes back to when its hand is gone.
    engine::Ref<engine::Transform> _firstParent;
    // The bone the log hangs from, and its guard; null while the log is not in a hand.
    engine::Ref<engine::Transform> _hand;
    engine::Ref<HandGuard> _handGuard;
    // _orignalParent was itself a hand (the log was taken from another hand).
    bool _orignalParentIsHand = false;
    // A pick-up or put-down is under way and will place the log itself.
    bool _movePending = false;
    // Bumped by every pick-up and put-down: a timed step goes on only while its own number is
    // still the latest.
    std::uint64_t _moveSerial = 0;
};

}  // namespace TarnSystem
