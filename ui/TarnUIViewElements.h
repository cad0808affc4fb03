#pragma once
// What the screens share: binding the named elements of their UI document, once, in the enable
// step (a required element that the template lacks, or that has another type, fails the step,
// naming it), and telling the user something in a box with one "OK" button.
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/GameObject.h"
#include "engine/Task.h"
#include "engine/ui/Panel.h"
#include "engine/ui/VisualElement.h"

namespace TarnSystem {

class TarnUIController;

// Shows the box through the controller and completes when its button is pressed; throws
// std::runtime_error without a controller.
engine::Task<void> ShowOkBox(TarnUIController* controller, std::string title, std::string message);

class ScreenElements {
  public:
    // The document on the screen's object; throws std::runtime_error without one.
    ScreenElements(const engine::Component& screen, std::string screenName)
        : screenName_(std::move(screenName)) {
        auto* document = screen.GetComponent<engine::UIDocument>();
        if (!document) throw std::runtime_error(screenName_ + ": the screen has no UI document");
        root_ = document->rootVisualElement();
    }

    const std::shared_ptr<engine::VisualElement>& root() const { return root_; }

    // The element of that name and type; throws std::runtime_error when there is none.
    template <typename T>
    std::shared_ptr<T> Get(const std::string& name) const {
        std::shared_ptr<T> found = Find<T>(name);
        if (!found)
            throw std::runtime_error(screenName_ + ": the template has no element \"" + name +
                                     "\" of the expected type");
        return found;
    }
    // The same for an element the template may leave out: null then.
    template <typename T>
    std::shared_ptr<T> Find(const std::string& name) const {
        return root_ ? root_->Q<T>(name) : nullptr;
    }

  private:
    std::string screenName_;
    std::shared_ptr<engine::VisualElement> root_;
};

}  // namespace TarnSystem
