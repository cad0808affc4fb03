#include "actors/TarnCameraFps.h"

#include <algorithm>
#include <cmath>

#include "actors/TarnStateManager.h"
#include "engine/Humanoid.h"
#include "engine/Input.h"
#include "engine/Time.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {

using engine::HumanBodyBones;

constexpr float kMinPitch = -45.0f;
constexpr float kMaxPitch = 45.0f;
constexpr float kRestTolerance = 0.01f;  // degrees
constexpr float kDrinkTilt = 20.0f;      // the view looks this far down while drinking
constexpr float kSitHeadYaw = 45.0f;     // largest body-to-look angle the head follows

float FoldSigned(float degrees) { return degrees > 180.0f ? degrees - 360.0f : degrees; }

engine::Vector3 Horizontal(engine::Vector3 v) {
    v.y = 0.0f;
    float length = glm::length(v);
    return length > 1e-5f ? v / length : engine::Vector3(0.0f);
}

bool IsSitting(TarnAnimController::ActionDef action) {
    return action == TarnAnimController::ActionDef::SIT ||
           action == TarnAnimController::ActionDef::GROUND_SIT;
}

}  // namespace

void TarnCameraFps::SetTarget(engine::GameObject* target) {
    bInitialized = false;
    _target = target;
    ResetPosition();
}

void TarnCameraFps::ResetPosition() {
    if (!_target) return;
    _agent = nullptr;
    _animator = nullptr;
    _avatar = nullptr;
    BindParts();
    transform()->SetPositionAndRotation(EyePosition(), _target->transform()->rotation());
    _dragging = false;
    _lastPointerPosition = {0.0f, 0.0f};
    _yaw = _target->transform()->eulerAngles().y;
    _pitch = FoldSigned(transform()->localEulerAngles().x);
    bInitialized = true;
}

void TarnCameraFps::BindParts() {
    // The session hands the avatar over before its start-up step has added its animator and
    // agent, and the view may be switched to it at once: what is missing then is taken up as
    // soon as it is there, so the view does not stay without eyes and body until the next
    // switch.
    if (!_agent) _agent = _target->GetComponent<engine::NavMeshAgent>();
    if (!_animator) _animator = _target->GetComponent<engine::Animator>();
    if (!_avatar) {
        _avatar = _target->GetComponent<TarnAvatarLocal>();
        if (_avatar) {
            _playerId = _avatar->_playerId;
            _currentAction = _avatar->_animCtrl._action;
        }
    }
}

bool TarnCameraFps::Drinking() const {
    return _animator && TarnStateManager::getInstance(_animator.get())->Drinking;
}

TarnCameraFps::ActionDef TarnCameraFps::AvatarAction() const {
    return _avatar ? _avatar->_animCtrl._action : _currentAction;
}

engine::Vector3 TarnCameraFps::EyePosition() const {
    // Eye bones are optional in humanoid models: the head bone stands in for them, and the
    // avatar's own position for a model that is not humanoid at all.
    if (_animator && _animator->isHuman()) {
        engine::Transform* left = _animator->GetBoneTransform(HumanBodyBones::LeftEye);
        engine::Transform* right = _animator->GetBoneTransform(HumanBodyBones::RightEye);
        if (left && right) return (left->position() + right->position()) * 0.5f;
        if (engine::Transform* head = _animator->GetBoneTransform(HumanBodyBones::Head))
            return head->position();
    }
    return _target->transform()->position();
}

void TarnCameraFps::SendLook() const {
    TarnAvatarsManager::getInstance()->SendFaceAngle(_playerId, _yaw, _pitch);
}

void TarnCameraFps::Update() {
    if (!_target) return;
    if (!_agent || !_animator || !_avatar) BindParts();
    engine::Pointer* pointer = engine::Input::pointer();
    if (!pointer) return;
    bool drinking = Drinking();
    if (!pointer->isPressed || drinking) {
        _dragging = false;
        _idleTime += engine::Time::deltaTime();
        if (_idleTime >= _keepTime || drinking) {
            if (ResetLookToTarget()) _idleTime = 0.0f;
        }
        // _currentAction is left as it is: after an action change without a drag the look is
        // pulled back in every frame until the next drag.
        if (_avatar && _avatar->_animCtrl._action != _currentAction) {
            if (ResetLookToTarget()) _idleTime = 0.0f;
        }
        return;
    }
    if (_dragging) {
        Rotate(pointer->position);
        SendLook();
        if (_avatar) _currentAction = _avatar->_animCtrl._action;
    } else {
        // The first frame of a press only records where it began.
        _dragging = true;
        _lastPointerPosition = pointer->position;
    }
    _idleTime = 0.0f;
}

void TarnCameraFps::Rotate(engine::Vector2 currentPosition) {
    float dx = (currentPosition.x - _lastPointerPosition.x) * _sensitivity;
    float dy = (currentPosition.y - _lastPointerPosition.y) * _sensitivity;
    _lastPointerPosition = currentPosition;

    float pitch, yaw;
    if (_bActive) {
        pitch = _pitch + dy;
        yaw = _yaw - dx;
    } else {
        // Seen from behind in the orbit view, the same drag turns the look the other way.
        pitch = _pitch - dy;
        yaw = _yaw + dx;
    }
    _pitch = std::clamp(pitch, kMinPitch, kMaxPitch);
    float body = _target->transform()->eulerAngles().y;
    _yaw = body + std::clamp(engine::DeltaAngle(body, yaw), -_maxCameraYaw, _maxCameraYaw);

    if (_agent && !IsSitting(AvatarAction()) && _bActive)
        _agent->transform()->SetRotation(engine::FromEuler(0.0f, _yaw, 0.0f));
    transform()->SetRotation(engine::FromEuler(_pitch, _yaw, 0.0f));
}

bool TarnCameraFps::ResetLookToTarget() {
    if (!bInitialized) return true;
    float body = _target->transform()->eulerAngles().y;
    float t = std::clamp(engine::EaseFraction(_resetSpeed, engine::Time::deltaTime()), 0.0f, 1.0f);
    _yaw += t * engine::DeltaAngle(_yaw, body);
    _pitch += (0.0f - _pitch) * t;
    transform()->SetRotation(engine::FromEuler(_pitch, _yaw, 0.0f));
    if (std::abs(engine::DeltaAngle(_yaw, body)) < kRestTolerance &&
        std::abs(engine::DeltaAngle(_pitch, 0.0f)) < kRestTolerance)
        return true;
    SendLook();
    return false;
}

void TarnCameraFps::LateUpdate() {
    if (!_target) return;
    if (!_agent || !_animator || !_avatar) BindParts();
    // After the animation has posed the bones for this frame.
    transform()->SetPosition(EyePosition());
    bool humanoid = _animator && _animator->isHuman();
    engine::Transform* leftEye =
        humanoid ? _animator->GetBoneTransform(HumanBodyBones::LeftEye) : nullptr;
    // Without a left eye the head bone, and without that the body, gives the view's turn.
    engine::Transform* eye = leftEye;
    if (!eye && humanoid) eye = _animator->GetBoneTransform(HumanBodyBones::Head);
    if (!eye) eye = _target->transform();

    if (Drinking())
        transform()->SetRotation(eye->rotation() * engine::FromEuler(kDrinkTilt, 0.0f, 0.0f));

    ActionDef action = AvatarAction();
    if (action == ActionDef::WALK || action == ActionDef::RUN || action == ActionDef::SWIM) {
        // The view follows the animated head.
        transform()->SetRotation(eye->rotation());
        return;
    }
    if (!humanoid) return;
    float headYaw = 0.0f;
    if (IsSitting(action)) {
        engine::Vector3 body = Horizontal(_target->transform()->forward());
        engine::Vector3 view = Horizontal(transform()->forward());
        float a = engine::SignedAngle(body, view, engine::kUp);
        headYaw = std::clamp(a, -kSitHeadYaw, kSitHeadYaw) * 0.5f;
    }
    engine::Quaternion turn = engine::FromEuler(_pitch * 0.5f, headYaw, 0.0f);
    for (HumanBodyBones which : {HumanBodyBones::Neck, HumanBodyBones::Head})
        if (engine::Transform* bone = _animator->GetBoneTransform(which))
            bone->localRotation = bone->localRotation * turn;
}

}  // namespace TarnSystem
