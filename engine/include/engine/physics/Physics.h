#pragma once
// Physics casts: colliders, layers, ray casts, sphere casts and a falling rigid body.
//
// Written by hand: the casts need exact contact distances (a sphere cast stops where the sphere
// first touches) against a handful of shapes, and no installed library offers that with less code
// than this small layer.
//
// - A collider takes part while it is enabled and its object is active in the hierarchy; its
//   layer is its object's layer. Colliders follow their transform (position, rotation, scale)
//   at the moment of the query.
// - A cast ignores a collider its start already lies inside (a sphere cast: one the sphere
//   already overlaps). Triangle meshes have no inside and are hit from both sides.
// - Trigger colliders are hit unless the query says otherwise; QueryTriggerInteraction::UseGlobal
//   follows Physics::queriesHitTriggers.
// - All of this runs on the main thread.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/GameObject.h"
#include "engine/MathUtil.h"
#include "engine/physics/PhysicsBounds.h"

namespace engine {

class Collider;
class Mesh;
class TriangleBvh;

// Layers by name. The built-in ones: "Default" 0, "Ignore Raycast" 2, "Water" 4.
class LayerMask {
  public:
    static constexpr int kDefault = 0;
    static constexpr int kIgnoreRaycast = 2;
    static constexpr int kWater = 4;
    static constexpr int kLayerCount = 32;

    // The layer index of a name, or -1 for a name no layer has.
    static int NameToLayer(std::string_view name);
    // The name of a layer, or "" for an unnamed or out-of-range layer.
    static std::string LayerToName(int layer);
    // The mask of the named layers; names no layer has add nothing.
    static int GetMask(std::initializer_list<std::string_view> names);
    // Whether `mask` lets `layer` through.
    static bool Contains(int mask, int layer) {
        return layer >= 0 && layer < kLayerCount &&
               (static_cast<std::uint32_t>(mask) >> static_cast<unsigned>(layer)) & 1u;
    }
};

enum class QueryTriggerInteraction { UseGlobal, Ignore, Collide };

struct RaycastHit {
    Vector3 point{0.0f};    // where the ray (or the sphere) touches the collider
    Vector3 normal{0.0f};   // the surface normal there, facing the cast
    float distance = 0.0f;  // how far the ray origin (the sphere centre) travelled
    Collider* collider = nullptr;
    int triangleIndex = -1;  // for triangle meshes, else -1

    Transform* transform() const;
    GameObject* gameObject() const;
};

class Physics {
  public:
    static constexpr int kAllLayers = -1;
    static constexpr int kIgnoreRaycastLayer = 1 << LayerMask::kIgnoreRaycast;
    // Every layer but "Ignore Raycast".
    static constexpr int kDefaultRaycastLayers = ~kIgnoreRaycastLayer;
    static constexpr float kInfinity = std::numeric_limits<float>::infinity();

    static inline bool queriesHitTriggers = true;
    static inline Vector3 gravity{0.0f, -9.81f, 0.0f};

    // The nearest hit along the ray within maxDistance. A zero direction hits nothing; other
    // directions need not be unit length.
    static bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hit,
                        float maxDistance = kInfinity, int layerMask = kDefaultRaycastLayers,
                        QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
    // One hit per collider (its nearest), nearest first.
    static std::vector<RaycastHit> RaycastAll(
        const Vector3& origin, const Vector3& direction, float maxDistance = kInfinity,
        int layerMask = kDefaultRaycastLayers,
        QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
    // The nearest collider that a sphere of `radius` moved from `origin` along `direction`
    // touches within maxDistance; hit.distance is how far the centre moved until first contact.
    static bool SphereCast(const Vector3& origin, float radius, const Vector3& direction,
                           RaycastHit& hit, float maxDistance = kInfinity,
                           int layerMask = kDefaultRaycastLayers,
                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

    // Moves every rigid body by one step of `deltaTime`. The frame loop does this once per frame,
    // in its early phase, from the first time a rigid body is enabled while that loop runs.
    static void Simulate(float deltaTime);

    // The colliders that take part now (for tests and tools).
    static std::size_t ColliderCount();

  private:
    friend class Rigidbody;
    struct CastFilter {
        int layerMask;
        bool hitTriggers;
        const GameObject* ignoreRoot;  // colliders under this object are skipped (may be null)
    };
    static bool Cast(const Vector3& origin, const Vector3& direction, float radius,
                     float maxDistance, const CastFilter& filter, RaycastHit& hit);
};

class Collider : public Component {
  public:
    ~Collider() override;

    bool isTrigger = false;

    // The world-space box the collider covers (a plane reports a huge box).
    virtual Bounds bounds() const = 0;

    // Exact cast of a sphere of `castRadius` (0: a ray) along the unit `direction`. Answers false
    // when the start already overlaps the collider.
    virtual bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                           float maxDistance, RaycastHit& hit) const = 0;

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    bool HasUpdate() const override { return false; }

  private:
    bool registered_ = false;
};

// An infinite plane through the object's position, facing the object's up; the side behind the
// plane counts as solid.
class PlaneCollider : public Collider {
  public:
    Bounds bounds() const override;
    bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                   float maxDistance, RaycastHit& hit) const override;
};

class BoxCollider : public Collider {
  public:
    Vector3 center{0.0f};
    Vector3 size{1.0f};

    Bounds bounds() const override;
    bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                   float maxDistance, RaycastHit& hit) const override;
};

class SphereCollider : public Collider {
  public:
    Vector3 center{0.0f};
    float radius = 0.5f;

    Bounds bounds() const override;
    bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                   float maxDistance, RaycastHit& hit) const override;
};

class CapsuleCollider : public Collider {
  public:
    Vector3 center{0.0f};
    float radius = 0.5f;
    float height = 2.0f;  // end to end, caps included
    int direction = 1;    // the axis it lies along: 0 x, 1 y, 2 z

    Bounds bounds() const override;
    bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                   float maxDistance, RaycastHit& hit) const override;

    // The world-space end points of the axis segment and the world radius.
    void WorldSegment(Vector3& a, Vector3& b, float& worldRadius) const;
};

// A triangle mesh collider. Setting the mesh builds the acceleration structure from the mesh as
// it is then; set it again after changing the mesh.
class MeshCollider : public Collider {
  public:
    MeshCollider();
    ~MeshCollider() override;

    const std::shared_ptr<Mesh>& sharedMesh() const { return mesh_; }
    void SetSharedMesh(std::shared_ptr<Mesh> mesh);
    // The casting structure (for memory accounting).
    const TriangleBvh* bvhForSize() const { return bvh_.get(); }
    // Takes a hierarchy built beforehand (off the main thread) for `mesh` (which may be null).
    void SetSharedMesh(std::shared_ptr<Mesh> mesh, std::shared_ptr<const TriangleBvh> bvh);

    Bounds bounds() const override;
    bool CastShape(const Vector3& origin, const Vector3& direction, float castRadius,
                   float maxDistance, RaycastHit& hit) const override;

  private:
    std::shared_ptr<Mesh> mesh_;
    std::shared_ptr<const TriangleBvh> bvh_;
    // The world bounds for the transform's world version they were made at (0: none yet).
    mutable Bounds worldBounds_;
    mutable std::uint64_t boundsVersion_ = 0;
};

// A body that falls: with gravity on, it accelerates along Physics::gravity and stops on the
// first collider its own colliders would pass into (no bounce, no turning). With gravity off it
// holds still. Its own colliders (on its object and below) never stop it; triggers never do.
class Rigidbody : public Component {
  public:
    ~Rigidbody() override;

    bool useGravity = true;
    Vector3 velocity{0.0f};

    // Whether the last step ended on a collider.
    bool resting() const { return resting_; }

    // One step of the fall (Physics::Simulate calls this for every enabled body).
    void Step(float deltaTime);

  protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;
    bool HasUpdate() const override { return false; }

  private:
    bool registered_ = false;
    bool resting_ = false;
};

}  // namespace engine
