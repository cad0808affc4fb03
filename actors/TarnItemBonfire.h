#pragma once
// The room's one shared bonfire, the scene object "Bonfire". It keeps the flame size, which
// burns down a little every eighth of a second, sizes the flame effect from it, takes stokes from
// the local avatar and from the room, and runs the fire's life cycle: burnt down while the sky is
// night, it goes out, and after a pause an ending runs on every client (the room server names a
// player to eject, the scene whites out, that player leaves the room, the light returns). The
// ending repeats for as long as the fire stays out. It runs from the app's first frame, whether
// or not a room is joined, and leaving a room does not reset it.
#include <optional>
#include <string>

#include "actors/TarnItem.h"
#include "engine/Object.h"
#include "engine/Particles.h"
#include "engine/Routine.h"
#include "engine/Task.h"
#include "session/SkyState.h"

namespace TarnSystem {

class TarnItemBonfire : public TarnItem {
  public:
    static constexpr float FIRE_MIN = 0.0001f;
    static constexpr float FIRE_MAX = 0.5f;
    static constexpr float FIRE_INIT = 0.2f;

    enum class FireState : int {
        Burning = 0,
        WaitingBeforeExtinguish = 1,
        WaitingBeforeEvent = 2,
        Finished = 3,
    };

    ItemType GetItemType() override { return ItemType::BONFIRE; }
    ActionDef GetAction() override { return ActionDef::STOKE; }
    // 0.7 in front of the fire.
    engine::Vector3 GetPosition() override;
    // The fire's rotation turned half round about the vertical: the avatar faces the fire.
    engine::Quaternion GetRotation() override;

    // The room's flame size (every stoke broadcast, the join result, the chat command): taken
    // as it is, the fire burns again and its effect emits.
    void SetStoke(float flameSize);
    // The local avatar's stoke with a log in hand: after 2 s the flame grows by 0.2 (at most
    // FIRE_MAX) and the new size goes to the room. Started on this component.
    engine::Routine StokeDelay();
    // Starts StokeDelay on the bonfire.
    void Stoke();
    float GetFlameSize() const { return _flameSize; }

    // The white-out has reached full strength in the current ending.
    bool bRaiseMax = false;

  protected:
    void Start() override;
    void Update() override;

    // What the fire asks of the screens, through the UI facade. Tests stand in for the screens
    // here; the app uses these.
    virtual SkyState ReadSkyState();
    // One step of the white-out ramp; true once it is complete.
    virtual bool UpdateWhiteout(bool bRaise);
    // Leaves the room through the play screen's exit.
    virtual void ExitRoom();

  private:
    friend class TarnItemBonfireTestAccess;

    void UpdateBurning();
    void UpdateWaitingBeforeExtinguish();
    void UpdateWaitingBeforeEvent();
    // Starts one ending step; it runs until it has to wait and never blocks the frame.
    void OnUpdateEnding();
    static engine::Task<void> EndingStep(engine::Ref<TarnItemBonfire> self);
    void SetFlameScale();

    float _flameSize = FIRE_INIT;
    engine::Ref<engine::ParticleSystem> _fire;
    float _timer = 0.0f;
    std::optional<std::string> _forceEjectPlayerId;
    FireState _fireState = FireState::Burning;

    // One ejection query at a time: frames that find one out do not ask again.
    bool _ejectionQueryOut = false;
    // The local player's exit has been asked for in this ending; later frames of the same
    // ending do not ask again.
    bool _exitRequested = false;
};

}  // namespace TarnSystem
