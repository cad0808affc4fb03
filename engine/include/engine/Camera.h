#pragma once
// Cameras: the perspective projection between the world and the screen, and the main camera.
//
// Screen points are pixels with the origin at the bottom left, x to the right, y up; their z is
// the depth: the distance in front of the camera along its forward, negative behind it. A camera
// looks along its transform's forward (+z) with its transform's up; the transform's scale plays no
// part.
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"

namespace engine {

struct Ray {
    Vector3 origin{0.0f};
    Vector3 direction{0.0f, 0.0f, 1.0f};  // unit length
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

// The size of the screen the cameras draw to, in pixels. The app sets it from its window; tests
// set their own.
class Screen {
  public:
    static int width() { return width_; }
    static int height() { return height_; }
    // Throws std::invalid_argument unless both are positive.
    static void SetResolution(int width, int height);

  private:
    static inline int width_ = 1920;
    static inline int height_ = 1080;
};

class Camera : public Component {
  public:
    ~Camera() override;

    // The first enabled camera, in the order they were enabled, whose object is tagged
    // "MainCamera"; nullptr when there is none.
    static Camera* main();
    // Every enabled camera, in the order they were enabled.
    static const std::vector<Camera*>& allCameras();

    float fieldOfView = 60.0f;  // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;

    int pixelWidth() const { return Screen::width(); }
    int pixelHeight() const { return Screen::height(); }
    float aspect() const {
        return static_cast<float>(pixelWidth()) / static_cast<float>(pixelHeight());
    }

    // x, y in screen pixels, z the depth. A point behind the camera projects through the camera's
    // position to the mirrored side, as a projection does; callers test z first. A point in the
    // camera's own plane (depth 0) is treated as lying just in front of it.
    Vector3 WorldToScreenPoint(const Vector3& worldPoint) const;
    // The ray from the camera's position through a screen point (its z is not used).
    Ray ScreenPointToRay(const Vector3& screenPoint) const;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    bool HasUpdate() const override { return false; }

  private:
    float TanHalfFov() const;
};

}  // namespace engine
