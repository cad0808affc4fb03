#pragma once
// Keeps a screen's text fields above the soft keyboard: every frame it reads the keyboard's
// height from the window's insets and pads the bottom of its UI document's root by that height,
// converted from screen pixels into the panel's units.
#include <memory>

#include "engine/GameObject.h"

namespace engine {
class VisualElement;
}

namespace TarnSystem {

class AndroidInsetsKeyboardResizer : public engine::Component {
  public:
    // The bottom padding for a keyboard `keyboardPixels` high over a root laid out
    // `rootHeight` units high on a screen `screenPixels` high; 0 without a keyboard or without
    // a screen height to convert by.
    static float BottomPadding(float keyboardPixels, float rootHeight, float screenPixels);

  protected:
    void OnEnable() override;
    void Update() override;

  private:
    std::shared_ptr<engine::VisualElement> _root;
};

}  // namespace TarnSystem
