#pragma once
// The tests' way into the UI facade and the UI controller: bind the facade to the scene's
// controller again (the facade binds once per process, the tests build a scene each), and read
// the controller's run-time state.
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/ui/Panel.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"

namespace TarnSystem {

class TarnUITestAccess {
  public:
    // The facade as if first used now: bound to the active "TarnUIController", or to none.
    static TarnUI& Rebind() {
        TarnUI& ui = *TarnUI::getInstance();
        ui._controller = nullptr;
        if (engine::GameObject* object = engine::GameObject::Find("TarnUIController"))
            ui._controller = object->GetComponent<TarnUIController>();
        return ui;
    }
};

class TarnUIControllerTestAccess {
  public:
    static int ProgressCount(const TarnUIController& c) { return c._startProgressCount; }
    static engine::GameObject* Progress(const TarnUIController& c) { return c._progress.get(); }
    static float WhiteoutTimer(const TarnUIController& c) { return c._whiteoutTimer; }
    static std::vector<std::string> Registered(const TarnUIController& c) {
        std::vector<std::string> names;
        for (const auto& entry : c._instanceList) names.push_back(entry.name);
        return names;
    }
    static void SetUIActive(TarnUIController& c, engine::GameObject* instance, bool active) {
        c.SetUIActive(instance ? instance->GetComponent<engine::UIDocument>() : nullptr, active);
    }
};

}  // namespace TarnSystem
