#pragma once
// The vehicle in the scenery: poses its front-panel bone open or closed in every late frame, over
// whatever animation set it before. Both fields come from scene data: the map's chunk that
// carries the vehicle lists the component with the bone's path under the vehicle and the flag.
#include "engine/GameObject.h"
#include "engine/assets/SceneAsset.h"

namespace TarnSystem {

class JEEP : public engine::Component {
  public:
    // Lets chunks list the component as {"type": "JEEP", "boneFrontPanel": "<path below the
    // object>", "openFrontPanel": bool}. A bone path that finds nothing leaves the bone unset.
    static void RegisterSceneAssetType(engine::SceneAssetComponentTypes& types);

    // The local rotation the bone takes: Euler (X, 90.598, -1.015) with X = -166 open, -62.566
    // closed.
    static engine::Quaternion PanelRotation(bool open);

    // For tests: the scene data's values.
    engine::Transform* frontPanelBone() const { return boneFrontPanel.get(); }
    bool isFrontPanelOpen() const { return openFrontPanel; }

  protected:
    void Start() override {}
    void LateUpdate() override;

  private:
    engine::Ref<engine::Transform> boneFrontPanel;
    bool openFrontPanel = false;
};

}  // namespace TarnSystem
