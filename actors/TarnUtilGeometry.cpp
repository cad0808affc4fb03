// The avatar body measurements and approach moves of TarnUtil.
#include <algorithm>
#include <cmath>

#include "avatar_files/TarnUtil.h"
#include "engine/Animator.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/navigation/NavigationAgent.h"

namespace TarnSystem {

namespace {

using engine::HumanBodyBones;

// The object's animator when it is set up as a humanoid; otherwise logs why and answers null.
engine::Animator* HumanoidAnimator(engine::GameObject* avatarObj) {
    engine::Animator* animator =
        avatarObj != nullptr ? avatarObj->GetComponent<engine::Animator>() : nullptr;
    if (animator == nullptr || !animator->isHuman()) {
        engine::Log::Warning(
            "Animatorが見つからないか、Humanoidとしてセットアップされていません。");
        return nullptr;
    }
    return animator;
}

// Spherical interpolation of two points taken as vectors from the origin: the direction turns
// by the fraction of the angle between them and the length changes linearly. glm only has this
// for quaternions, so it is written out here.
engine::Vector3 SlerpPoint(const engine::Vector3& from, const engine::Vector3& to, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    float lenFrom = glm::length(from);
    float lenTo = glm::length(to);
    if (lenFrom < 1e-6f || lenTo < 1e-6f) return from + (to - from) * t;
    engine::Vector3 a = from / lenFrom;
    engine::Vector3 b = to / lenTo;
    float length = lenFrom + (lenTo - lenFrom) * t;
    float cosAngle = std::clamp(glm::dot(a, b), -1.0f, 1.0f);
    float angle = std::acos(cosAngle);
    if (angle < 1e-6f) return a * length;
    engine::Vector3 axis = glm::cross(a, b);
    if (glm::length(axis) < 1e-6f) {
        // Opposite directions: any axis at right angles to the first one does.
        axis = glm::cross(a, std::abs(a.x) < 0.9f ? engine::kRight : engine::kUp);
    }
    axis = glm::normalize(axis);
    engine::Vector3 direction = glm::angleAxis(angle * t, axis) * a;
    return direction * length;
}

constexpr int kApproachFrames = 100;

}  // namespace

engine::Vector3 TarnUtil::GetHeadPosition(engine::GameObject* avatarObj) {
    engine::Animator* animator = HumanoidAnimator(avatarObj);
    if (animator == nullptr) return engine::Vector3(0.0f);
    engine::Transform* leftEye = animator->GetBoneTransform(HumanBodyBones::LeftEye);
    engine::Transform* rightEye = animator->GetBoneTransform(HumanBodyBones::RightEye);
    if (leftEye != nullptr && rightEye != nullptr)
        return (leftEye->position() + rightEye->position()) * 0.5f;
    // Eye bones are optional in humanoid models: the head bone stands in for them, and the
    // object itself for a map that lacks even the head.
    if (engine::Transform* head = animator->GetBoneTransform(HumanBodyBones::Head))
        return head->position();
    return avatarObj->transform()->position();
}

engine::Quaternion TarnUtil::GetHeadRotation(engine::GameObject* avatarObj) {
    engine::Animator* animator = HumanoidAnimator(avatarObj);
    if (animator == nullptr) return engine::Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    if (engine::Transform* head = animator->GetBoneTransform(HumanBodyBones::Head))
        return head->rotation();
    return avatarObj->transform()->rotation();
}

float TarnUtil::GetAvatarHeight(engine::GameObject* avatarObj) {
    engine::Animator* animator = HumanoidAnimator(avatarObj);
    if (animator == nullptr) return 0.0f;
    engine::Transform* head = animator->GetBoneTransform(HumanBodyBones::Head);
    engine::Transform* leftEye = animator->GetBoneTransform(HumanBodyBones::LeftEye);
    engine::Transform* rightEye = animator->GetBoneTransform(HumanBodyBones::RightEye);
    engine::Transform* leftFoot = animator->GetBoneTransform(HumanBodyBones::LeftFoot);
    engine::Transform* rightFoot = animator->GetBoneTransform(HumanBodyBones::RightFoot);
    if (head == nullptr || leftFoot == nullptr || rightFoot == nullptr) {
        engine::Log::Warning("必要なボーン（Head/Feet）が取得できませんでした。");
        return 0.0f;
    }
    float feet = (leftFoot->position().y + rightFoot->position().y) * 0.5f;
    float top = (leftEye != nullptr && rightEye != nullptr)
                    ? (leftEye->position().y + rightEye->position().y) * 0.5f + 0.1f
                    : head->position().y + 0.12f;
    return std::abs(top - feet) + 0.4f;
}

engine::Routine TarnUtil::TargetPosition(engine::Animator* animator, engine::NavMeshAgent* agent,
                                         engine::Vector3 position, float speed) {
    // Handles, so that a pose is never written to an object destroyed meanwhile.
    engine::Ref<engine::Animator> anim(animator);
    engine::Ref<engine::NavMeshAgent> body(agent);
    for (int step = 0; step < kApproachFrames; ++step) {
        if (anim) {
            engine::Transform* t = anim->transform();
            t->SetPosition(SlerpPoint(t->position(), position, engine::Time::deltaTime() * speed));
        }
        co_await engine::WaitForNextFrame{};
    }
    if (body)
        body->transform()->SetPosition(position);
    else if (anim)
        anim->transform()->SetPosition(position);
}

engine::Routine TarnUtil::TargetRotate(engine::Animator* animator, engine::NavMeshAgent*,
                                       engine::Quaternion rotation, float speed) {
    engine::Ref<engine::Animator> anim(animator);
    for (int step = 0; step < kApproachFrames; ++step) {
        if (anim) {
            engine::Transform* t = anim->transform();
            t->SetRotation(
                engine::Slerp(t->rotation(), rotation, engine::Time::deltaTime() * speed));
        }
        co_await engine::WaitForNextFrame{};
    }
    if (anim) anim->transform()->SetRotation(rotation);
}

}  // namespace TarnSystem
