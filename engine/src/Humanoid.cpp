/*
 * Translates between bone enum values and VRM bone names through one table, where an entry's
 * position is the enum's numeric value, so the two must keep the same order.
 */
#include "engine/Humanoid.h"

namespace engine {
namespace {
constexpr std::array<std::string_view, kHumanBoneCount> kVrmNames = {
    "hips",          "spine",         "chest",         "upperChest",    "neck",
    "head",          "leftEye",       "rightEye",      "jaw",           "leftShoulder",
    "leftUpperArm",  "leftLowerArm",  "leftHand",      "rightShoulder", "rightUpperArm",
    "rightLowerArm", "rightHand",     "leftUpperLeg",  "leftLowerLeg",  "leftFoot",
    "leftToes",      "rightUpperLeg", "rightLowerLeg", "rightFoot",     "rightToes",
};
}

std::string_view VrmBoneName(HumanBodyBones bone) {
    // A value past the end of the table throws std::out_of_range.
    return kVrmNames.at(static_cast<std::size_t>(bone));
}

std::optional<HumanBodyBones> BoneFromVrmName(std::string_view name) {
    for (std::size_t i = 0; i < kVrmNames.size(); ++i)
        if (kVrmNames[i] == name) return static_cast<HumanBodyBones>(i);
    // Matching is exact and case-sensitive: "Hips" finds nothing.
    return std::nullopt;
}

}  // namespace engine
