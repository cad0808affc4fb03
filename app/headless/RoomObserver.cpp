/*
 * Writes log lines about what this client sees of the other players and the fire. Every LateUpdate
 * collects the remote avatars among the scene's roots, compares them with the state last logged in
 * seen_, and writes a line only where something differs. Chat arrives on a separate path, through
 * the listener that Start registers and OnDestroy removes.
 */
#include "app/headless/RoomObserver.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "actors/TarnAvatarRemote.h"
#include "actors/TarnItemBonfire.h"
#include "actors/TarnItemWoods.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"

namespace hollowfen::headless {

namespace {

using Action = TarnSystem::TarnAnimController::ActionDef;

// Head turns smaller than this since the last line are not worth one, and a turning head gets
// one line per interval.
constexpr float kHeadStep = 2.0f;
constexpr double kHeadInterval = 0.5;

std::string Format(const engine::Vector3& p) {
    // snprintf cuts the text to the buffer, so extremely large coordinates give a shortened line.
    char text[96];
    std::snprintf(text, sizeof text, "(%.2f, %.2f, %.2f)", p.x, p.y, p.z);
    return text;
}

std::string Format(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void Observe(const std::string& line) { engine::Log::Info("observe: " + line); }

// "off", "warm" or "white", as the head light's first light shows it.
std::string LightOf(const TarnSystem::TarnAvatarRemote& remote) {
    engine::GameObject* headLight = remote._headLight.get();
    if (!headLight) return "off";
    std::vector<engine::Light*> lights = headLight->GetComponentsInChildren<engine::Light>(true);
    if (lights.empty() || !lights.front()->enabled()) return "off";
    // Blue alone decides: a colour of (1.0, 0.8, 0.5) reads as "warm", (1.0, 1.0, 1.0) as "white".
    return lights.front()->color.b > 0.9f ? "white" : "warm";
}

// The firewood this avatar carries, or "".
std::string HoldingOf(const TarnSystem::TarnAvatarRemote& remote,
                      const std::vector<TarnSystem::TarnItemWoods*>& logs) {
    // Carrying is read from the hierarchy: a log somewhere below the avatar's transform is held by
    // it. The first match is returned, so one name at most is reported.
    for (auto* woods : logs)
        if (woods->transform()->IsChildOf(remote.transform())) return woods->gameObject()->name;
    return "";
}

}  // namespace

const char* RoomObserver::ActionName(Action action) {
    // There is no default case, so compilers that check switches over enums can point out a newly
    // added action; the "?" below answers for values outside the list.
    switch (action) {
        case Action::IDLE:
            return "IDLE";
        case Action::WALK:
            return "WALK";
        case Action::RUN:
            return "RUN";
        case Action::SIT:
            return "SIT";
        case Action::GROUND_SIT:
            return "GROUND_SIT";
        case Action::FLOAT:
            return "FLOAT";
        case Action::SWIM:
            return "SWIM";
        case Action::DRINK:
            return "DRINK";
        case Action::PICKUP:
            return "PICKUP";
        case Action::STOKE:
            return "STOKE";
    }
    return "?";
}

void RoomObserver::Start() {
    // The handle is kept because OnDestroy needs it to remove the listener. The lambda captures
    // nothing, so it does not depend on this object.
    messageListener_ = TarnSystem::TarnUI::getInstance()->AddMessageListener(
        [](engine::GameObject* sender, const std::string& message) {
            Observe("chat from " + (sender ? sender->name : std::string("(unknown)")) + ": " +
                    message);
        });
}

void RoomObserver::OnDestroy() {
    if (messageListener_)
        TarnSystem::TarnUI::getInstance()->RemoveMessageListener(messageListener_);
}

void RoomObserver::LateUpdate() {
    // Keyed by the root object's name, which serves as the player's id in every line. The pointers
    // are used within this call only; seen_ keeps plain values.
    std::map<std::string, TarnSystem::TarnAvatarRemote*> present;
    std::vector<TarnSystem::TarnItemWoods*> logs;
    for (engine::GameObject* root : engine::Scene::Active().Roots()) {
        // An avatar already marked for destruction counts as gone, so its departure is logged
        // without waiting for the object to disappear.
        if (auto* remote = root->GetComponent<TarnSystem::TarnAvatarRemote>();
            remote && !root->destroyPending())
            present[root->name] = remote;
        // Searches below every root, avatars included, because a carried log hangs under its
        // carrier.
        for (auto* woods : root->GetComponentsInChildren<TarnSystem::TarnItemWoods>(true))
            logs.push_back(woods);
    }

    // erase hands back the next iterator, so only the branch that keeps an entry advances by
    // itself. As the entry is dropped, a player who comes back later is logged as appearing again.
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // Leaving the room removes every avatar here; that is not the other player leaving.
        bool inRoom = TarnSystem::TarnAvatarsManager::getInstance()->GetPlayerId().has_value();
        Observe(it->first + (inRoom ? " left" : " removed as this client left"));
        it = seen_.erase(it);
    }

    for (const auto& [id, remote] : present) {
        engine::Vector3 position = remote->transform()->position();
        Action action = remote->_animCtrl._action;
        auto found = seen_.find(id);
        if (found == seen_.end()) {
            Observe(id + " appeared \"" + remote->_playerName.value_or("") + "\" at " +
                    Format(position));
            // Action and head angles start from the current values, as the action is logged right
            // below. Chair, holding and light start empty or "off", so a player already seated or
            // carrying a log gets those lines in this same pass. The far past time lets the first
            // head turn through without waiting for the interval.
            found =
                seen_.emplace(id, Seen{action, "", "", "off", remote->_yaw, remote->_pitch, -1.0e9})
                    .first;
            Observe(id + " action " + ActionName(action) + " at " + Format(position));
        }
        Seen& s = found->second;
        if (action != s.action) {
            s.action = action;
            Observe(id + " action " + ActionName(action) + " at " + Format(position));
        }
        std::string chair = remote->_sittingChair ? remote->_sittingChair->gameObject()->name : "";
        if (chair != s.chair) {
            s.chair = chair;
            Observe(id + (chair.empty() ? " got up" : " sits on " + chair));
        }
        std::string holding = HoldingOf(*remote, logs);
        if (holding != s.holding) {
            // The line is built before s.holding is overwritten, because "let go of" needs the old
            // name. Going straight from one log to another writes only the "holds" line.
            Observe(id + (holding.empty() ? " let go of " + s.holding : " holds " + holding));
            s.holding = holding;
        }
        std::string light = LightOf(*remote);
        if (light != s.light) {
            s.light = light;
            Observe(id + " light " + light);
        }
        // Compared with the angles last logged, not those of the last frame, so a slow turn adds
        // up: at 0.5 degrees a frame the step of 2 is reached after four frames. DeltaAngle makes
        // 359 to 1 a change of 2 degrees.
        if ((std::abs(engine::DeltaAngle(s.yaw, remote->_yaw)) >= kHeadStep ||
             std::abs(remote->_pitch - s.pitch) >= kHeadStep) &&
            engine::Time::time() - s.headLogged >= kHeadInterval) {
            s.headLogged = engine::Time::time();
            s.yaw = remote->_yaw;
            s.pitch = remote->_pitch;
            Observe(id + " head yaw " + Format(s.yaw) + " pitch " + Format(s.pitch));
        }
    }

    if (engine::GameObject* object = engine::GameObject::Find("Bonfire"))
        if (auto* bonfire = object->GetComponent<TarnSystem::TarnItemBonfire>()) {
            float flame = bonfire->GetFlameSize();
            // It burns down a little every frame; only a stoke makes it grow.
            if (flame_ >= 0.0f && flame > flame_ + 0.01f) Observe("fire grew to " + Format(flame));
            // Stored even when the fire shrank, so growth is measured against the previous
            // reading: 0.50 to 0.53 is logged, 0.500 to 0.505 is not. While flame_ is negative the
            // reading is stored without a line.
            flame_ = flame;
        }
}

}  // namespace hollowfen::headless
