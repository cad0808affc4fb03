#pragma once
// The camp's walkable surface: a navigation mesh built from the ground and the wall when the
// scene is built, in use for as long as this component lives.
#include <memory>
#include <utility>
#include <vector>

#include "engine/GameObject.h"
#include "engine/navigation/Navigation.h"
#include "engine/navigation/NavigationBuild.h"

namespace hollowfen::scene {

class SceneNavigation : public engine::Component {
  public:
    struct Source {
        std::shared_ptr<engine::Mesh> mesh;
        glm::mat4 localToWorld{1.0f};
    };

    // The settings for the avatars: radius 0.3, up to 2 m tall, slopes up to 45 degrees.
    static engine::NavMeshBuildSettings AvatarSettings();

    // Builds the mesh over every source (on this thread) and puts it into use.
    void Build(const std::vector<Source>& sources);
    // The same over build sources inside a box.
    void Build(const std::vector<engine::NavMeshBuildSource>& sources, const engine::Bounds& box);

    const std::shared_ptr<engine::NavMeshData>& data() const { return data_; }

  protected:
    void OnDestroy() override;
    bool HasUpdate() const override { return false; }

  private:
    std::shared_ptr<engine::NavMeshData> data_;
    engine::NavMeshDataInstance instance_;
};

}  // namespace hollowfen::scene
