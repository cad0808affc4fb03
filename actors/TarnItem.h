#pragma once
// Base of every scene object an avatar can walk up to and use: the bonfire, the chairs and the
// firewood logs. The local avatar finds it on the object a tap hit, keeps it in the item slot of
// its type, walks to the approach point, turns to the approach rotation, plays the item's action
// and calls the hooks below; remote avatars mark the chair they sit on as occupied.
//
// Calling order, all on the main thread: a tap uses a slot only while it is empty and ignores
// an occupied item, else TargetOn(); arrival; acting (approach moves to GetPosition() and
// GetRotation(), the avatar's action becomes GetAction(), then ActionItem()); letting go
// (ReleaseItem(), then the slot is emptied).
#include "actors/TarnAnimController.h"
#include "engine/Animator.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/Object.h"

namespace TarnSystem {

class TarnItem : public engine::Component {
  public:
    using ActionDef = TarnAnimController::ActionDef;

    // Keys the local avatar's item slots. Not the room's wire enumeration of the same name.
    enum class ItemType : int {
        CHAIR = 0,
        WOODS = 1,
        BONFIRE = 2,
    };

    // Progress of one item slot of the local avatar. Not the room's wire enumeration either.
    enum class ItemState : int {
        None = 0,    // slot empty
        Move = 1,    // walking to the approach point
        Ready = 2,   // arrived; acts on its next idle frame
        Action = 3,  // acting on the item or holding it
    };

    // One item slot.
    class ItemInfo {
      public:
        engine::Ref<TarnItem> _item;  // reads null once the item is gone
        ItemState _state = ItemState::None;
    };

    // Which slot of the local avatar the item occupies.
    virtual ItemType GetItemType() = 0;
    // A tap on an occupied item is ignored.
    virtual bool IsOccupied() { return _isOccupied; }
    // The approach point: where the local avatar walks to and is moved to before it acts.
    virtual engine::Vector3 GetPosition() = 0;
    // The rotation the local avatar turns to before it acts.
    virtual engine::Quaternion GetRotation() = 0;
    // The item has just become the target of a tap.
    virtual void TargetOn() {}
    // The target mark ends.
    virtual void TargetOff() {}
    // The action the avatar plays at the item.
    virtual ActionDef GetAction() = 0;
    // The avatar whose animator is given starts acting on the item.
    virtual void ActionItem(engine::Animator* /*animator*/) {}
    // The avatar lets go of the item; animCtrl holds its current action.
    virtual void ReleaseItem(engine::Animator* /*animator*/, TarnAnimController* /*animCtrl*/) {}

    // Marks that another player's avatar sits on the item. Only chairs can be sat on: on any
    // other item, marking it occupied is ignored, so a player sitting down next to a log or
    // the fire cannot lock it for everyone else.
    void SetOccupied(bool occupied);

  protected:
    void Start() override {}
    void OnEnable() override {}
    void Update() override {}

    bool _isOccupied = false;
};

}  // namespace TarnSystem
