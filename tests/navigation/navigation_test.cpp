#include "engine/navigation/Navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/FrameLoop.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/navigation/NavigationAgent.h"
#include "engine/navigation/NavigationBuild.h"

using namespace engine;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// The rebuild's settings for an agent of radius 0.3 and height 1.6.
NavMeshBuildSettings AvatarSettings() {
    NavMeshBuildSettings s;
    s.agentRadius = 0.3f;
    s.agentHeight = 1.6f;
    s.agentClimb = 0.1f;
    s.agentSlope = 60.0f;
    s.overrideVoxelSize = true;
    s.voxelSize = 0.1f;
    s.overrideTileSize = true;
    s.tileSize = 256;
    s.minRegionArea = 5.0f;
    s.buildHeightMesh = true;
    return s;
}

// Floor from (-10, -10) to (10, 10) at y = 0, wound so that its top is walkable.
std::shared_ptr<Mesh> Floor() {
    auto m = std::make_shared<Mesh>();
    m->vertices = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}, {10, 0, -10}};
    m->submeshes = {{0, 1, 2, 0, 2, 3}};
    return m;
}

// A closed box mesh between two corners.
std::shared_ptr<Mesh> Block(const Vector3& lo, const Vector3& hi) {
    auto m = std::make_shared<Mesh>();
    for (int i = 0; i < 8; ++i)
        m->vertices.emplace_back((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y,
                                 (i & 4) ? hi.z : lo.z);
    // Every face, wound so that it faces outward (top walkable, bottom not).
    m->submeshes = {{2, 6, 7, 2, 7, 3,    // top (+y)
                     0, 1, 5, 0, 5, 4,    // bottom (-y)
                     0, 4, 6, 0, 6, 2,    // -x
                     1, 3, 7, 1, 7, 5,    // +x
                     0, 2, 3, 0, 3, 1,    // -z
                     4, 5, 7, 4, 7, 6}};  // +z
    return m;
}

NavMeshBuildSource MeshSource(std::shared_ptr<Mesh> mesh) {
    NavMeshBuildSource s;
    s.shape = NavMeshBuildSourceShape::Mesh;
    s.mesh = std::move(mesh);
    return s;
}

// The floor with a wall along x = 0 from z = -10 to z = 5: the way from west to east goes round
// its end at z = 5.
std::vector<NavMeshBuildSource> FloorWithWall() {
    return {MeshSource(Floor()), MeshSource(Block({-0.25f, 0, -10}, {0.25f, 2, 5}))};
}

const Bounds kBox(Vector3(0, 0, 0), Vector3(30, 20, 30));  // 2 x 2 tiles of 25.6 m

class NavigationTest : public ::testing::Test {
  protected:
    void SetUp() override { EngineContext::Current().Reset(); }
    void TearDown() override {
        EngineContext::Current().Reset();
        NavMeshBuilder::WaitForBuilds();
    }

    // Builds off the main thread and runs frames until the result is in place.
    void BuildInto(const std::shared_ptr<NavMeshData>& data,
                   const std::vector<NavMeshBuildSource>& sources) {
        auto op = NavMeshBuilder::UpdateNavMeshDataAsync(data, AvatarSettings(), sources, kBox);
        ASSERT_TRUE(loop.RunRealTimeUntil([&] { return op->done(); }, 120.0));
        ASSERT_EQ(op->error(), "");
    }

    NavMeshAgent* MakeAgent(const Vector3& at) {
        GameObject* o = GameObject::Create("Agent");
        auto* agent = o->AddComponent<NavMeshAgent>();
        agent->radius = 0.3f;
        agent->height = 1.6f;
        agent->Warp(at);
        return agent;
    }

    FrameLoop loop;
};

TEST_F(NavigationTest, AgentWalksRoundTheWallAndRefusesADestinationOffTheMesh) {
    auto data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    EXPECT_TRUE(data->empty());
    BuildInto(data, FloorWithWall());
    ASSERT_FALSE(data->empty());
    EXPECT_EQ(data->version(), 1u);

    NavMeshAgent* agent = MakeAgent({-5, 0, 0});
    ASSERT_TRUE(agent->isOnNavMesh());
    EXPECT_NEAR(agent->transform()->position().x, -5.0f, 1e-3f);
    EXPECT_FALSE(agent->hasPath());
    EXPECT_EQ(agent->remainingDistance(), 0.0f);

    ASSERT_TRUE(agent->SetDestination({5, 0, 0}));
    EXPECT_TRUE(agent->pathPending());
    EXPECT_TRUE(std::isinf(agent->remainingDistance()));
    loop.RunFrame(kFrame);
    EXPECT_FALSE(agent->pathPending());
    ASSERT_TRUE(agent->hasPath());
    // Round the wall's end (eroded by the radius): at least twice the way to (0.55, 5.3).
    float first = agent->remainingDistance();
    EXPECT_GT(first, 2.0f * std::sqrt(5.0f * 5.0f + 5.3f * 5.3f) - 0.5f);
    EXPECT_NEAR(glm::length(agent->desiredVelocity()), agent->speed, 1e-3f);
    EXPECT_NEAR(agent->destination().x, 5.0f, 0.05f);

    // Somewhere nowhere near the mesh: refused, and the walk goes on.
    EXPECT_FALSE(agent->SetDestination({60, 0, 60}));
    EXPECT_TRUE(agent->hasPath());

    float last = first;
    bool arrived = loop.RunUntil(
        [&] {
            Vector3 p = agent->transform()->position();
            EXPECT_FALSE(std::fabs(p.x) < 0.25f && p.z < 5.0f) << "through the wall at " << p.z;
            float now = agent->remainingDistance();
            EXPECT_LE(now, last + 1e-3f);
            last = now;
            return now < 1e-3f;
        },
        2000, kFrame);
    ASSERT_TRUE(arrived);
    Vector3 end = agent->transform()->position();
    EXPECT_NEAR(end.x, 5.0f, 0.05f);
    EXPECT_NEAR(end.z, 0.0f, 0.05f);
    EXPECT_NEAR(glm::length(agent->desiredVelocity()), 0.0f, 1e-4f);
    // It turned toward where it went: the last leg runs from the wall's end down to (5, 0, 0).
    EXPECT_LT(glm::dot(agent->transform()->forward(), Vector3(0, 0, 1)), 0.0f);

    agent->ResetPath();
    EXPECT_FALSE(agent->hasPath());
    EXPECT_EQ(agent->remainingDistance(), 0.0f);
}

TEST_F(NavigationTest, AgentWithoutPositionUpdatesLeavesTheObjectToItsOwner) {
    auto data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    BuildInto(data, FloorWithWall());
    NavMeshAgent* agent = MakeAgent({-5, 0, -5});
    agent->updatePosition = false;
    agent->updateRotation = false;
    agent->baseOffset = 0.5f;
    ASSERT_TRUE(agent->SetDestination({-5, 0, 5}));
    loop.RunFrames(30, kFrame);

    // The object stays; the agent's own position walked half a second at 3.5 m/s.
    EXPECT_NEAR(agent->transform()->position().z, -5.0f, 1e-4f);
    Vector3 next = agent->nextPosition();
    EXPECT_NEAR(next.z, -5.0f + 0.5f * agent->speed, 0.05f);
    EXPECT_NEAR(next.y, 0.5f, 0.06f);  // the base offset above the surface

    // Handing back a position inside the wall keeps the agent on the mesh beside it.
    agent->SetNextPosition({0, 0.5f, -2});
    Vector3 held = agent->nextPosition();
    EXPECT_LT(held.x, -0.5f);
    EXPECT_TRUE(agent->isOnNavMesh());
    // The path carries on from wherever the agent now is.
    EXPECT_GT(agent->remainingDistance(), 0.0f);
    EXPECT_NEAR(agent->destination().z, 5.0f, 0.05f);
}

TEST_F(NavigationTest, SamplingFindsTheNearestPointWithinTheDistance) {
    auto data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    // A terrain ramp next to the floor: x from 10.5 to 14.5, rising 2 m along z over 4 m.
    auto ramp = std::make_shared<NavMeshTerrain>();
    ramp->resolution = 3;
    ramp->size = {4, 2, 4};
    ramp->heights = {0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1};
    NavMeshBuildSource terrain;
    terrain.shape = NavMeshBuildSourceShape::Terrain;
    terrain.terrain = ramp;
    terrain.transform = glm::translate(glm::mat4(1.0f), Vector3(10.5f, 0, -2));
    auto sources = FloorWithWall();
    sources.push_back(terrain);
    BuildInto(data, sources);

    struct Case {
        const char* what;
        Vector3 from;
        float maxDistance;
        int mask;
        bool found;
        Vector3 at;  // when found
    };
    const int walkable = 1 << NavMesh::GetAreaFromName("Walkable");
    const Case cases[] = {
        {"above the floor", {3, 0.5f, 3}, 1.0f, NavMesh::kAllAreas, true, {3, 0, 3}},
        {"too high above it", {3, 2.0f, 3}, 1.0f, NavMesh::kAllAreas, false, {}},
        {"walkable area mask", {3, 0.5f, 3}, 1.0f, walkable, true, {3, 0, 3}},
        {"no area in the mask", {3, 0.5f, 3}, 1.0f, 0, false, {}},
        // Inside the wall: the nearest point lies one agent radius off its face.
        {"inside the wall", {0.1f, 0.5f, 0}, 2.0f, NavMesh::kAllAreas, true, {0.55f, 0, 0}},
        {"above the ramp", {12.5f, 1.5f, 0}, 1.0f, NavMesh::kAllAreas, true, {12.5f, 1.0f, 0}},
        {"far away", {60, 0, 60}, 5.0f, NavMesh::kAllAreas, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NavMeshHit hit;
        bool found = NavMesh::SamplePosition(c.from, hit, c.maxDistance, c.mask);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(hit.hit, c.found);
        if (!found) continue;
        EXPECT_NEAR(hit.position.x, c.at.x, 0.1f);
        EXPECT_NEAR(hit.position.y, c.at.y, 0.15f);  // voxels round surfaces up a little
        EXPECT_NEAR(hit.position.z, c.at.z, 0.1f);
        EXPECT_NEAR(hit.distance, glm::length(hit.position - c.from), 1e-4f);
        EXPECT_LE(hit.distance, c.maxDistance);
        EXPECT_EQ(hit.mask, walkable);
    }

    // Taken out of use, the mesh answers no more.
    NavMeshHit hit;
    auto instance = NavMesh::AddNavMeshData(data);  // the same mesh: the same instance
    EXPECT_EQ(NavMesh::Meshes().size(), 1u);
    instance.Remove();
    EXPECT_FALSE(NavMesh::SamplePosition({3, 0.5f, 3}, hit, 1.0f, NavMesh::kAllAreas));
}

TEST_F(NavigationTest, ReplacingTheMeshUnderAWalkingAgentReplansItsPath) {
    auto data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    BuildInto(data, FloorWithWall());
    NavMeshAgent* agent = MakeAgent({-5, 0, 0});
    ASSERT_TRUE(agent->SetDestination({5, 0, 0}));
    loop.RunFrames(10, kFrame);
    float roundTheWall = agent->remainingDistance();
    ASSERT_GT(roundTheWall, 12.0f);

    // The wall goes: the agent stays on the mesh and now heads straight for the goal.
    BuildInto(data, {MeshSource(Floor())});
    EXPECT_EQ(data->version(), 2u);
    EXPECT_TRUE(agent->isOnNavMesh());
    loop.RunFrame(kFrame);
    ASSERT_TRUE(agent->hasPath());
    Vector3 p = agent->transform()->position();
    EXPECT_NEAR(agent->remainingDistance(), glm::length(Vector3(5, 0, 0) - p), 0.05f);

    // A mesh taken out of use leaves the agent off it, with no path.
    NavMesh::RemoveAllNavMeshData();
    EXPECT_FALSE(agent->isOnNavMesh());
    EXPECT_FALSE(agent->hasPath());
    EXPECT_FALSE(agent->SetDestination({5, 0, 0}));
}

TEST_F(NavigationTest, AnAgentPlacedBeforeAnyMeshExistsJoinsTheFirstOne) {
    NavMeshAgent* agent = MakeAgent({-5, 0, 3});
    EXPECT_FALSE(agent->isOnNavMesh());
    EXPECT_NEAR(agent->transform()->position().z, 3.0f, 1e-4f);  // placed all the same
    EXPECT_FALSE(agent->SetDestination({5, 0, 0}));
    auto data = std::make_shared<NavMeshData>();
    NavMesh::AddNavMeshData(data);
    BuildInto(data, FloorWithWall());
    EXPECT_TRUE(agent->isOnNavMesh());
    EXPECT_NEAR(agent->nextPosition().z, 3.0f, 0.05f);
    EXPECT_TRUE(agent->SetDestination({5, 0, 0}));
}

// Where a mesh puts points of a grid over [x0, x1] x [z0, z1]: each point's nearest mesh point,
// or nothing.
std::vector<std::optional<Vector3>> Surface(const std::shared_ptr<NavMeshData>& data, float x0,
                                            float x1, float z0, float z1) {
    NavMesh::RemoveAllNavMeshData();
    NavMesh::AddNavMeshData(data);
    std::vector<std::optional<Vector3>> out;
    for (float x = x0; x <= x1; x += 1.7f)
        for (float z = z0; z <= z1; z += 1.7f) {
            NavMeshHit hit;
            if (NavMesh::SamplePosition({x, 0.5f, z}, hit, 1.0f, NavMesh::kAllAreas))
                out.emplace_back(hit.position);
            else
                out.emplace_back(std::nullopt);
        }
    NavMesh::RemoveAllNavMeshData();
    return out;
}

TEST_F(NavigationTest, ARebuildBuildsOnlyTheTilesWhoseInputsChanged) {
    // A 100 m floor and a block on it; the box covers tiles -1..3 along x and z (tiles of 25.6 m
    // on a grid from the world's origin).
    auto floor = std::make_shared<Mesh>();
    floor->vertices = {{-10, 0, -10}, {-10, 0, 90}, {90, 0, 90}, {90, 0, -10}};
    floor->submeshes = {{0, 1, 2, 0, 2, 3}};
    auto block = Block({5, 0, 5}, {7, 2, 7});
    auto sources = [&](const Vector3& blockAt) {
        NavMeshBuildSource b = MeshSource(block);
        b.transform = glm::translate(glm::mat4(1.0f), blockAt);
        return std::vector<NavMeshBuildSource>{MeshSource(floor), b};
    };
    const Bounds box(Vector3(40, 0, 40), Vector3(100, 20, 100));
    NavMeshBuildSettings settings = AvatarSettings();
    auto first = NavMeshBuilder::BuildNavMeshData(settings, sources({0, 0, 0}), box);
    EXPECT_EQ(first->tilesBuilt(), 25);
    EXPECT_EQ(first->tilesReused(), 0);

    struct Case {
        const char* what;
        std::vector<NavMeshBuildSource> sources;
        Bounds box;
        int built;
    };
    const Case cases[] = {
        {"nothing changed", sources({0, 0, 0}), box, 0},
        // Its old place in tile (0, 0), its new one in tile (2, 2).
        {"the block moved", sources({50, 0, 50}), box, 2},
        // The edge tiles that the box's sides cut differently: x -10 and 90 fall inside tiles
        // -1 and 3 and move to -9 and 91; the z sides stay.
        {"the box moved 1 m", sources({0, 0, 0}), Bounds(Vector3(41, 0, 40), Vector3(100, 20, 100)),
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto again = NavMeshBuilder::BuildNavMeshData(settings, c.sources, c.box, first.get());
        EXPECT_EQ(again->tilesBuilt(), c.built);
        EXPECT_EQ(again->tilesBuilt() + again->tilesReused(), 25);
        // Tile for tile what a build from nothing makes.
        auto fresh = NavMeshBuilder::BuildNavMeshData(settings, c.sources, c.box);
        EXPECT_EQ(again->tileCount(), fresh->tileCount());
        EXPECT_EQ(again->polygonCount(), fresh->polygonCount());
        const auto surface = Surface(again, -9, 89, -9, 89);
        EXPECT_EQ(surface, Surface(fresh, -9, 89, -9, 89));
        EXPECT_GT(std::count_if(surface.begin(), surface.end(), [](const auto& p) { return p; }),
                  3000);  // of 58 x 58 points: the floor but the block and the agent's margins
    }

    // Other settings make other tiles: all are built again.
    settings.agentRadius = 0.5f;
    auto wider = NavMeshBuilder::BuildNavMeshData(settings, sources({0, 0, 0}), box, first.get());
    EXPECT_EQ(wider->tilesBuilt(), 25);
}

TEST_F(NavigationTest, BadSettingsAndSourcesAreRefused) {
    auto data = std::make_shared<NavMeshData>();
    struct Case {
        const char* what;
        NavMeshBuildSettings settings;
        std::vector<NavMeshBuildSource> sources;
    };
    NavMeshBuildSettings noHeight = AvatarSettings();
    noHeight.agentHeight = 0.0f;
    NavMeshBuildSettings noVoxel = AvatarSettings();
    noVoxel.overrideVoxelSize = false;
    noVoxel.agentRadius = 0.0f;
    NavMeshBuildSettings tinyTiles = AvatarSettings();
    tinyTiles.tileSize = 4;
    NavMeshBuildSource emptyMesh;
    NavMeshBuildSource flatTerrain;
    flatTerrain.shape = NavMeshBuildSourceShape::Terrain;
    auto few = std::make_shared<NavMeshTerrain>();
    few->resolution = 4;
    few->heights = {0, 0, 0};  // needs 16
    flatTerrain.terrain = few;
    NavMeshBuildSource badArea = MeshSource(Floor());
    badArea.area = 16;
    const Case cases[] = {
        {"no agent height", noHeight, {}},
        {"no voxel size", noVoxel, {}},
        {"tiles too small", tinyTiles, {}},
        {"mesh source without a mesh", AvatarSettings(), {emptyMesh}},
        {"terrain with too few heights", AvatarSettings(), {flatTerrain}},
        {"area out of range", AvatarSettings(), {badArea}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(NavMeshBuilder::UpdateNavMeshDataAsync(data, c.settings, c.sources, kBox),
                     std::invalid_argument);
    }
    EXPECT_EQ(data->version(), 0u);

    // Nothing inside the box builds an empty mesh, not an error.
    auto built = NavMeshBuilder::BuildNavMeshData(
        AvatarSettings(), {MeshSource(Floor())}, Bounds(Vector3(100, 0, 100), Vector3(10, 10, 10)));
    EXPECT_TRUE(built->empty());

    // Without the height detail the polygons carry the heights themselves.
    NavMeshBuildSettings flat = AvatarSettings();
    flat.buildHeightMesh = false;
    flat.maxJobWorkers = 1;
    built = NavMeshBuilder::BuildNavMeshData(flat, FloorWithWall(), kBox);
    EXPECT_FALSE(built->empty());
    NavMesh::AddNavMeshData(built);
    NavMeshHit hit;
    ASSERT_TRUE(NavMesh::SamplePosition({3, 0.5f, 3}, hit, 1.0f, NavMesh::kAllAreas));
    EXPECT_NEAR(hit.position.y, 0.0f, 0.15f);
}

}  // namespace
