#pragma once
// The app's screens for the console: the ones the UI controller registered under their template
// names, found through the UI facade when asked (nothing walks the scene).
#include <memory>
#include <string>

#include "app/console/ScreenDriver.h"

namespace hollowfen::app {

class AppScreens : public ScreenDirectory {
  public:
    // The template names of the app's screens.
    static constexpr const char* kNames[] = {"TopUI", "MainUI", "MenuUI", "PlayUI"};

    std::shared_ptr<engine::VisualElement> ScreenRoot(const std::string& name) override;
    std::string NameOf(const engine::VisualElement& documentRoot) override;
};

}  // namespace hollowfen::app
