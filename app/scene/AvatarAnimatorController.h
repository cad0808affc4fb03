#pragma once
// Scene data: the animator controller that the avatars' animators load as "DorvAnimController".
#include <memory>

#include "engine/Animator.h"

namespace hollowfen::scene {

// The avatars' animator controller: the parameters the avatar code writes, and states for
// standing, walking, running, floating, swimming, sitting on a chair and on the ground, stoking,
// drinking standing and sitting (with their hook components) and picking up. Walking, running
// and swimming move by root motion.
std::shared_ptr<engine::AnimatorController> MakeAvatarAnimatorController();

}  // namespace hollowfen::scene
