#include "actors/TarnItemWoods.h"

#include <glm/glm.hpp>
#include <stdexcept>

#include "actors/TarnStateManager.h"
#include "engine/Humanoid.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/physics/Physics.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {
constexpr float kApproachGap = 0.5f;  // stand half a metre short of the log
constexpr float kPickUpDelay = 0.5f;
constexpr double kDropDelay = 0.5;
constexpr double kStokeDelay = 3.0;
constexpr double kRepopDelay = 300.0;
const engine::Vector3 kHandPosition{0.09f, -0.04f, 0.0f};
const engine::Vector3 kHandEuler{90.0f, 0.0f, -30.0f};

engine::GameObject* LocalPlayer() { return TarnAvatarsManager::getInstance()->GetLocalPlayer(); }

// Scene data puts these on every log; a log without one fails where it is needed.
template <typename T>
T& Require(const engine::Component& wood, const char* what) {
    T* found = wood.GetComponent<T>();
    if (!found) throw std::runtime_error("Firewood " + wood.gameObject()->name + " has no " + what);
    return *found;
}
}  // namespace

engine::Vector3 TarnItemWoods::GetPosition() {
    const engine::Vector3 w = transform()->position();
    engine::GameObject* local = LocalPlayer();
    const engine::Vector3 l = local ? local->transform()->position() : w;
    const engine::Vector3 d = w - l;
    const float length = glm::length(d);
    const engine::Vector3 direction = length > 1e-5f ? d / length : engine::Vector3(0.0f);
    return w - direction * kApproachGap;
}

engine::Quaternion TarnItemWoods::GetRotation() {
    engine::GameObject* local = LocalPlayer();
    const engine::Vector3 w = transform()->position();
    const engine::Vector3 l = local ? local->transform()->position() : w;
    return engine::LookRotation(w - l);
}

void TarnItemWoods::TargetOn() {
    engine::Log::Info("薪を選択状態にする");
    if (!_rend) throw std::runtime_error("Firewood " + gameObject()->name + " has no renderer");
    // Always built from the materials at start-up, so a second TargetOn adds no second outline.
    auto materials = _originalMaterials;
    materials.push_back(_outlineMaterial);
    _rend->SetSharedMaterials(std::move(materials));
}

void TarnItemWoods::TargetOff() {
    engine::Log::Info("薪の選択状態解除");
    if (!_rend) throw std::runtime_error("Firewood " + gameObject()->name + " has no renderer");
    _rend->SetSharedMaterials(_originalMaterials);
}

void TarnItemWoods::ActionItem(engine::Animator* animator) {
    if (!animator) return;
    _animator = animator;
    SetPhysics(false);
    StartRoutine(PickUpAfterDelay(kPickUpDelay));
}

void TarnItemWoods::ReleaseItem(engine::Animator* animator, TarnAnimController* animCtrl) {
    if (!animator || !animCtrl) return;
    const ActionDef action = animCtrl->_action;
    if (action != ActionDef::STOKE) animCtrl->SetAction(animator, ActionDef::PICKUP);
    StartRoutine(PickDownAfterDelay(action == ActionDef::STOKE));
    if (IsLocalAnimator(animator)) SetHoldingFlag(animator, false);
}

void TarnItemWoods::ReleaseItemRemote(engine::Animator* animator, bool bStoke) {
    if (!animator) return;
    StartRoutine(PickDownAfterDelay(bStoke));
}

void TarnItemWoods::SetVisible(bool visible) {
    Require<engine::MeshRenderer>(*this, "mesh renderer").SetEnabled(visible);
    Require<engine::CapsuleCollider>(*this, "capsule collider").SetEnabled(visible);
}

void TarnItemWoods::Holding(std::optional<std::string> playerId) {
    _holdingPlayerId = std::move(playerId);
}

void TarnItemWoods::Start() {
    _firstPosition = transform()->position();
    _firstRotation = transform()->rotation();
    _firstParent = transform()->parent();
    _outlineMaterial = engine::Resources::Load<engine::Material>("TarnOutline");
    _rend = &Require<engine::Renderer>(*this, "renderer");
    _originalMaterials = _rend->materials();
}

void TarnItemWoods::Update() {
    if (!_holdingPlayerId) return;
    // The holder named at join may not have appeared yet: ask again every frame.
    engine::GameObject* player = TarnAvatarsManager::getInstance()->GetPlayer(_holdingPlayerId);
    if (!player) return;
    if (auto* animator = player->GetComponent<engine::Animator>()) ActionItem(animator);
    _holdingPlayerId.reset();
}

engine::Routine TarnItemWoods::PickUpAfterDelay(float delay) {
    const std::uint64_t serial = ++_moveSerial;
    _movePending = true;
    engine::Log::Info("薪を掴む");
    co_await engine::WaitForSeconds{delay};
    if (serial != _moveSerial) co_return;  // a later pick-up or put-down took over
    _movePending = false;

    engine::Animator* animator = _animator.get();
    engine::Transform* hand =
        animator ? animator->GetBoneTransform(engine::HumanBodyBones::RightHand) : nullptr;
    if (!hand) {
        // The holder went (or has no right hand) before the log reached it: it stays lying.
        engine::Log::Warning("Firewood " + gameObject()->name +
                             ": no hand to take it, it stays where it lies");
        _animator = nullptr;
        SetPhysics(true);
        co_return;
    }

    engine::Transform* parent = transform()->parent();
    _orignalParentIsHand = _hand && parent == _hand.get();
    _orignalParent = parent;
    if (_handGuard) {
        // Taken from another hand: that hand no longer answers for the log.
        engine::Ref<HandGuard> old = _handGuard;
        _handGuard = nullptr;
        engine::Destroy(old.get());
    }
    transform()->SetParent(hand, false);
    transform()->localPosition = kHandPosition;
    transform()->SetLocalEulerAngles(kHandEuler);
    _hand = hand;
    _handGuard = hand->gameObject()->AddComponent<HandGuard>();
    _handGuard->_wood = this;
    // A log the room shows again early (another client's re-appearance) may be picked up while
    // this client still hides it: in a hand it is always drawn.
    Require<engine::MeshRenderer>(*this, "mesh renderer").SetEnabled(true);

    TargetOff();
    if (IsLocalAnimator(animator)) SetHoldingFlag(animator, true);
}

engine::Routine TarnItemWoods::PickDownAfterDelay(bool bStoke) {
    const std::uint64_t serial = ++_moveSerial;
    _movePending = true;
    if (bStoke) {
        engine::Log::Info("焚べた");
        if (_hand) transform()->localRotation = engine::Identity();  // upright in the hand
        co_await engine::WaitForSeconds{kStokeDelay};
        if (serial != _moveSerial) co_return;
        LeaveHand();
        _movePending = false;
        SetVisible(false);
        transform()->SetPositionAndRotation(_firstPosition, _firstRotation);

        co_await engine::WaitForSeconds{kRepopDelay};
        // Picked up again meanwhile (the room showed it early): nothing to put back.
        if (serial != _moveSerial) co_return;
        SetVisible(true);
        TarnAvatarsManager::getInstance()->SendFireWoodState(
            this, TarnShared::Location::ItemState::Repop);
        SetPhysics(true);
    } else {
        engine::Log::Info("薪を離す");
        co_await engine::WaitForSeconds{kDropDelay};
        if (serial != _moveSerial) co_return;
        LeaveHand();  // it stays where the hand was, then falls
        _movePending = false;
        SetPhysics(true);
    }
}

void TarnItemWoods::LeaveHand() {
    // A put-down that came before its pick-up finished finds the log still where it lay: it
    // has no hand to leave and no recorded parent to go back to.
    if (!_hand) return;
    if (_handGuard) {
        engine::Ref<HandGuard> guard = _handGuard;
        _handGuard = nullptr;
        engine::Destroy(guard.get());
    }
    _hand = nullptr;
    engine::Transform* parent = _orignalParentIsHand ? _firstParent.get() : _orignalParent.get();
    transform()->SetParent(parent, true);
}

void TarnItemWoods::HolderGone() {
    // Called while the hand is being torn down, before its children are: once the log is no
    // longer under it, it survives.
    _handGuard = nullptr;
    _hand = nullptr;
    transform()->SetParent(_firstParent.get(), true);
    _orignalParentIsHand = false;
    if (_movePending) return;  // the pick-up or put-down under way places the log itself
    ++_moveSerial;
    _animator = nullptr;
    engine::Log::Info("Firewood " + gameObject()->name + ": its holder is gone, back to its place");
    transform()->SetPositionAndRotation(_firstPosition, _firstRotation);
    SetVisible(true);
    SetPhysics(true);
}

void TarnItemWoods::HandGuard::OnDestroy() {
    TarnItemWoods* wood = _wood.get();
    if (!wood || wood->_handGuard.get() != this) return;
    if (!wood->transform()->IsChildOf(transform())) return;
    wood->HolderGone();
}

bool TarnItemWoods::IsLocalAnimator(const engine::Animator* animator) {
    engine::GameObject* local = LocalPlayer();
    return animator && local && animator->gameObject() == local;
}

void TarnItemWoods::SetHoldingFlag(const engine::Animator* animator, bool holding) {
    TarnStateManager::getInstance(animator)->HoldingItem = holding;
}

void TarnItemWoods::SetPhysics(bool enabled) {
    Require<engine::CapsuleCollider>(*this, "capsule collider").SetEnabled(enabled);
    Require<engine::Rigidbody>(*this, "rigid body").useGravity = enabled;
}

}  // namespace TarnSystem
