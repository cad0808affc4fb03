#pragma once
// Humanoid bones: the names the avatar code asks for, and the map from bone to the model's own
// transform that the VRM loader fills from the file's humanoid section. Every bone is optional.
#include <array>
#include <optional>
#include <string_view>

#include "engine/GameObject.h"

namespace engine {

enum class HumanBodyBones {
    Hips,
    Spine,
    Chest,
    UpperChest,
    Neck,
    Head,
    LeftEye,
    RightEye,
    Jaw,
    LeftShoulder,
    LeftUpperArm,
    LeftLowerArm,
    LeftHand,
    RightShoulder,
    RightUpperArm,
    RightLowerArm,
    RightHand,
    LeftUpperLeg,
    LeftLowerLeg,
    LeftFoot,
    LeftToes,
    RightUpperLeg,
    RightLowerLeg,
    RightFoot,
    RightToes,
    Count
};

inline constexpr std::size_t kHumanBoneCount = static_cast<std::size_t>(HumanBodyBones::Count);

// The bone's name in a VRM humanoid section ("hips", "leftUpperArm", ...).
std::string_view VrmBoneName(HumanBodyBones bone);
std::optional<HumanBodyBones> BoneFromVrmName(std::string_view name);

// Carried by the root of a loaded model.
class HumanoidBoneMap : public Component {
  public:
    Transform* GetBoneTransform(HumanBodyBones bone) const {
        return bones[static_cast<std::size_t>(bone)].get();
    }
    void SetBone(HumanBodyBones bone, Transform* transform) {
        bones[static_cast<std::size_t>(bone)] = transform;
    }
    std::array<Ref<Transform>, kHumanBoneCount> bones{};

  protected:
    bool HasUpdate() const override { return false; }
};

}  // namespace engine
