/*
 * Derives the sitting pose from the chair's own transform; the other hooks only log.
 */
#include "actors/TarnItemChair.h"

#include "engine/Log.h"

namespace TarnSystem {

engine::Vector3 TarnItemChair::GetPosition() {
    engine::Transform* t = transform();
    // The forward step turns with the chair, the drop stays on world Y: (1, 0.5, 2) facing +Z
    // gives (1, 0.3, 2.2).
    return t->position() + t->forward() * 0.2f + engine::Vector3(0.0f, -0.2f, 0.0f);
}

engine::Quaternion TarnItemChair::GetRotation() { return transform()->rotation(); }

void TarnItemChair::TargetOn() { engine::Log::Info("座る椅子の選択状態"); }

void TarnItemChair::TargetOff() { engine::Log::Info("座る椅子の選択状態解除"); }

void TarnItemChair::ActionItem(engine::Animator*) { engine::Log::Info("椅子に座る"); }

void TarnItemChair::ReleaseItem(engine::Animator*, TarnAnimController*) {
    engine::Log::Info("座っていた椅子を開放");
}

}  // namespace TarnSystem
