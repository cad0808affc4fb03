#pragma once
// The scene's loose items (the firewood) stand on the streamed ground, which is not there before
// the first chunks have loaded, nor after each return to the top screen, which releases them:
// while the ground is out, the items whose fall is on are held still, and they fall again once
// it is back. Items someone holds (their fall turned off by their own code) are left alone.
#include <vector>

#include "engine/GameObject.h"
#include "engine/Object.h"
#include "engine/physics/Physics.h"

namespace TarnSystem {
class TarnMapStreamingManager;
}

namespace hollowfen::app {

class GroundHold : public engine::Component {
  public:
    // Looks up the streamer on "TarnUIController" and the bodies of the scene once.
    static GroundHold* Create();

  protected:
    void Update() override;

  private:
    bool GroundIn() const;
    engine::Ref<TarnSystem::TarnMapStreamingManager> streamer_;
    std::vector<engine::Ref<engine::Rigidbody>> bodies_;
    std::vector<engine::Ref<engine::Rigidbody>> held_;
};

}  // namespace hollowfen::app
