#pragma once
// Light records. Nothing is drawn headless; the app's renderer and the tests read these.
// A light shines while it is enabled and its object is active in the hierarchy.
#include <glm/glm.hpp>

#include "engine/GameObject.h"

namespace engine {

enum class LightType { Directional, Point, Spot };
// Hard shadows are unfiltered; soft ones filtered.
enum class LightShadows { None, Hard, Soft };

class Light : public Component {
  public:
    LightType type = LightType::Point;
    glm::vec4 color{1.0f, 1.0f, 1.0f, 1.0f};  // r, g, b, a in 0..1
    float intensity = 1.0f;
    float shadowStrength = 1.0f;  // 0..1
    LightShadows shadows = LightShadows::None;

  protected:
    bool HasUpdate() const override { return false; }
};

}  // namespace engine
