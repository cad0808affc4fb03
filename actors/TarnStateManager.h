#pragma once
// Four flags per animator that decide what the user may do next (the play screen's buttons, the
// first-person camera, the firewood). A record is made on the first request for an animator and
// kept for the rest of the run; only the local avatar's record is ever read.
#include <cstdint>
#include <map>

#include "engine/Animator.h"

namespace TarnSystem {

class TarnStateManager {
  public:
    // The record of that animator, made all false on the first request.
    static TarnStateManager* getInstance(const engine::Animator* animator);

    bool Drinking = false;     // a drink has been asked for or is playing
    bool SitChair = false;     // sitting on a chair
    bool SitGrand = false;     // sitting on the ground
    bool HoldingItem = false;  // carrying firewood

  private:
    TarnStateManager() = default;

    // Keyed by the animator's instance id rather than its address, so that a new animator that
    // happens to reuse a destroyed one's memory still gets a fresh record.
    static std::map<std::uint64_t, TarnStateManager*>& _instanceList();
};

}  // namespace TarnSystem
