#pragma once
// A navigation agent: keeps a position on the navigation meshes in use and walks paths on them.
//
// Each frame, in the frame loop's animation phase (after the frame steps and routines, before
// OnAnimatorMove; registered with the loop that runs when the first agent is enabled), every
// enabled agent plans the path a new destination asked for and then steers
// toward the next corner of its path at `speed`. With updatePosition the object's transform
// follows the agent; without it the agent moves only its own simulated position, nextPosition,
// and whoever moves the object (root motion, say) hands the body's position back through
// SetNextPosition. With updateRotation the object turns toward the direction of travel.
//
// Positions: the agent stands on the mesh surface; the object stands baseOffset above it.
// nextPosition and Warp speak of the object's position.
//
// An agent that is not on a mesh (none in use yet, or too far from one) keeps trying to place
// itself under its object until one is there. When the mesh under it is replaced, it finds its
// place on the new polygons and plans its path again.
#include <memory>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/navigation/Navigation.h"

namespace engine {

class NavMeshAgent : public Component {
  public:
    NavMeshAgent();
    ~NavMeshAgent() override;

    float baseOffset = 0.0f;
    float radius = 0.5f;
    float height = 2.0f;
    float speed = 3.5f;           // metres per second
    float angularSpeed = 120.0f;  // degrees per second, with updateRotation
    bool updatePosition = true;
    bool updateRotation = true;
    int areaMask = NavMesh::kAllAreas;

    // Puts the agent on the mesh at the point nearest `position` and the object there (plus the
    // base offset); drops the path. Far from every mesh the object still moves to `position` and
    // the answer is false.
    bool Warp(const Vector3& position);
    // Asks for a path to the mesh point nearest `target`. False, with nothing changed, when the
    // agent is not on a mesh or no mesh point lies near the target. The path is planned in the
    // agent's next step; until then pathPending() is true.
    bool SetDestination(const Vector3& target);
    void ResetPath();

    bool isOnNavMesh() const;
    bool pathPending() const;
    bool hasPath() const;
    // Along the path from the agent to its end; infinite while pending, 0 without a path.
    float remainingDistance() const;
    // The mesh point the path leads to (the object's position before any destination was set).
    Vector3 destination() const;
    // Toward the next corner at `speed`; zero without a path and once arrived.
    Vector3 desiredVelocity() const;
    Vector3 nextPosition() const;
    // Moves the agent's simulated position toward `position` along the mesh surface.
    void SetNextPosition(const Vector3& position);

    // One step of planning and steering; the navigation system runs it every frame.
    void Step(float deltaTime);

    // How far from a destination, and from a placement, the nearest mesh point is looked for
    // (half sizes of the search box).
    static constexpr Vector3 kDestinationSearch{2.0f, 10.0f, 2.0f};
    static constexpr Vector3 kPlacementSearch{2.0f, 4.0f, 2.0f};

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    bool HasUpdate() const override { return false; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool registered_ = false;
};

}  // namespace engine
