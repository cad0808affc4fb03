#pragma once
// What this client sees of the others, written to the log as "observe: ..." lines whenever it
// changes: another player's avatar appearing, its action and position, the chair it keeps, the
// firewood in its hand, its head light and head turns, the avatar leaving, the bonfire growing
// and the chat lines the room hands over. Two headless clients in one room read each other's
// doings off these lines.
#include <map>
#include <string>

#include "actors/TarnAnimController.h"
#include "engine/GameObject.h"
#include "engine/MathUtil.h"

namespace hollowfen::headless {

class RoomObserver : public engine::Component {
  public:
    // How many other players' avatars are in the scene now.
    int RemoteCount() const { return static_cast<int>(seen_.size()); }

    static const char* ActionName(TarnSystem::TarnAnimController::ActionDef action);

  protected:
    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

  private:
    struct Seen {
        TarnSystem::TarnAnimController::ActionDef action;
        std::string chair;
        std::string holding;
        std::string light;
        float yaw = 0.0f;
        float pitch = 0.0f;
        double headLogged = 0.0;  // frame clock of the last head line
    };
    std::map<std::string, Seen> seen_;
    float flame_ = -1.0f;
    int messageListener_ = 0;
};

}  // namespace hollowfen::headless
