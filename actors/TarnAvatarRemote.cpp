#include "actors/TarnAvatarRemote.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "actors/TarnAvatarLocal.h"
#include "avatar_files/TarnUtil.h"
#include "engine/Resources.h"
#include "engine/Time.h"
#include "engine/physics/Physics.h"

namespace TarnSystem {

namespace {

constexpr const char* kWaterName = "WaterBlock_50m";

// A direction with its vertical part removed, normalised; zero when nearly vertical.
engine::Vector3 Horizontal(engine::Vector3 v) {
    v.y = 0.0f;
    float length = glm::length(v);
    return length > 1e-5f ? v / length : engine::Vector3(0.0f);
}

}  // namespace

void TarnAvatarRemote::Start() {
    engine::GameObject* self = gameObject();
    auto* animator = self->GetComponent<engine::Animator>();
    if (animator == nullptr) animator = self->AddComponent<engine::Animator>();
    auto controller = engine::Resources::Load<engine::AnimatorController>("DorvAnimController");
    if (!controller) throw std::runtime_error("resource not found: DorvAnimController");
    animator->SetController(controller);
    _animator = animator;

    auto* agent = self->GetComponent<engine::NavMeshAgent>();
    if (agent == nullptr) agent = self->AddComponent<engine::NavMeshAgent>();
    agent->baseOffset = _BaseOffset;
    agent->height = TarnUtil::GetAvatarHeight(self);
    agent->radius = _Radius;
    // The reports place the body; the agent only holds it on the mesh.
    agent->updatePosition = false;
    agent->updateRotation = false;
    _agent = agent;

    transform()->SetRotation(_firstRotation);
    agent->Warp(_firstPosition);
    // The warp puts the agent on the mesh; the body stays where the report put it, as every
    // later report does: a player restored while sitting or floating is not on the mesh.
    transform()->SetPosition(_firstPosition);

    _namePlate = self->AddComponent<TarnAvatarNamePlate>();
    _namePlate->SetPlayerName(_playerName);

    _headLight = TarnAvatarLocal::CreateHeadLight(*self, animator);

    float height = TarnUtil::GetAvatarHeight(self);
    _swimHeight = 0.67f * height;
    _floatHeight = 0.44f * height;

    _currentAction = _firstAction;
    ChangeAction(_firstAction);
}

void TarnAvatarRemote::OnDestroy() {
    // A player who leaves while sitting frees the chair, or nobody could sit on it again.
    if (_sittingChair) _sittingChair->SetOccupied(false);
    _sittingChair = nullptr;
}

void TarnAvatarRemote::Update() {
    _waterObj = engine::GameObject::Find(kWaterName);
    if (_animCtrl._action != _currentAction) ChangeAction(_currentAction);
}

void TarnAvatarRemote::Light(int mode) { TarnAvatarLocal::SwitchHeadLight(_headLight.get(), mode); }

float TarnAvatarRemote::GetWaterHeight(engine::Vector3 position) {
    return TarnAvatarLocal::WaterDepth(_waterObj.get(), position);
}

void TarnAvatarRemote::UpdateLocation(engine::Vector3 position, engine::Quaternion rotation,
                                      ActionDef action) {
    transform()->SetPositionAndRotation(position, rotation);
    _currentAction = action;

    engine::Vector3 ground = TarnAvatarLocal::ProbeGround(*gameObject());
    float depth = GetWaterHeight(ground);
    if (_agent) {
        // The owner's client chose floating or swimming; only the body height follows here.
        if (depth > _swimHeight)
            _agent->baseOffset = action == ActionDef::SWIM ? std::max(depth - _floatHeight, 0.0f)
                                                           : std::max(depth - _swimHeight, 0.0f);
        else
            _agent->baseOffset = _BaseOffset;
    }
    ChangeAction(action);
}

void TarnAvatarRemote::ChangeAction(ActionDef action) {
    if (action == _animCtrl._action) return;
    _animCtrl.SetAction(_animator.get(), action);
    if (action == ActionDef::SIT) {
        engine::RaycastHit hit;
        engine::Vector3 from = transform()->position() + engine::kUp * 0.5f;
        if (engine::Physics::Raycast(from, -engine::kUp, hit)) {
            if (engine::GameObject* object = hit.gameObject()) {
                auto* item = object->GetComponent<TarnItem>();
                // Only a chair is kept occupied: sitting on the ground by the fire or a log
                // must not lock those for everyone else.
                _sittingChair =
                    (item != nullptr && item->GetItemType() == TarnItem::ItemType::CHAIR) ? item
                                                                                          : nullptr;
                if (_sittingChair) _sittingChair->SetOccupied(true);
            }
        }
    } else if (_sittingChair) {
        _sittingChair->SetOccupied(false);
        _sittingChair = nullptr;
    }
}

void TarnAvatarRemote::SetFaceAngle(float yaw, float pitch) {
    _yaw = yaw;
    _pitch = pitch;
    _idleTime = 0.0f;
}

void TarnAvatarRemote::LateUpdate() {
    if (_animator && _animator->isHuman()) {
        engine::Transform* neck = _animator->GetBoneTransform(engine::HumanBodyBones::Neck);
        engine::Transform* head = _animator->GetBoneTransform(engine::HumanBodyBones::Head);
        float turn = 0.0f;
        ActionDef action = _animCtrl._action;
        if (action == ActionDef::SIT || action == ActionDef::GROUND_SIT) {
            // Seated bodies do not turn with the owner's view, so the head turns instead, within
            // what a neck can do.
            engine::Transform* body = _agent ? _agent->transform() : transform();
            engine::Vector3 bodyDir = Horizontal(body->forward());
            engine::Vector3 faceDir =
                Horizontal(engine::FromEuler(_pitch, _yaw, 0.0f) * engine::kForward);
            float angle = engine::SignedAngle(bodyDir, faceDir, engine::kUp);
            turn = std::clamp(angle, -45.0f, 45.0f) * 0.5f;
        }
        engine::Quaternion share = engine::FromEuler(_pitch * 0.5f, turn, 0.0f);
        // A model without a neck bone still turns its head.
        if (neck != nullptr) neck->localRotation = neck->localRotation * share;
        if (head != nullptr) head->localRotation = head->localRotation * share;
    }

    _idleTime += engine::Time::deltaTime();
    if (_idleTime >= _keepTime && ResetLookToTarget()) _idleTime = 0.0f;
}

bool TarnAvatarRemote::ResetLookToTarget() {
    engine::Transform* body = _agent ? _agent->transform() : transform();
    float bodyYaw = body->eulerAngles().y;
    float t = engine::Clamp01(engine::EaseFraction(_resetSpeed, engine::Time::deltaTime()));
    _yaw += t * engine::DeltaAngle(_yaw, bodyYaw);
    _pitch += (0.0f - _pitch) * t;
    return std::abs(engine::DeltaAngle(_yaw, bodyYaw)) < 0.01f &&
           std::abs(engine::DeltaAngle(_pitch, 0.0f)) < 0.01f;
}

}  // namespace TarnSystem
