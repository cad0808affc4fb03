/*
 * Registers a scene component whose front-panel bone is rotated to one of two fixed poses in each
 * LateUpdate.
 */
#include "world/JEEP.h"

#include <stdexcept>

namespace TarnSystem {

// Absent or wrongly typed values are skipped, so the panel then stays closed and the bone unset.
void JEEP::RegisterSceneAssetType(engine::SceneAssetComponentTypes& types) {
    types.Register("JEEP",
                   [](engine::GameObject& object, const nlohmann::json& p, engine::Transform&) {
                       auto* jeep = object.AddComponent<JEEP>();
                       if (auto it = p.find("boneFrontPanel"); it != p.end() && it->is_string())
                           jeep->boneFrontPanel = object.transform()->Find(it->get<std::string>());
                       if (auto it = p.find("openFrontPanel"); it != p.end() && it->is_boolean())
                           jeep->openFrontPanel = it->get<bool>();
                   });
}

engine::Quaternion JEEP::PanelRotation(bool open) {
    return engine::FromEuler(engine::Vector3(open ? -166.0f : -62.566f, 90.598f, -1.015f));
}

void JEEP::LateUpdate() {
    // An unset bone is reported here, not while the scene data is being read.
    if (!boneFrontPanel) throw std::runtime_error("JEEP.boneFrontPanel is not set.");
    boneFrontPanel->localRotation = PanelRotation(openFrontPanel);
}

}  // namespace TarnSystem
