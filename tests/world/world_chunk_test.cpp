// The chunk and catalogue readers on good and hostile bytes, terrains in casts, the rebuild's
// rules over hand-made chunks, the ambient switch and the vehicle's panel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/scene/MapContent.h"
#include "engine/FrameLoop.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Terrain.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/assets/AssetCatalogue.h"
#include "engine/assets/SceneAsset.h"
#include "engine/audio/AudioSource.h"
#include "engine/navigation/Navigation.h"
#include "engine/physics/Physics.h"
#include "world/JEEP.h"
#include "world/TarnNavMeshSurfaceManager.h"
#include "world/TarnSoundController.h"

namespace {

using engine::GameObject;
using engine::LogCapture;
using engine::LogLevel;
using engine::Vector3;
using hollowfen::scene::MakeChunk;
using hollowfen::scene::MapHeight;
using TarnSystem::TarnNavMeshSurfaceManager;

// The active scene and the navigation data are shared by the whole process, so each test must
// leave them empty for the next. TearDown waits for running builds first, so that none is still at
// work when the objects and the data are taken away.
class WorldTest : public ::testing::Test {
  protected:
    void TearDown() override {
        engine::NavMeshBuilder::WaitForBuilds();
        engine::Scene::Active().Clear();
        engine::NavMesh::RemoveAllNavMeshData();
    }
    engine::FrameLoop loop_;
};

std::vector<std::uint8_t> ChunkBytes(int x, int z) {
    return engine::WriteSceneAsset(MakeChunk(x, z));
}

TEST_F(WorldTest, ChunkRoundTripAndInstance) {
    // Chunk (-1, 0) is placed at the origin without rotation, so world positions can be compared
    // with MapHeight directly. The points tried below have x from -99 to -12.5 and z from 3 to 99.
    auto data = engine::ReadSceneAsset(ChunkBytes(-1, 0), "map/chunk_-1_0");
    engine::SceneAssetComponentTypes types;
    TarnSystem::JEEP::RegisterSceneAssetType(types);
    GameObject* chunk =
        engine::InstantiateSceneAsset(*data, types, Vector3(0.0f), engine::Quaternion(1, 0, 0, 0));
    ASSERT_NE(chunk, nullptr);

    // The terrain samples the map's height, and a ray from above lands on it.
    auto* terrain = chunk->GetComponentInChildren<engine::Terrain>();
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(terrain->materialTemplate, nullptr);
    for (Vector3 p :
         {Vector3(-50.0f, 0, 50.0f), Vector3(-12.5f, 0, 3.0f), Vector3(-99.0f, 0, 99.0f)}) {
        EXPECT_NEAR(terrain->SampleHeight(p), MapHeight(p.x, p.z), 0.05f) << p.x << "," << p.z;
        engine::RaycastHit hit;
        // The ray starts 100 above y = 0, so the ground must be lower than that at these points.
        // Its hit is held to the terrain's own sample within 0.001, tighter than the 0.05 allowed
        // between terrain and MapHeight.
        ASSERT_TRUE(engine::Physics::Raycast(p + Vector3(0, 100, 0), Vector3(0, -1, 0), hit));
        EXPECT_NEAR(hit.point.y, terrain->SampleHeight(p), 1e-3f);
    }

    // The vehicle's component found its bone by name and poses it in the late frame.
    auto* jeep = chunk->GetComponentInChildren<TarnSystem::JEEP>();
    ASSERT_NE(jeep, nullptr);
    ASSERT_NE(jeep->frontPanelBone(), nullptr);
    EXPECT_EQ(jeep->frontPanelBone()->gameObject()->name, "FrontPanel");
    EXPECT_TRUE(jeep->isFrontPanelOpen());
    // This pose stands for what an animation would leave; the frame below must overwrite it with
    // the panel's own rotation.
    jeep->frontPanelBone()->localRotation = engine::FromEuler(10.0f, 20.0f, 30.0f);  // "animation"
    loop_.RunFrame(1.0f / 60.0f);
    const engine::Quaternion want = engine::FromEuler(-166.0f, 90.598f, -1.015f);
    // q and -q are the same rotation, hence the absolute value. The dot product is the cosine of
    // half the angle between the two, so a tolerance of 1e-5 allows about half a degree.
    EXPECT_NEAR(std::fabs(glm::dot(jeep->frontPanelBone()->localRotation, want)), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(glm::dot(TarnSystem::JEEP::PanelRotation(false),
                                   engine::FromEuler(-62.566f, 90.598f, -1.015f))),
                1.0f, 1e-6f);

    // An unknown component type is refused before anything is made.
    engine::SceneAssetComponentTypes bare;
    // The registry is empty, so JEEP's type is unknown to it. The count is taken while the first
    // chunk exists, and an equal count after the throw shows that no half-built objects stay in
    // the scene.
    const std::size_t objects = engine::Scene::Active().ObjectCount();
    EXPECT_THROW(
        engine::InstantiateSceneAsset(*data, bare, Vector3(0.0f), engine::Quaternion(1, 0, 0, 0)),
        engine::SceneAssetError);
    EXPECT_EQ(engine::Scene::Active().ObjectCount(), objects);
}

// A GLB patched in place: the JSON chunk rewritten by `edit`, the binary chunk kept.
std::vector<std::uint8_t> PatchJson(const std::vector<std::uint8_t>& glb,
                                    const std::function<void(nlohmann::json&)>& edit) {
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, glb.data() + at, 4);
        return v;
    };
    // A GLB starts with 12 bytes of header, whose last 4 are the total length; then come the JSON
    // chunk's length at 12, its type at 16 and its text from 20. The input must be well formed, as
    // nothing is checked here.
    const std::uint32_t jsonLength = u32(12);
    nlohmann::json doc = nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    edit(doc);
    // The new text may have another length than the old. GLB wants chunks to end on a multiple of
    // 4, and JSON is padded with spaces: 61 bytes become 64, and the padded size is the one
    // written.
    std::string text = doc.dump();
    while (text.size() % 4) text += ' ';
    std::vector<std::uint8_t> out(glb.begin(), glb.begin() + 12);
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(text.size()));
    put(0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), glb.begin() + 20 + jsonLength, glb.end());
    const auto total = static_cast<std::uint32_t>(out.size());
    // The header was copied with the old total, so that field is overwritten last, when the final
    // size is known.
    std::memcpy(out.data() + 8, &total, 4);
    return out;
}

TEST_F(WorldTest, HostileChunksAreRefused) {
    const std::vector<std::uint8_t> good = ChunkBytes(0, -1);
    ASSERT_NO_THROW(engine::ReadSceneAsset(good, "good"));
    // Returns a reference into doc, so that a case can edit the node in place. A missing node
    // throws std::logic_error, which EXPECT_THROW doesn't accept in place of SceneAssetError, so
    // the case fails instead of passing by accident.
    auto terrainNode = [](nlohmann::json& doc) -> nlohmann::json& {
        for (auto& n : doc["nodes"])
            if (n.value("name", "") == "Terrain") return n;
        throw std::logic_error("no terrain");
    };
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> bytes;
    } cases[] = {
        {"empty", [] { return std::vector<std::uint8_t>{}; }},
        {"truncated",
         [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2); }},
        {"length past the data",
         [&] {
             auto b = good;
             const std::uint32_t huge = 0x7fffffff;
             std::memcpy(b.data() + 12, &huge, 4);
             return b;
         }},
        {"accessor count past its view",
         [&] {
             // With elements of 4 bytes, 2^30 of them are 2^32 bytes, which wrap to 0 in 32 bits;
             // a size check in such narrow arithmetic would find that they fit.
             return PatchJson(good,
                              [](nlohmann::json& d) { d["accessors"][0]["count"] = 1u << 30; });
         }},
        {"index past the vertex count",
         [&] {
             return PatchJson(good, [](nlohmann::json& d) {
                 // The wall's vertices: keep 2 of 8, so its indices point past them.
                 for (auto& m : d["meshes"])
                     if (m.value("name", "") == "Wall")
                         d["accessors"][m["primitives"][0]["attributes"]["POSITION"].get<int>()]
                          ["count"] = 2;
             });
         }},
        {"height field larger than its data",
         [&] {
             return PatchJson(good, [&](nlohmann::json& d) {
                 terrainNode(d)["extras"]["terrain"]["resolution"] = 4000;
             });
         }},
        {"non-finite terrain size",
         [&] {
             return PatchJson(good, [&](nlohmann::json& d) {
                 // 1e300 is a finite double and valid JSON, but lies far past the largest float,
                 // about 3.4e38. It stops being finite only when narrowed, so a check on the
                 // parsed double would miss it.
                 terrainNode(d)["extras"]["terrain"]["size"][1] = 1e300;
             });
         }},
        {"non-finite pose",
         [&] {
             return PatchJson(good, [](nlohmann::json& d) {
                 d["nodes"][0]["translation"] = {1e300, 0, 0};
             });
         }},
        {"node cycle",
         [&] {
             return PatchJson(good, [](nlohmann::json& d) { d["nodes"][1]["children"] = {0}; });
         }},
        {"layer out of range",
         [&] {
             return PatchJson(good,
                              [](nlohmann::json& d) { d["nodes"][1]["extras"]["layer"] = 99; });
         }},
    };
    for (const auto& c : cases)
        EXPECT_THROW(engine::ReadSceneAsset(c.bytes(), "bad"), engine::SceneAssetError) << c.what;

    // NaN heights: patch the binary data of the heights accessor.
    auto data = engine::ReadSceneAsset(good, "good");
    ASSERT_NE(data->nodes[1].terrain, nullptr);
    std::vector<std::uint8_t> nan = good;
    // JSON has no NaN, so the binary data is patched instead. The first height's 4 bytes are
    // looked for at every byte offset and the first match is replaced, so one bad value must be
    // enough for a refusal. Without a match the bytes would stay good and the EXPECT_THROW below
    // would fail.
    const float h0 = data->nodes[1].terrain->heights[0];
    for (std::size_t i = 0; i + 4 <= nan.size(); ++i)
        if (std::memcmp(nan.data() + i, &h0, 4) == 0) {
            const float bad = NAN;
            std::memcpy(nan.data() + i, &bad, 4);
            break;
        }
    EXPECT_THROW(engine::ReadSceneAsset(nan, "nan"), engine::SceneAssetError);
}

TEST(WorldCatalogue, ParsesAndRefuses) {
    const std::string hash(64, 'a');
    auto parse = [](const std::string& text) {
        return engine::ParseCatalogue(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    auto one = [&](const std::string& fields) {
        return R"({"version":1,"locations":[{)" + fields + "}]}";
    };
    const std::string ok =
        R"("key":"map/chunk_0_0","internalId":"https://x/map/chunk_0_0.glb","hash":")" + hash +
        R"(","size":10)";
    auto catalogue = parse(one(ok));
    ASSERT_EQ(catalogue.locations.size(), 1u);
    EXPECT_EQ(catalogue.locations[0].primaryKey, "map/chunk_0_0");
    EXPECT_EQ(catalogue.locations[0].size, 10u);

    const char* bad[] = {
        "",
        "[]",
        R"({"version":2,"locations":[]})",
        R"({"version":1})",
        R"({"version":1,"locations":[1]})",
    };
    for (const char* text : bad) EXPECT_THROW(parse(text), engine::CatalogueError) << text;
    // Each text spoils one field: the hash, the size or the key, which the last one leaves out.
    // 99999999999 is past 2^32 (4294967296), so a size cut to 32 bits would hide the excess.
    const std::string badFields[] = {
        R"("key":"a","internalId":"b","hash":"xyz","size":10)",
        R"("key":"a","internalId":"b","hash":")" + hash + R"(","size":0)",
        R"("key":"a","internalId":"b","hash":")" + hash + R"(","size":-5)",
        R"("key":"a","internalId":"b","hash":")" + hash + R"(","size":99999999999)",
        R"("key":"","internalId":"b","hash":")" + hash + R"(","size":1)",
        R"("internalId":"b","hash":")" + hash + R"(","size":1)",
    };
    for (const auto& f : badFields) EXPECT_THROW(parse(one(f)), engine::CatalogueError) << f;
    // The same entry was accepted alone above, so it is the repetition that is refused.
    EXPECT_THROW(parse(R"({"version":1,"locations":[{)" + ok + "},{" + ok + "}]}"),
                 engine::CatalogueError);
}

// A chunk made by hand: `meshes` mesh filters under its root, optionally one on the water layer.
GameObject* HandChunk(const std::string& name, int meshes, bool water = false) {
    GameObject* root = GameObject::Create(name);
    auto quad = std::make_shared<engine::Mesh>();
    quad->vertices = {{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};
    // Both triangles are wound so that their cross product points to +y; for the first, (0,0,10) x
    // (10,0,10) = (0,100,0).
    quad->submeshes = {{0, 1, 2, 0, 2, 3}};
    for (int i = 0; i < meshes; ++i) {
        GameObject* o = GameObject::Create("Mesh_" + std::to_string(i), root->transform());
        // Ten tiles to a row, each 10 wide, so that they join without gaps: tile 23 lies at x =
        // 30, z = 20.
        o->transform()->localPosition = {static_cast<float>(i % 10) * 10.0f, 0,
                                         static_cast<float>(i / 10) * 10.0f};
        o->AddComponent<engine::MeshFilter>()->sharedMesh = quad;
    }
    if (water) {
        GameObject* o = GameObject::Create("Water", root->transform());
        o->layer = engine::LayerMask::kWater;
        o->AddComponent<engine::MeshFilter>()->sharedMesh = quad;
    }
    return root;
}

TEST_F(WorldTest, RebuildRules) {
    LogCapture log;
    GameObject* controller = GameObject::Create("TarnUIController");
    auto* manager = controller->AddComponent<TarnNavMeshSurfaceManager>();
    loop_.RunFrame(1.0f / 60.0f);  // start-up
    EXPECT_FLOAT_EQ(manager->_buildSettings.agentClimb, 0.1f);
    EXPECT_FLOAT_EQ(manager->_buildSettings.voxelSize, 0.1f);
    EXPECT_EQ(manager->_buildSettings.tileSize, 256);

    // Registering twice, removing what is not there: no change.
    GameObject* a = HandChunk("A", 70, true);
    manager->RegistTarget(a);
    manager->RegistTarget(a);
    EXPECT_EQ(manager->bakeTargetCount(), 1u);
    GameObject* stranger = HandChunk("Stranger", 1);
    manager->RemoveTarget(stranger);
    EXPECT_EQ(manager->bakeTargetCount(), 1u);

    // 70 filters and a water mesh: frames are yielded before the 32nd and the 64th component.
    loop_.RunFrame(1.0f / 60.0f);  // starts the routine, which waits at the 32nd
    EXPECT_TRUE(manager->isUpdating());
    // The wait comes before the component is taken, so 31 sources are there at the 32nd component
    // and 63 at the 64th.
    EXPECT_EQ(manager->_sources.size(), 31u);
    loop_.RunFrame(1.0f / 60.0f);  // 32nd to 63rd, waits at the 64th
    EXPECT_EQ(manager->_sources.size(), 63u);
    loop_.RunFrame(1.0f / 60.0f);  // the rest: the build starts
    ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return !manager->isUpdating(); }, 30));
    EXPECT_EQ(manager->_sources.size(), 70u);  // the water mesh is left out
    EXPECT_EQ(log.Count(LogLevel::Info, "Baked. NavMesh update completed."), 1u);
    // With no player set, x and z of the box run from 0 to 300 and y from -50 to 50. Chunk A lies
    // inside it, at x 0 to 100 and z 0 to 70.
    EXPECT_EQ(manager->lastBox().center, Vector3(150.0f, 0.0f, 150.0f));
    EXPECT_EQ(manager->lastBox().size, Vector3(300.0f, 100.0f, 300.0f));
    engine::NavMeshHit hit;
    EXPECT_TRUE(
        engine::NavMesh::SamplePosition({5.0f, 0.0f, 5.0f}, hit, 1.0f, engine::NavMesh::kAllAreas));

    // Three loads landing while a rebuild runs give exactly one more rebuild; a chunk destroyed
    // after the copy is skipped (and its geometry stays valid for the build).
    GameObject* b = HandChunk("B", 5);
    manager->RegistTarget(b);
    loop_.RunFrame(1.0f / 60.0f);
    ASSERT_TRUE(manager->isUpdating());
    const int started = manager->rebuildsStarted();
    GameObject* c = HandChunk("C", 40);
    GameObject* d = HandChunk("D", 3);
    GameObject* e = HandChunk("E", 3);
    manager->RegistTarget(c);
    manager->RegistTarget(d);
    manager->RegistTarget(e);
    ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return !manager->isUpdating(); }, 30));
    EXPECT_EQ(manager->rebuildsStarted(), started);
    // One frame starts the next rebuild and takes it to its first wait. The 32nd component still
    // belongs to chunk A, which has 71 of them, so C hasn't been reached when it is destroyed.
    loop_.RunFrame(1.0f / 60.0f);
    EXPECT_EQ(manager->rebuildsStarted(), started + 1);
    // The next rebuild's copy holds C; destroy it while the routine waits on its 32nd component.
    engine::Destroy(c);
    ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return !manager->isUpdating(); }, 30));
    // A gives 70, B 5, D 3 and E 3, together 81; the 40 of the destroyed C are missing.
    EXPECT_EQ(manager->_sources.size(), 70u + 5u + 3u + 3u);
    EXPECT_EQ(manager->rebuildsStarted(), started + 1);
    // Destroying C must not ask for a rebuild by itself, and no registration may be left over, so
    // further frames leave the count alone.
    loop_.RunFrames(3, 1.0f / 60.0f);
    EXPECT_EQ(manager->rebuildsStarted(), started + 1);

    // With a player transform the box is centred on it.
    GameObject* player = GameObject::Create("Player");
    player->transform()->SetPosition({12.0f, 1.0f, -4.0f});
    manager->_playerTransform = player->transform();
    manager->RemoveTarget(d);
    // Removing D asks for a rebuild, which may start only in a later frame. This wait comes first,
    // since the next one would end at once if the rebuild hadn't begun.
    ASSERT_TRUE(loop_.RunUntil([&] { return manager->isUpdating(); }, 10, 1.0f / 60.0f));
    ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return !manager->isUpdating(); }, 30));
    EXPECT_EQ(manager->lastBox().center, Vector3(12.0f, 1.0f, -4.0f));
}

TEST_F(WorldTest, EnableSoundTable) {
    GameObject* camera = GameObject::Create("FpsCamera");
    auto* controller = camera->AddComponent<TarnSystem::TarnSoundController>();
    EXPECT_THROW(controller->EnableSound(TarnSystem::SkyState::Noon), std::runtime_error);
    auto* noon = camera->AddComponent<engine::AudioSource>();
    auto* evening = camera->AddComponent<engine::AudioSource>();
    auto* night = camera->AddComponent<engine::AudioSource>();
    controller->SoundNoon = noon;
    controller->SoundEvening = evening;
    controller->SoundNight = night;
    // The state is an int so that 7 and -1, which select no sound, can be cast too. The cases run
    // in sequence on the same three sources, so they also check that the previous sound is muted:
    // after 3 the evening falls silent at 4.
    struct Case {
        int sky;
        bool noon, evening, night;  // audible
    } cases[] = {{0, false, false, true},  {1, true, false, false},  {2, true, false, false},
                 {3, false, true, false},  {4, false, false, true},  {0, false, false, true},
                 {7, false, false, false}, {-1, false, false, false}};
    for (const auto& c : cases) {
        controller->EnableSound(static_cast<TarnSystem::SkyState>(c.sky));
        EXPECT_EQ(!noon->mute, c.noon) << c.sky;
        EXPECT_EQ(!evening->mute, c.evening) << c.sky;
        EXPECT_EQ(!night->mute, c.night) << c.sky;
    }
}

}  // namespace
