#include "actors/TarnAvatarLocal.h"

#include <cmath>
#include <stdexcept>

#include "actors/TarnItemBonfire.h"
#include "avatar_files/TarnUtil.h"
#include "engine/Camera.h"
#include "engine/Input.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "engine/physics/Physics.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"

namespace TarnSystem {

namespace {

using ItemType = TarnItem::ItemType;
using ItemState = TarnItem::ItemState;
using WireItemState = TarnShared::Location::ItemState;

constexpr const char* kWaterName = "WaterBlock_50m";
constexpr float kApproachSpeed = 5.0f;
constexpr ItemType kSlotOrder[] = {ItemType::CHAIR, ItemType::WOODS, ItemType::BONFIRE};

bool IsZero(const engine::Vector2& v) { return glm::dot(v, v) < 1e-10f; }
bool IsZero(const engine::Vector3& v) { return glm::dot(v, v) < 1e-10f; }

std::shared_ptr<engine::Prefab> LoadPrefab(const char* name) {
    auto prefab = engine::Resources::Load<engine::Prefab>(name);
    if (!prefab) throw std::runtime_error(std::string("resource not found: ") + name);
    return prefab;
}

// The avatar's animator, added when the model has none, running the avatars' controller.
engine::Animator* SetUpAnimator(engine::GameObject& avatar) {
    auto* animator = avatar.GetComponent<engine::Animator>();
    if (animator == nullptr) animator = avatar.AddComponent<engine::Animator>();
    auto controller = engine::Resources::Load<engine::AnimatorController>("DorvAnimController");
    if (!controller) throw std::runtime_error("resource not found: DorvAnimController");
    animator->SetController(controller);
    return animator;
}

}  // namespace

// --- Set-up ---

void TarnAvatarLocal::Start() {
    engine::GameObject* self = gameObject();
    _item.clear();
    for (ItemType type : kSlotOrder) _item.emplace(type, TarnItem::ItemInfo{});

    _touchEffectPrefab = engine::Scene::Active().Instantiate(*LoadPrefab("TouchEffect"));
    _touchEffectPrefab->SetActive(false);

    _animator = SetUpAnimator(*self);

    auto* agent = self->GetComponent<engine::NavMeshAgent>();
    if (agent == nullptr) agent = self->AddComponent<engine::NavMeshAgent>();
    agent->baseOffset = _BaseOffset;
    agent->height = TarnUtil::GetAvatarHeight(self);
    agent->radius = _Radius;
    // Root motion moves the body; the agent only plans and turns it.
    agent->updatePosition = false;
    agent->updateRotation = true;
    agent->Warp(_firstPosition);
    _agent = agent;

    _stuckCheckPosition = transform()->position();
    transform()->SetRotation(_firstRotation);

    float height = TarnUtil::GetAvatarHeight(self);
    _swimHeight = 0.67f * height;
    _floatHeight = 0.44f * height;

    _namePlate = self->AddComponent<TarnAvatarNamePlate>();
    _namePlate->SetPlayerName(_playerName);

    _headLight = CreateHeadLight(*self, _animator.get());
}

void TarnAvatarLocal::OnDestroy() {
    // The head light and the name plate go with the avatar's object; the marker lies apart.
    if (_touchEffectPrefab) engine::Destroy(_touchEffectPrefab.get());
}

engine::GameObject* TarnAvatarLocal::CreateHeadLight(engine::GameObject& avatar,
                                                     engine::Animator* animator) {
    engine::GameObject* light = engine::Scene::Active().Instantiate(*LoadPrefab("HeadLight"));
    // Models without an upper chest take the next bone down the spine, and the avatar's own
    // root at the last, so that the light always goes with its avatar.
    engine::Transform* parent = nullptr;
    if (animator != nullptr) {
        for (auto bone : {engine::HumanBodyBones::UpperChest, engine::HumanBodyBones::Chest,
                          engine::HumanBodyBones::Spine, engine::HumanBodyBones::Hips}) {
            parent = animator->GetBoneTransform(bone);
            if (parent != nullptr) break;
        }
    }
    if (parent == nullptr) parent = avatar.transform();
    light->transform()->SetParent(parent, false);
    light->transform()->localPosition = engine::Vector3(0.0f, 0.08f, 0.08f);
    SwitchHeadLight(light, 0);
    return light;
}

void TarnAvatarLocal::SwitchHeadLight(engine::GameObject* headLight, int mode) {
    if (headLight == nullptr) return;
    for (engine::Light* light : headLight->GetComponentsInChildren<engine::Light>(true)) {
        switch (mode) {
            case 0:
                light->SetEnabled(false);
                break;
            case 1:
                light->SetEnabled(true);
                light->color = glm::vec4(1.0f, 0.8f, 0.6f, 1.0f);
                break;
            case 2:
                light->SetEnabled(true);
                light->color = glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
                break;
            default:
                break;
        }
    }
}

engine::Vector3 TarnAvatarLocal::ProbeGround(engine::GameObject& avatar) {
    engine::Vector3 position = avatar.transform()->position();
    engine::RaycastHit hit;
    if (engine::Physics::Raycast(position + engine::kUp * 1.0f, -engine::kUp, hit, 50.0f,
                                 1 << engine::LayerMask::kDefault))
        return hit.point;
    engine::Log::Info("地面が見つかりません。歩行面の裏側にいる可能性があります: " + avatar.name);
    return position;
}

float TarnAvatarLocal::WaterDepth(engine::GameObject* water, engine::Vector3 position) {
    if (water == nullptr) return 0.0f;
    float surface = water->transform()->position().y;
    return position.y < surface ? surface - position.y : 0.0f;
}

// --- Operations for other parts of the client ---

void TarnAvatarLocal::Light(int mode) { SwitchHeadLight(_headLight.get(), mode); }

void TarnAvatarLocal::SetAction(ActionDef action) { _animCtrl.SetAction(_animator.get(), action); }

TarnAvatarLocal::ActionDef TarnAvatarLocal::GetAction() { return _animCtrl._action; }

float TarnAvatarLocal::GetWaterHeight(engine::Vector3 position) {
    return WaterDepth(_waterObj.get(), position);
}

void TarnAvatarLocal::ReleaseItem(TarnItem::ItemType type) {
    auto it = _item.find(type);
    if (it == _item.end()) return;
    TarnItem::ItemInfo& slot = it->second;
    if (slot._state != ItemState::Action || !slot._item) return;
    slot._item->ReleaseItem(_animator.get(), &_animCtrl);
    slot._item = nullptr;
    slot._state = ItemState::None;
}

void TarnAvatarLocal::ThrowAwayItem() {
    auto it = _item.find(ItemType::WOODS);
    TarnItem* wood = it != _item.end() ? it->second._item.get() : nullptr;
    TarnAvatarsManager::getInstance()->SendFireWoodState(wood, WireItemState::Release);
    ReleaseItem(ItemType::WOODS);
}

bool TarnAvatarLocal::OperateController() { return false; }

// --- Frame step ---

void TarnAvatarLocal::Update() {
    _waterObj = engine::GameObject::Find(kWaterName);
    UpdateItems();
    OperateTouch();
    OperateController();
}

void TarnAvatarLocal::UpdateItems() {
    if (_animCtrl._action != ActionDef::IDLE) return;
    // Checked once: two slots that are ready in the same frame both act, in slot order.
    for (ItemType type : kSlotOrder) {
        TarnItem::ItemInfo& slot = _item[type];
        if (slot._state == ItemState::Ready) {
            TarnItem* item = slot._item.get();
            if (item == nullptr) {
                // The item has gone from the scene meanwhile: nothing to act on.
                slot._state = ItemState::None;
                continue;
            }
            StartRoutine(TarnUtil::TargetPosition(_animator.get(), _agent.get(),
                                                  item->GetPosition(), kApproachSpeed));
            StartRoutine(TarnUtil::TargetRotate(_animator.get(), _agent.get(), item->GetRotation(),
                                                kApproachSpeed));
            slot._state = ItemState::Action;
            _animCtrl.SetAction(_animator.get(), item->GetAction());
            item->ActionItem(_animator.get());
            auto* session = TarnAvatarsManager::getInstance();
            if (type == ItemType::WOODS) {
                session->SendFireWoodState(item, WireItemState::Pickup);
            } else if (type == ItemType::BONFIRE) {
                TarnItem::ItemInfo& woods = _item[ItemType::WOODS];
                if (woods._state == ItemState::Action) {
                    session->SendFireWoodState(woods._item.get(), WireItemState::Stoke);
                    // On the bonfire's own object, so that it goes on whatever becomes of us.
                    if (auto* bonfire = dynamic_cast<TarnItemBonfire*>(item))
                        bonfire->StartRoutine(bonfire->StokeDelay());
                    ReleaseItem(ItemType::WOODS);
                }
            }
        } else if (slot._state == ItemState::Move) {
            slot._state = ItemState::Ready;
        }
    }
}

// --- Tap handling ---
//
// A tap goes through named steps: a pinch cancels the press (DropPinchedPress), a held pointer is
// tracked (TrackPress), its release ends the press whatever comes of it (TakeTap), and a tap
// outside the UI that hits the scene sets a destination (WalkToTap: TapDestination,
// TargetTappedItem, StartWalk).

bool TarnAvatarLocal::SetDestinationToTouch() {
    engine::Camera* camera = engine::Camera::main();
    if (camera == nullptr) {
        engine::Log::Info("mainCamera is null");
        return false;
    }
    if (DropPinchedPress()) return false;
    engine::Pointer* pointer = engine::Input::pointer();
    if (pointer == nullptr) return false;
    if (pointer->isPressed) {
        TrackPress(*pointer);
        return false;
    }
    std::optional<engine::Vector2> tap = TakeTap();
    return tap && WalkToTap(*camera, *tap);
}

bool TarnAvatarLocal::DropPinchedPress() {
    engine::Touchscreen* touch = engine::Input::touchscreen();
    if (touch == nullptr) return false;
    bool first = touch->touches[0].isPressed;
    bool second = touch->touches[1].isPressed;
    if (first && second) {
        // A press that turns into a pinch is never a tap.
        _pinchOperaton = true;
        _pressPosition = engine::Vector2(0.0f);
        return true;
    }
    if (!first && !second) _pinchOperaton = false;
    return _pinchOperaton;
}

void TarnAvatarLocal::TrackPress(const engine::Pointer& pointer) {
    if (IsZero(_pressPosition)) {
        _pressPosition = pointer.position;
        _isNoSlide = true;
    } else if (glm::distance(pointer.position, _pressPosition) > 1.0f) {
        _isNoSlide = false;
    }
}

std::optional<engine::Vector2> TarnAvatarLocal::TakeTap() {
    // Released (or idle): the press is over here, whatever becomes of it.
    engine::Vector2 press = _pressPosition;
    _pressPosition = engine::Vector2(0.0f);
    // Only a press that did not slide is a tap.
    if (!_isNoSlide || IsZero(press)) return std::nullopt;
    return press;
}

bool TarnAvatarLocal::WalkToTap(engine::Camera& camera, engine::Vector2 tap) {
    if (TarnUI::getInstance()->IsHitMenu(tap)) return false;
    engine::Ray ray = camera.ScreenPointToRay(engine::Vector3(tap, 0.0f));
    engine::RaycastHit hit;
    if (!engine::Physics::Raycast(ray.origin, ray.direction, hit)) return false;
    engine::Vector3 destination = TapDestination(ray, hit.point);
    if (!TargetTappedItem(hit.gameObject(), destination)) return false;
    return StartWalk(destination);
}

engine::Vector3 TarnAvatarLocal::TapDestination(const engine::Ray& ray,
                                                engine::Vector3 hitPoint) const {
    // Where the tap ray meets the water surface, so that a tap on ground under water leads to
    // the surface above it.
    engine::Vector3 waterPoint(0.0f);
    if (_waterObj) {
        float surface = _waterObj->transform()->position().y;
        float enter = 0.0f;
        if (std::abs(ray.direction.y) > 1e-6f) enter = (surface - ray.origin.y) / ray.direction.y;
        waterPoint = ray.GetPoint(enter);
    }
    return (!IsZero(waterPoint) && hitPoint.y < waterPoint.y) ? waterPoint : hitPoint;
}

bool TarnAvatarLocal::TargetTappedItem(engine::GameObject* hitObject,
                                       engine::Vector3& destination) {
    auto* item = hitObject != nullptr ? hitObject->GetComponent<TarnItem>() : nullptr;
    if (item == nullptr) return true;
    TarnItem::ItemInfo& slot = _item[item->GetItemType()];
    // A slot already in use is left alone: the walk goes to the point tapped.
    if (slot._state != ItemState::None) return true;
    slot._item = item;
    if (item->IsOccupied()) return false;
    item->TargetOn();
    slot._state = ItemState::Move;
    destination = item->GetPosition();
    return true;
}

bool TarnAvatarLocal::StartWalk(engine::Vector3 destination) {
    if (!_agent || !_agent->SetDestination(destination)) {
        engine::Log::Info("目的地設定失敗★★★");
        return false;
    }
    if (_touchEffectPrefab) {
        _touchEffectPrefab->transform()->SetPosition(destination +
                                                     engine::Vector3(0.0f, 0.1f, 0.0f));
        _touchEffectPrefab->SetActive(true);
    }
    return true;
}

void TarnAvatarLocal::OperateTouch() {
    if (!_agent || !_agent->isOnNavMesh()) return;
    ActionDef current = _animCtrl._action;
    bool isMove = SetDestinationToTouch();
    ActionDef action = MoveAction(current, isMove);
    CheckStuck(action);
    SetAnimation(isMove, action);
}

TarnAvatarLocal::ActionDef TarnAvatarLocal::MoveAction(ActionDef current, bool isMove) {
    if (_agent->pathPending()) return isMove ? ActionDef::IDLE : current;
    float remaining = _agent->hasPath() ? _agent->remainingDistance() : 0.0f;
    if (remaining < _StopDistance) {
        if (_touchEffectPrefab) _touchEffectPrefab->SetActive(false);
        if (isMove) {
            // A tap too close to walk to: turn toward it instead.
            engine::Vector3 toward = _agent->destination() - _agent->transform()->position();
            toward.y = 0.0f;
            // Straight below us there is no way to face: keep the present heading.
            engine::Quaternion look =
                IsZero(toward) ? transform()->rotation() : engine::LookRotation(toward);
            StartRoutine(
                TarnUtil::TargetRotate(_animator.get(), _agent.get(), look, kApproachSpeed));
        }
        return ActionDef::IDLE;
    }
    // A run slows to a walk under 2 m; a walk becomes a run only from 10 m.
    if (current == ActionDef::RUN) return remaining < 2.0f ? ActionDef::WALK : ActionDef::RUN;
    return remaining >= 10.0f ? ActionDef::RUN : ActionDef::WALK;
}

void TarnAvatarLocal::CheckStuck(ActionDef action) {
    engine::Transform* t = transform();
    if (action == ActionDef::WALK || action == ActionDef::RUN) {
        _stuckCheckElapsed += engine::Time::deltaTime();
        if (_stuckCheckElapsed < 0.5f) return;
        // Caught on something: a small nudge forward gets the walk going again.
        if (glm::distance(t->position(), _stuckCheckPosition) < 0.3f)
            t->SetPosition(t->position() + t->forward() * 0.2f);
    }
    _stuckCheckPosition = t->position();
    _stuckCheckElapsed = 0.0f;
}

void TarnAvatarLocal::SetAnimation(bool isMove, ActionDef action) {
    ActionDef current = _animCtrl._action;
    engine::Vector3 ground = ProbeGround(*gameObject());
    float depth = GetWaterHeight(ground);

    if (_agent) {
        if (depth <= _swimHeight) {
            _agent->baseOffset = _BaseOffset;
        } else if (action == ActionDef::WALK || action == ActionDef::RUN) {
            _agent->baseOffset = std::max(depth - _floatHeight, 0.0f);
            action = ActionDef::SWIM;
        } else {
            _agent->baseOffset = std::max(depth - _swimHeight, 0.0f);
            action = ActionDef::FLOAT;
        }
    }

    bool moving = current == ActionDef::IDLE || current == ActionDef::WALK ||
                  current == ActionDef::RUN || current == ActionDef::FLOAT ||
                  current == ActionDef::SWIM;
    // Sitting, drinking, picking up and stoking last until the next tap.
    if (!isMove && !moving) return;

    if (action != current) _animCtrl.SetAction(_animator.get(), action);
    // Arrival ends the path whatever the action: after a tap closer than the stop distance the
    // action stays IDLE, and a path left behind would keep the agent steering and the body
    // turning back to the tapped point.
    if (_agent && !_agent->pathPending()) {
        float remaining = _agent->hasPath() ? _agent->remainingDistance() : 0.0f;
        if (remaining < _StopDistance) Arrive();
    }
    // The carried firewood stays in the hand while walking.
    ReleaseItem(ItemType::CHAIR);
    ReleaseItem(ItemType::BONFIRE);
}

void TarnAvatarLocal::Arrive() {
    if (_agent->hasPath()) _agent->ResetPath();
    if (_touchEffectPrefab) _touchEffectPrefab->SetActive(false);
    for (auto& [type, slot] : _item) {
        if (slot._state == ItemState::Move && slot._item) {
            slot._state = ItemState::Ready;
            engine::Log::Info("アクション位置に到達");
        }
    }
}

// --- Animation-frame step: root motion held on the navigation mesh ---

void TarnAvatarLocal::OnAnimatorMove() {
    ActionDef action = _animCtrl._action;
    TarnUI::getInstance()->UpdateAction(static_cast<int>(action), _animator.get());
    engine::Transform* t = transform();

    if (action != ActionDef::SIT && action != ActionDef::STOKE && _animator && _agent) {
        engine::Vector3 root = _animator->rootPosition();
        t->SetPosition(engine::Vector3(root.x, _agent->nextPosition().y, root.z));
        _agent->SetNextPosition(t->position());
        // The agent's next position is the body's, which stands the base offset above the mesh:
        // look for the mesh point under it and stand the body the offset above that point.
        engine::Vector3 p = _agent->nextPosition();
        float offset = _agent->baseOffset;
        engine::NavMeshHit hit;
        if (engine::NavMesh::SamplePosition(engine::Vector3(p.x, p.y - offset, p.z), hit,
                                            _agent->radius, engine::NavMesh::kAllAreas))
            t->SetPosition(
                engine::Vector3(hit.position.x, hit.position.y + offset, hit.position.z));
        engine::Vector3 velocity = _agent->desiredVelocity();
        if (glm::dot(velocity, velocity) > 0.1f) {
            engine::Quaternion look =
                engine::LookRotation(engine::Vector3(velocity.x, 0, velocity.z));
            t->SetRotation(engine::Slerp(t->rotation(), look, engine::Time::deltaTime() * 6.0f));
        }
    }

    TarnAvatarsManager::getInstance()
        ->SendMyLocation(t->position(), t->rotation(), action)
        .Forget();
    // A drink or pick-up is reported once, then gives way to the resting action.
    _animCtrl.ResetTrigger(_animator.get());
}

}  // namespace TarnSystem
