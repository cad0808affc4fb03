/*
 * Builds small scenes of colliders and checks what casts and falling bodies make of them. The cast
 * tests share one scene, rebuilt for each test, and compare the collider hit, the distance, the
 * normal and the contact point with values worked out by hand. Layer masks are checked on their
 * own, without a scene. The triangle hierarchy is held against a plain scan over random triangles,
 * and rigid bodies are run through the frame loop until they rest. Engine state and the global
 * trigger switch outlive a test, so the fixture resets both before and after.
 */
#include "engine/physics/Physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/physics/PhysicsMesh.h"

using namespace engine;

namespace {

// The corners must go round the outline in order: both triangles share the diagonal from a to c,
// so swapping two neighbouring corners would make them overlap instead of filling the quad.
std::shared_ptr<Mesh> Quad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d) {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {a, b, c, d};
    mesh->submeshes = {{0, 1, 2, 0, 2, 3}};
    return mesh;
}

// The position is set before the caller adds a collider, so the collider joins an object that
// already stands in its place. Layer 0 is "Default", which the default raycast mask includes.
GameObject* Make(const std::string& name, const Vector3& position, int layer = 0) {
    GameObject* o = GameObject::Create(name);
    o->transform()->SetPosition(position);
    o->layer = layer;
    return o;
}

class PhysicsTest : public ::testing::Test {
  protected:
    // queriesHitTriggers is a static switch that a test may leave off, as the one on disabled
    // colliders does. Setting it on both sides of a test keeps one test's choice out of the next.
    void SetUp() override {
        EngineContext::Current().Reset();
        Physics::queriesHitTriggers = true;
    }
    void TearDown() override {
        EngineContext::Current().Reset();
        Physics::queriesHitTriggers = true;
    }
    FrameLoop loop;
};

// One of each shape, spread out so that each row's cast meets the one it is about:
//   ground plane at y = 0; box 2 x 2 x 2 at (0, 1, 5); sphere r 1 at (5, 1, 0);
//   upright capsule r 0.5, height 2 at (-5, 1, 0); a mesh wall facing +z at z = -5;
//   a box turned 45 degrees about y at (10, 1, 10); a sphere of radius 0.5 scaled by 2 at
//   (-10, 1, 10); a trigger box at (0, 1, 20) in front of a solid box at (0, 1, 25);
//   a box on "Water" at (20, 1, 0) and one on "Ignore Raycast" at (20, 1, 5).
class CastTable : public PhysicsTest {
  protected:
    // The base SetUp resets the engine, so it has to run before the first object is made.
    void SetUp() override {
        PhysicsTest::SetUp();
        Make("Ground", {0, 0, 0})->AddComponent<PlaneCollider>();
        // Spans z from 4 to 6, so a ray from the origin column along +z meets it after 4, and x
        // from -1 to 1, which the edge case at x = 1.3 passes by 0.3.
        Make("Box", {0, 1, 5})->AddComponent<BoxCollider>()->size = {2, 2, 2};
        Make("Sphere", {5, 1, 0})->AddComponent<SphereCollider>()->radius = 1.0f;
        auto* capsule = Make("Capsule", {-5, 1, 0})->AddComponent<CapsuleCollider>();
        capsule->radius = 0.5f;
        // The height counts the round caps: centred at y = 1 the capsule reaches from 0 to 2,
        // which is why a ray down from y = 5 travels 3.
        capsule->height = 2.0f;
        Make("Wall", {0, 0, -5})
            ->AddComponent<MeshCollider>()
            ->SetSharedMesh(Quad({-3, 0, 0}, {-3, 3, 0}, {3, 3, 0}, {3, 0, 0}));
        GameObject* turned = Make("Turned", {10, 1, 10});
        // Turned by 45 degrees, the box has its half diagonal, sqrt 2, along z instead of its half
        // side of 1.
        turned->transform()->SetEulerAngles({0, 45, 0});
        turned->AddComponent<BoxCollider>()->size = {2, 2, 2};
        GameObject* scaled = Make("Scaled", {-10, 1, 10});
        scaled->transform()->localScale = {2, 2, 2};
        // Scale 2 makes the world radius 1, so the near side lies at z = 9. A cast that ignored
        // the scale would report 9.5 instead of 9.
        scaled->AddComponent<SphereCollider>()->radius = 0.5f;
        auto* trigger = Make("Trigger", {0, 1, 20})->AddComponent<BoxCollider>();
        trigger->isTrigger = true;
        // The size stays at its default of 1 per side, so the near face is at z = 24.5: 9.5 from a
        // ray that starts at z = 15.
        Make("Behind", {0, 1, 25})->AddComponent<BoxCollider>();
        Make("WaterBox", {20, 1, 0}, LayerMask::kWater)->AddComponent<BoxCollider>();
        Make("Ignored", {20, 1, 5}, LayerMask::kIgnoreRaycast)->AddComponent<BoxCollider>();
    }
};

// One table drives both kinds of cast, so rays and spheres are held to the same rules for
// distance, normal, mask and triggers.
TEST_F(CastTable, RaysAndSpheresStopAtTheExactContact) {
    const int water = LayerMask::GetMask({"Water"});
    const float kInf = Physics::kInfinity;
    struct Case {
        const char* what;
        Vector3 origin, direction;
        float radius;  // 0: ray
        float maxDistance;
        int mask;
        QueryTriggerInteraction triggers;
        const char* expected;  // nullptr: no hit
        // How far the ray's tip or the sphere's centre travels, in world units. It isn't a
        // multiple of the direction's length: direction (0, 0, 7) still gives 4 to the box.
        float distance;
        Vector3 normal;
    };
    using Q = QueryTriggerInteraction;
    // The two masks differ in layer 2, "Ignore Raycast": the same ray from z = 2.5 misses the box
    // there with def and hits it after 2 with all.
    const int all = Physics::kAllLayers, def = Physics::kDefaultRaycastLayers;
    // At an edge the normal runs from the contact to the sphere's centre: for x = 1.3 the offset
    // is (0.3, 0, -0.4), which over the radius 0.5 gives (0.6, 0, -0.8). A ray that starts inside
    // a sphere passes out of it and reports the ground. The plane is met from above only, while
    // the mesh is met from both sides, with the normal turned against the ray. On the turned box
    // the face recedes as fast as x moves off the corner, so 0.2 aside adds 0.2 to 10 - sqrt 2.
    const Case cases[] = {
        {"ray at a box face",
         {0, 1, 0},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Box",
         4.0f,
         {0, 0, -1}},
        {"sphere at a box face",
         {0, 1, 0},
         {0, 0, 1},
         0.5f,
         kInf,
         def,
         Q::UseGlobal,
         "Box",
         3.5f,
         {0, 0, -1}},
        // Beside the face the sphere meets the box's vertical edge: 4 - sqrt(0.5^2 - 0.3^2).
        {"sphere at a box edge",
         {1.3f, 1, 0},
         {0, 0, 1},
         0.5f,
         kInf,
         def,
         Q::UseGlobal,
         "Box",
         3.6f,
         {0.6f, 0, -0.8f}},
        {"ray past a box", {1.3f, 1, 0}, {0, 0, 1}, 0, 10, def, Q::UseGlobal, nullptr, 0, {}},
        {"direction not unit",
         {0, 1, 0},
         {0, 0, 7},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Box",
         4.0f,
         {0, 0, -1}},
        {"too short", {0, 1, 0}, {0, 0, 1}, 0, 3.9f, def, Q::UseGlobal, nullptr, 0, {}},
        {"zero direction", {0, 1, 0}, {0, 0, 0}, 0, kInf, def, Q::UseGlobal, nullptr, 0, {}},
        {"ray down onto a sphere",
         {5, 5, 0},
         {0, -1, 0},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Sphere",
         3.0f,
         {0, 1, 0}},
        {"sphere onto a sphere",
         {5, 5, 0},
         {0, -1, 0},
         0.5f,
         kInf,
         def,
         Q::UseGlobal,
         "Sphere",
         2.5f,
         {0, 1, 0}},
        {"ray from inside a sphere",
         {5, 1, 0},
         {0, -1, 0},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Ground",
         1.0f,
         {0, 1, 0}},
        {"ray at a capsule side",
         {-5, 1, -5},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Capsule",
         4.5f,
         {0, 0, -1}},
        {"sphere at a capsule side",
         {-5, 1, -5},
         {0, 0, 1},
         0.25f,
         kInf,
         def,
         Q::UseGlobal,
         "Capsule",
         4.25f,
         {0, 0, -1}},
        {"ray onto a capsule cap",
         {-5, 5, 0},
         {0, -1, 0},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Capsule",
         3.0f,
         {0, 1, 0}},
        {"ray onto the plane",
         {30, 3, 30},
         {0, -1, 0},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Ground",
         3.0f,
         {0, 1, 0}},
        {"sphere onto the plane",
         {30, 3, 30},
         {0, -1, 0},
         1.0f,
         kInf,
         def,
         Q::UseGlobal,
         "Ground",
         2.0f,
         {0, 1, 0}},
        {"ray from below the plane",
         {30, -1, 30},
         {0, 1, 0},
         0,
         kInf,
         def,
         Q::UseGlobal,
         nullptr,
         0,
         {}},
        {"ray at a mesh front",
         {0, 1, 0},
         {0, 0, -1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Wall",
         5.0f,
         {0, 0, 1}},
        {"ray at a mesh back",
         {0, 1, -10},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Wall",
         5.0f,
         {0, 0, -1}},
        {"sphere at a mesh",
         {0, 1, 0},
         {0, 0, -1},
         0.5f,
         kInf,
         def,
         Q::UseGlobal,
         "Wall",
         4.5f,
         {0, 0, 1}},
        // Past the wall's top edge (y = 3) by 0.3: the sphere touches the edge.
        {"sphere at a mesh edge",
         {0, 3.3f, 0},
         {0, 0, -1},
         0.5f,
         kInf,
         def,
         Q::UseGlobal,
         "Wall",
         4.6f,
         {0, 0.6f, 0.8f}},
        // The turned box's corner points at -z (at z = 10 - sqrt 2); 0.2 to its right lies the face
        // whose normal is the box's own +x.
        {"ray at a turned box face",
         {10.2f, 1, 0},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Turned",
         10.2f - std::sqrt(2.0f),
         {0.7071f, 0, -0.7071f}},
        {"ray at a scaled sphere",
         {-10, 1, 0},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Scaled",
         9.0f,
         {0, 0, -1}},
        {"trigger hit by default",
         {0, 1, 15},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         "Trigger",
         4.5f,
         {0, 0, -1}},
        {"trigger ignored",
         {0, 1, 15},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::Ignore,
         "Behind",
         9.5f,
         {0, 0, -1}},
        {"sphere past a trigger",
         {0, 1, 15},
         {0, 0, 1},
         0.25f,
         kInf,
         def,
         Q::Ignore,
         "Behind",
         9.25f,
         {0, 0, -1}},
        {"layer outside the mask",
         {20, 1, -5},
         {0, 0, 1},
         0,
         kInf,
         LayerMask::GetMask({"Default"}),
         Q::UseGlobal,
         nullptr,
         0,
         {}},
        {"layer in the mask",
         {20, 1, -5},
         {0, 0, 1},
         0,
         kInf,
         water,
         Q::UseGlobal,
         "WaterBox",
         4.5f,
         {0, 0, -1}},
        {"ignore raycast skipped",
         {20, 1, 2.5f},
         {0, 0, 1},
         0,
         kInf,
         def,
         Q::UseGlobal,
         nullptr,
         0,
         {}},
        {"ignore raycast with all layers",
         {20, 1, 2.5f},
         {0, 0, 1},
         0,
         kInf,
         all,
         Q::UseGlobal,
         "Ignored",
         2.0f,
         {0, 0, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RaycastHit hit;
        bool found = c.radius > 0 ? Physics::SphereCast(c.origin, c.radius, c.direction, hit,
                                                        c.maxDistance, c.mask, c.triggers)
                                  : Physics::Raycast(c.origin, c.direction, hit, c.maxDistance,
                                                     c.mask, c.triggers);
        // Rows that expect no hit end here. That also keeps the zero direction from the normalize
        // below, which would turn it into NaN.
        if (!c.expected) {
            EXPECT_FALSE(found) << "hit " << (hit.gameObject() ? hit.gameObject()->name : "?");
            continue;
        }
        // Without a hit there is no object to take a name from, so the test stops here instead of
        // going on to the lines below.
        ASSERT_TRUE(found);
        EXPECT_EQ(hit.gameObject()->name, c.expected);
        EXPECT_NEAR(hit.distance, c.distance, 1e-4f);
        EXPECT_NEAR(hit.normal.x, c.normal.x, 1e-3f);
        EXPECT_NEAR(hit.normal.y, c.normal.y, 1e-3f);
        EXPECT_NEAR(hit.normal.z, c.normal.z, 1e-3f);
        // The contact point lies one radius from the centre where it stopped, against the normal.
        Vector3 centre = c.origin + glm::normalize(c.direction) * hit.distance;
        // For the box edge row the centre stops at (1.3, 1, 3.6); taking off 0.5 * (0.6, 0, -0.8)
        // gives (1, 1, 4), a point on the box's vertical edge. For a ray the radius is 0 and the
        // point is the tip itself.
        Vector3 expectedPoint = centre - hit.normal * c.radius;
        EXPECT_NEAR(glm::length(hit.point - expectedPoint), 0.0f, 1e-4f);
    }
}

// Takes the nearest box out of the casts in three ways, by component, by object and by
// destruction, and checks that the next collider along the ray answers. The first two must also be
// reversible.
TEST_F(CastTable, DisabledAndInactiveCollidersAndTheGlobalTriggerSwitch) {
    RaycastHit hit;
    GameObject* box = GameObject::Find("Box");
    box->GetComponent<BoxCollider>()->SetEnabled(false);
    ASSERT_TRUE(Physics::Raycast({0, 1, 0}, {0, 0, 1}, hit));
    EXPECT_EQ(hit.gameObject()->name, "Trigger");  // the next thing along +z
    box->GetComponent<BoxCollider>()->SetEnabled(true);
    box->SetActive(false);
    ASSERT_TRUE(Physics::Raycast({0, 1, 0}, {0, 0, 1}, hit));
    EXPECT_EQ(hit.gameObject()->name, "Trigger");
    box->SetActive(true);
    ASSERT_TRUE(Physics::Raycast({0, 1, 0}, {0, 0, 1}, hit));
    EXPECT_EQ(hit.gameObject()->name, "Box");

    // Casts that leave the trigger argument at its default follow this switch, so the ray now
    // passes the trigger. An explicit Collide overrides it.
    Physics::queriesHitTriggers = false;
    ASSERT_TRUE(Physics::Raycast({0, 1, 15}, {0, 0, 1}, hit));
    EXPECT_EQ(hit.gameObject()->name, "Behind");
    ASSERT_TRUE(Physics::Raycast({0, 1, 15}, {0, 0, 1}, hit, Physics::kInfinity,
                                 Physics::kDefaultRaycastLayers, QueryTriggerInteraction::Collide));
    EXPECT_EQ(hit.gameObject()->name, "Trigger");

    // A destroyed collider is gone from the casts at once.
    DestroyImmediate(box);
    // The global switch is still off, so Collide has to be passed for the trigger to be the next
    // thing met; otherwise the ray would go on to "Behind".
    ASSERT_TRUE(Physics::Raycast({0, 1, 0}, {0, 0, 1}, hit, Physics::kInfinity,
                                 Physics::kDefaultRaycastLayers, QueryTriggerInteraction::Collide));
    EXPECT_EQ(hit.gameObject()->name, "Trigger");
}

// A ray that crosses a box meets two faces, but the box may appear only once, with its near face.
TEST_F(CastTable, RaycastAllGivesOneHitPerColliderNearestFirst) {
    // Along +z at y = 1 from behind the wall: wall back, box, trigger, behind.
    auto hits = Physics::RaycastAll({0, 1, -10}, {0, 0, 1});
    std::vector<std::string> names;
    for (const auto& h : hits) names.push_back(h.gameObject()->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Wall", "Box", "Trigger", "Behind"}));
    // An assertion and not an expectation, because the lines below index into the hits.
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_NEAR(hits[0].distance, 5.0f, 1e-4f);
    EXPECT_NEAR(hits[1].distance, 14.0f, 1e-4f);

    // The limit of 20 reaches the wall at 5 and the box at 14, but not the trigger at 29.5 or the
    // box behind it at 34.5.
    hits = Physics::RaycastAll({0, 1, -10}, {0, 0, 1}, 20.0f, Physics::kDefaultRaycastLayers,
                               QueryTriggerInteraction::Ignore);
    names.clear();
    for (const auto& h : hits) names.push_back(h.gameObject()->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Wall", "Box"}));
}

TEST(LayerMaskTest, NamesAndMasks) {
    EXPECT_EQ(LayerMask::NameToLayer("Default"), 0);
    EXPECT_EQ(LayerMask::NameToLayer("Ignore Raycast"), 2);
    EXPECT_EQ(LayerMask::NameToLayer("Water"), 4);
    // Names are case-sensitive, and an unknown one gives -1.
    EXPECT_EQ(LayerMask::NameToLayer("water"), -1);
    EXPECT_EQ(LayerMask::LayerToName(4), "Water");
    EXPECT_EQ(LayerMask::LayerToName(31), "");
    EXPECT_EQ(LayerMask::LayerToName(-1), "");
    // Default sets bit 0 and Water bit 4, which makes 17. The unknown name adds no bit, although
    // its layer number is -1.
    EXPECT_EQ(LayerMask::GetMask({"Default", "Water", "Nope"}), 0b10001);
    EXPECT_EQ(Physics::kDefaultRaycastLayers & (1 << 2), 0);
    EXPECT_TRUE(LayerMask::Contains(Physics::kAllLayers, 31));
    // Layers run from 0 to 31. Shifting an int by 32 is undefined in C++, so a bare bit test could
    // not be relied on for this answer.
    EXPECT_FALSE(LayerMask::Contains(Physics::kAllLayers, 32));
}

// The hierarchy must find what a scan of every triangle finds.
TEST(TriangleBvhTest, AgreesWithAScanOfEveryTriangle) {
    // A fixed seed repeats the run on one toolchain, but the standard leaves the distribution's
    // algorithm to the library. The checks therefore rest on agreement between two searches and
    // not on particular coordinates.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<Vector3> vertices;
    std::vector<std::uint32_t> triangles;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        Vector3 c(u(rng), u(rng), u(rng));
        // Corners lie within 1 of the centre on each axis, so the triangles are small beside the
        // 20-wide cloud and a ray misses nearly all of them.
        for (int k = 0; k < 3; ++k) vertices.push_back(c + Vector3(u(rng), u(rng), u(rng)) * 0.1f);
        // Triangles share no vertices: number 2 uses 6, 7 and 8. Their order here is the numbering
        // that both searches report.
        triangles.insert(triangles.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    TriangleBvh bvh(vertices, triangles);
    int hits = 0;
    for (int r = 0; r < 500; ++r) {
        // Origins reach twice as far as the triangle centres, so rays start both inside and
        // outside the cloud.
        Vector3 o(u(rng) * 2, u(rng) * 2, u(rng) * 2);
        Vector3 d = glm::normalize(Vector3(u(rng), u(rng), u(rng)) - o * 0.05f);
        float best = Physics::kInfinity;
        int bestTri = -1;
        for (std::size_t t = 0; t < triangles.size() / 3; ++t) {
            Vector3 a = vertices[triangles[t * 3]], b = vertices[triangles[t * 3 + 1]],
                    c = vertices[triangles[t * 3 + 2]];
            // Plain scan with the same two-sided test.
            Vector3 e1 = b - a, e2 = c - a, p = glm::cross(d, e2);
            // The Möller-Trumbore test. det nears 0 when the ray runs parallel to the triangle,
            // where the divisions below would blow up. Only its size is checked, not its sign, so
            // both sides of a triangle count.
            float det = glm::dot(e1, p);
            if (std::fabs(det) < 1e-12f) continue;
            Vector3 s = o - a;
            float uu = glm::dot(s, p) / det;
            Vector3 q = glm::cross(s, e1);
            float vv = glm::dot(d, q) / det;
            float tt = glm::dot(e2, q) / det;
            // uu and vv place the point within the triangle, and tt is a true distance because d
            // has unit length. tt >= 0 drops triangles behind the origin.
            if (uu >= 0 && vv >= 0 && uu + vv <= 1 && tt >= 0 && tt < best) {
                best = tt;
                bestTri = static_cast<int>(t);
            }
        }
        TriangleBvh::RayHit hit;
        bool found = bvh.Raycast(o, d, Physics::kInfinity, hit);
        ASSERT_EQ(found, bestTri >= 0) << "ray " << r;
        if (found) {
            ++hits;
            EXPECT_NEAR(hit.distance, best, 1e-4f);
            EXPECT_EQ(hit.triangle, bestTri);
        }
    }
    // If all rays missed, both searches would agree without a single distance or triangle having
    // been compared.
    EXPECT_GT(hits, 20);  // the rays did meet triangles
}

TEST_F(PhysicsTest, RigidBodiesFallOntoCollidersAndNotThroughTheirOwn) {
    Make("Ground", {0, 0, 0})->AddComponent<PlaneCollider>();
    Make("Table", {5, 1, 0})->AddComponent<BoxCollider>()->size = {2, 2, 2};  // top at y = 2
    // Fills y from 0.5 to 1.5 right under the log "OnGround". If it acted as solid, that log would
    // rest near 1.6 instead of 0.1.
    auto* trigger = Make("Zone", {0, 1, 0})->AddComponent<BoxCollider>();
    trigger->size = {4, 1, 4};
    trigger->isTrigger = true;
    auto floor = Quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3});
    Make("Ledge", {-10, 4, 0})->AddComponent<MeshCollider>()->SetSharedMesh(floor);

    // A log lying along x: radius 0.1, so it comes to rest 0.1 above what it lands on.
    auto log = [](const std::string& name, const Vector3& at) {
        GameObject* o = Make(name, at);
        auto* c = o->AddComponent<CapsuleCollider>();
        c->radius = 0.1f;
        c->height = 1.0f;
        c->direction = 0;
        // Each log carries a collider of its own, which the fall must not take for ground; the
        // resting heights checked below would not come out otherwise.
        return o->AddComponent<Rigidbody>();
    };
    Rigidbody* onGround = log("OnGround", {0, 3, 0});  // falls through the trigger to the plane
    Rigidbody* onTable = log("OnTable", {5, 6, 0});
    Rigidbody* onLedge = log("OnLedge", {-10, 8, 0});
    // Stands at z = 5, outside the trigger zone that ends at z = 2, with only the plane beneath
    // it.
    Rigidbody* held = log("Held", {0, 3, 5});
    held->useGravity = false;

    // 600 frames of 1/60 s allow ten seconds of simulated time, so a body that never comes to rest
    // fails the test instead of hanging it.
    ASSERT_TRUE(loop.RunUntil(
        [&] { return onGround->resting() && onTable->resting() && onLedge->resting(); }, 600,
        1.0f / 60.0f));
    loop.RunFrames(30, 1.0f / 60.0f);  // resting stays put
    EXPECT_NEAR(onGround->transform()->position().y, 0.1f, 0.01f);
    EXPECT_NEAR(onTable->transform()->position().y, 2.1f, 0.01f);
    EXPECT_NEAR(onLedge->transform()->position().y, 4.1f, 0.01f);
    // Compared exactly, unlike the others: without gravity the body must not move at all, not even
    // by a rounding error.
    EXPECT_EQ(held->transform()->position().y, 3.0f);

    // Gravity back on: it falls, and its path is the same as anyone's.
    held->useGravity = true;
    // The body has already been through many frames without falling, so this also shows that
    // gravity can be switched on late.
    ASSERT_TRUE(loop.RunUntil([&] { return held->resting(); }, 600, 1.0f / 60.0f));
    EXPECT_NEAR(held->transform()->position().y, 0.1f, 0.01f);
}

}  // namespace
