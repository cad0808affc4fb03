#pragma once
// The progress overlay: a spinner turning once per second beside a caption, on the progress
// template's UI document ("LoadingOverlay", "Spinner", "ProgressText").
#include <memory>
#include <string>

#include "engine/GameObject.h"

namespace engine {
class Label;
class VisualElement;
}  // namespace engine

namespace TarnSystem {

class TarnUIProgress : public engine::Component {
  public:
    // Shows the overlay with the caption and restarts the spinner at 0 degrees.
    void ShowLoading(const std::string& caption);
    void HideLoading();
    // The caption only.
    void SetProgress(const std::string& caption);

    // The spinner's rotation in degrees, in [0, 360).
    float currentAngle() const { return _currentAngle; }

  protected:
    // Binds the elements and hides the overlay. Without them the calls above throw
    // std::runtime_error.
    void Awake() override;
    void Update() override;

  private:
    std::shared_ptr<engine::VisualElement> _loadingOverlay;
    std::shared_ptr<engine::VisualElement> _spinner;
    std::shared_ptr<engine::Label> _progressText;
    float _currentAngle = 0.0f;
};

}  // namespace TarnSystem
