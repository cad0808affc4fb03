#pragma once
// A chair. A tap on a chair that no other player sits on makes the local avatar walk to it, turn
// with it and sit. The only state is the occupied flag that remote avatars set and clear; the
// local avatar's own sitting does not mark the chair on its own client. Scene data gives each
// chair a collider, so that taps and the remote avatars' downward probe find it.
#include "actors/TarnItem.h"

namespace TarnSystem {

class TarnItemChair : public TarnItem {
  public:
    ItemType GetItemType() override { return ItemType::CHAIR; }
    ActionDef GetAction() override { return ActionDef::SIT; }
    bool IsOccupied() override { return _isOccupied; }
    // 0.2 in front of the chair and 0.2 down.
    engine::Vector3 GetPosition() override;
    engine::Quaternion GetRotation() override;
    void TargetOn() override;
    void TargetOff() override;
    void ActionItem(engine::Animator* animator) override;
    void ReleaseItem(engine::Animator* animator, TarnAnimController* animCtrl) override;
};

}  // namespace TarnSystem
