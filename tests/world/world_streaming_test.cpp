// Map streaming against the real web server over HTTPS (a CA made for the test, full certificate
// validation), with the map written by the map builder into the server's content folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/FrameLoop.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/Terrain.h"
#include "engine/assets/AddressableAssets.h"
#include "engine/navigation/Navigation.h"
#include "engine/navigation/NavigationAgent.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "web_servers.h"
#include "world/JEEP.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"

namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using engine::LogCapture;
using engine::LogLevel;
using engine::Vector3;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;
using TarnSystem::TarnMapStreamingManager;
using TarnSystem::TarnNavMeshSurfaceManager;

// Cuts the cell keys out of the log lines and keeps their order, so a test can check the order in
// which chunks were asked for. rfind from position 0 matches at the start of a line and nowhere
// else: with kReleased, "チャンク削除: 1_0" gives "1_0", and other lines drop out.
std::vector<std::string> Keys(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// These must equal the streamer's log text up to the key, trailing space included; otherwise Keys
// finds nothing or returns keys with a stray space.
const std::string kStart = "チャンクのロード開始: ";
const std::string kLoaded = "チャンクロード成功: ";
const std::string kReleased = "チャンク削除: ";

// Each test has its own temporary folder, CA, server and cache. The scene, the settings and the
// managers behind getInstance are shared by the whole process, so TearDown has to leave them fit
// for the next test.
class StreamingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = MakeWebTestCa(dir_.path());
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca_.caCert.string());
        engine::Settings::Set(settings);
        const std::string builder = (fs::path(HOLLOWFEN_BIN_DIR) / "hollowfen-make-map").string();
        // A failed builder stops SetUp here. GoogleTest then skips the test body but still runs
        // TearDown, with streamer_ still null.
        ASSERT_EQ(std::system(
                      (builder + " --content " + (dir_.path() / "content").string() + " >/dev/null")
                          .c_str()),
                  0);
        server_ =
            std::make_unique<WebServerUnderTest>(dir_.path(), ca_, WebServerUnderTest::Options{});
        TarnSystem::TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl());
        NewAssets();
        GameObject* controller = GameObject::Create("TarnUIController");
        streamer_ = controller->AddComponent<TarnMapStreamingManager>();
        player_ = GameObject::Create("StartPoint");
        // The callback holds this, so TearDown has to remove it before the fixture goes away.
        progress_ = TarnSystem::TarnUI::getInstance()->AddProgressListener(
            [this](bool started, const std::string& caption) {
                captions_.push_back((started ? "start " : "end ") + caption);
            });
    }
    // The order matters: Settle still reads the streamer's components, so it comes before the
    // scene is cleared, and the mesh builds end before their data is removed. Running requests are
    // counted last, when nothing should be left to start one.
    void TearDown() override {
        TarnSystem::TarnUI::getInstance()->RemoveProgressListener(progress_);
        Settle();
        engine::NavMeshBuilder::WaitForBuilds();
        engine::Scene::Active().Clear();
        engine::NavMesh::RemoveAllNavMeshData();
        assets_.reset();
        EXPECT_EQ(engine::Http::Running(), 0u);
    }

    void NewAssets() {
        // Assigning the new instance directly would construct it before destroying the old one.
        // The reset keeps two instances from sharing the cache folder.
        assets_.reset();
        assets_ = std::make_unique<engine::AddressableAssets>(dir_.path() / "cache");
        TarnSystem::JEEP::RegisterSceneAssetType(assets_->componentTypes());
    }
    TarnNavMeshSurfaceManager* surface() {
        return streamer_->GetComponent<TarnNavMeshSurfaceManager>();
    }

    // The bounds are generous: a loaded machine or the sanitizer build takes its time, and only
    // a load that never ends should fail here.
    void Load() {
        engine::Task<void> task = streamer_->LoadChunk();
        // The task can complete while chunks are still on their way; Settle waits for those. A
        // timeout here fails the test but returns from this helper only.
        ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return task.IsCompleted(); }, 120));
        // Throws if the load faulted, so a failed load does not pass for a finished one.
        task.GetResult();
    }
    // Until nothing loads and no rebuild runs or waits.
    void Settle() {
        // SetUp may have stopped before the streamer was made.
        if (!streamer_) return;
        EXPECT_TRUE(loop_.RunRealTimeUntil(
            [&] {
                // Looked up on each pass and allowed to be null, since the fixture does not add it
                // itself. A changed bake target counts as unsettled too, because its rebuild has
                // yet to start.
                auto* s = surface();
                return streamer_->loadingChunks().empty() &&
                       (!s || (!s->isUpdating() && !s->bakeTargetChanged()));
            },
            240))
            << "the loads and the rebuild did not settle";
        loop_.RunFrames(2, 1.0f / 60.0f);
    }
    std::vector<std::string> LoadedKeys() const {
        std::vector<std::string> keys;
        for (const auto& [k, chunk] : streamer_->loadedChunks()) {
            // Catches a key whose chunk is null, which comparing the keys alone would miss.
            EXPECT_TRUE(chunk) << k;
            keys.push_back(k);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // The single frame lets the streamer see the new position, so its release and start lines are
    // in the log on return. The loads it starts are left to Settle.
    void MoveTo(Vector3 p) {
        player_->transform()->SetPosition(p);
        loop_.RunFrame(1.0f / 60.0f);
    }

    // Members are destroyed in reverse order, so the folder outlives the server that works in it.
    WebTempDir dir_;
    WebTestCa ca_;
    std::unique_ptr<WebServerUnderTest> server_;
    std::unique_ptr<engine::AddressableAssets> assets_;
    engine::FrameLoop loop_;
    // Plain pointers to objects in the scene; the scene is cleared in TearDown, after the last use
    // of them.
    TarnMapStreamingManager* streamer_ = nullptr;
    GameObject* player_ = nullptr;
    std::vector<std::string> captions_;
    int progress_ = 0;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(StreamingTest, FirstWindowMovesCrossingAndWalkingOver) {
    LogCapture log;
    // Cells are 100 units wide and rounded down: 99.9 is still x cell 0, while -0.1 is already z
    // cell -1, where cutting off the fraction would give 0. The window is that cell and its
    // neighbours, x from -1 to 1 and z from -2 to 0.
    player_->transform()->SetPosition({99.9f, 0.0f, -0.1f});
    streamer_->playerTransform = player_->transform();
    loop_.RunFrame(1.0f / 60.0f);  // a window update before the catalogue: start lines only
    const std::vector<std::string> order = {"-1_-2", "-1_-1", "-1_0", "0_-2", "0_-1",
                                            "0_0",   "1_-2",  "1_-1", "1_0"};
    EXPECT_EQ(Keys(log.Messages(LogLevel::Info), kStart), order);
    // Without a catalogue no cell is marked as loading, which leaves Load free to ask for the same
    // nine again.
    EXPECT_TRUE(streamer_->loadingChunks().empty());

    log.Clear();
    Load();
    std::vector<std::string> captions;
    for (const auto& key : order) {
        const auto dash = key.find('_');
        // Key "-1_-2" is shown as "(-1--2)": the underscore becomes a hyphen and the signs stay.
        // Starts and ends must alternate, chunk by chunk.
        captions.push_back("start Load\r\nChunk\r\n(" + key.substr(0, dash) + "-" +
                           key.substr(dash + 1) + ")");
        captions.push_back("end ");
    }
    EXPECT_EQ(captions_, captions);
    EXPECT_EQ(Keys(log.Messages(LogLevel::Info), kStart), order);  // asked again
    // The rebuild's box follows this transform, which the lastBox check below relies on.
    surface()->_playerTransform = player_->transform();
    Settle();
    EXPECT_EQ(LoadedKeys(), Sorted(order));
    EXPECT_EQ(surface()->bakeTargetCount(), 9u);
    // How many rebuilds run depends on how the loads happen to land, so one is enough.
    EXPECT_GE(log.Count(LogLevel::Info, "Baked. NavMesh update completed."), 1u);
    // One download for each chunk; the catalogue is not in the count.
    EXPECT_EQ(assets_->downloads(), 9u);
    // The terrain's material template gets the normal-map keyword.
    auto* terrain = streamer_->loadedChunks()[0].second->GetComponentInChildren<engine::Terrain>();
    ASSERT_NE(terrain, nullptr);
    EXPECT_TRUE(terrain->materialTemplate->IsKeywordEnabled("_TERRAIN_NORMAL_MAP"));

    // Within the cell: nothing.
    log.Clear();
    // 50 and -60 round down to cell (0, -1) again, so the streamer must not even log.
    MoveTo({50.0f, 0.0f, -60.0f});
    EXPECT_TRUE(log.Messages(LogLevel::Info).empty());

    // Into (-1, -1): the column x = 1 leaves, x = -2 enters.
    MoveTo({-50.0f, 0.0f, -0.1f});
    // Released in the order they loaded, which the network decides.
    EXPECT_EQ(Sorted(Keys(log.Messages(LogLevel::Info), kReleased)),
              Sorted({"1_-2", "1_-1", "1_0"}));
    // Compared unsorted, unlike the releases: starts follow the window's own order, not the
    // network's.
    EXPECT_EQ(Keys(log.Messages(LogLevel::Info), kStart),
              (std::vector<std::string>{"-2_-2", "-2_-1", "-2_0"}));
    Settle();
    EXPECT_EQ(LoadedKeys(),
              Sorted({"-2_-2", "-2_-1", "-2_0", "-1_-2", "-1_-1", "-1_0", "0_-2", "0_-1", "0_0"}));
    // The box is centred on the player's exact position; the middle of the cell would be (-50, 0,
    // -50).
    EXPECT_EQ(surface()->lastBox().center, Vector3(-50.0f, 0.0f, -0.1f));
    // The ground that stayed kept its tiles.
    EXPECT_GT(surface()->_navMeshData->tilesReused(), 0);

    // An agent walks from cell (-1, -1) over both borders into (0, 0) on the rebuilt mesh.
    GameObject* walker = GameObject::Create("Walker");
    auto* agent = walker->AddComponent<engine::NavMeshAgent>();
    agent->radius = 0.3f;
    agent->speed = 6.0f;
    // The straight line to the target passes through x = 0, z = 0, the corner where four chunks
    // meet, so the mesh has to join up across separately loaded ground.
    ASSERT_TRUE(agent->Warp({-10.0f, 0.0f, -12.0f}));
    ASSERT_TRUE(agent->SetDestination({10.0f, 0.0f, 12.0f}));
    // Simulated time: 1800 frames of 1/60 s are 30 seconds, while about 31 units at speed 6 take a
    // little over 5. The limits of 9 and 11 spare the agent from having to stop exactly on 10 and
    // 12.
    ASSERT_TRUE(loop_.RunUntil(
        [&] {
            const Vector3 p = walker->transform()->position();
            return p.x > 9.0f && p.z > 11.0f;
        },
        60 * 30, 1.0f / 60.0f));

    // Releasing everything; the streamer keeps following.
    log.Clear();
    // No frame runs before the checks, so the releases must happen within the call.
    streamer_->UnloadChunk();
    EXPECT_EQ(Keys(log.Messages(LogLevel::Info), kReleased).size(), 9u);
    EXPECT_TRUE(streamer_->loadedChunks().empty());
}

TEST_F(StreamingTest, StartsAtTheUnsetCellAndMovesToThePlayer) {
    LogCapture log;
    Load();  // no transform yet: the window is around (-999, -999)
    std::vector<std::string> want;
    // These cells lie far outside the 4 x 4 map: each gets its start line, but the catalogue has
    // no chunk for it.
    for (int x = -1000; x <= -998; ++x)
        for (int z = -1000; z <= -998; ++z)
            want.push_back(std::to_string(x) + "_" + std::to_string(z));
    EXPECT_EQ(Keys(log.Messages(LogLevel::Info), kStart), want);
    EXPECT_TRUE(streamer_->loadingChunks().empty());  // none listed: nothing marked
    player_->transform()->SetPosition({10.0f, 0.0f, 10.0f});
    streamer_->playerTransform = player_->transform();
    loop_.RunFrame(1.0f / 60.0f);
    Settle();
    EXPECT_EQ(LoadedKeys(),
              Sorted({"-1_-1", "-1_0", "-1_1", "0_-1", "0_0", "0_1", "1_-1", "1_0", "1_1"}));
}

TEST_F(StreamingTest, BaseAddressWithSlashAndFailingChunkAskedAgain) {
    LogCapture log;
    // Replaces the address from SetUp. The slash must not be doubled when addresses are joined,
    // which the TransformInternalId check below confirms.
    TarnSystem::TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl() + "/");
    // Break one chunk on the server: its bytes no longer match the catalogue.
    const fs::path chunk = dir_.path() / "content" / "map" / "chunk_0_-1.glb";
    const fs::path kept = dir_.path() / "kept.glb";
    // The good bytes are set aside because the catalogue is not rewritten: only the same bytes
    // will match it again.
    fs::copy_file(chunk, kept);
    std::ofstream(chunk, std::ios::binary | std::ios::trunc) << "not a chunk";

    player_->transform()->SetPosition({50.0f, 0.0f, -50.0f});
    streamer_->playerTransform = player_->transform();
    loop_.RunFrame(1.0f / 60.0f);
    Load();
    engine::ResourceLocation location;
    location.internalId = assets_->placeholderBase() + "/map/chunk_0_0.glb";
    EXPECT_EQ(assets_->TransformInternalId(location), server_->BaseUrl() + "/map/chunk_0_0.glb");
    Settle();
    // Nine cells are wanted and one is broken; its failure must not take the other eight with it.
    EXPECT_EQ(LoadedKeys().size(), 8u);
    EXPECT_TRUE(log.ContainsSubstring(
        LogLevel::Info, "チャンクのロード中にエラーが発生しました (map/chunk_0_-1): "));

    // Mended on the server; the next window update that wants the cell asks again.
    fs::copy_file(kept, chunk, fs::copy_options::overwrite_existing);
    // From cell (0, -1) to (0, 0): the window really changes, yet 0_-1 lies in both, so the failed
    // chunk is asked for a second time.
    MoveTo({50.0f, 0.0f, 50.0f});
    Settle();
    EXPECT_EQ(LoadedKeys(),
              Sorted({"-1_-1", "-1_0", "-1_1", "0_-1", "0_0", "0_1", "1_-1", "1_0", "1_1"}));
}

TEST_F(StreamingTest, LoadsThatLandOutsideTheWindowAreReleased) {
    LogCapture log;
    player_->transform()->SetPosition({50.0f, 0.0f, -50.0f});
    streamer_->playerTransform = player_->transform();
    Load();
    // Without loads still under way the move below would prove nothing.
    ASSERT_FALSE(streamer_->loadingChunks().empty());
    // The window moves on before the loads land: from (0, -1) to (-2, 1).
    MoveTo({-150.0f, 0.0f, 150.0f});
    Settle();
    // The window spans x from -3 to -1 and z from 0 to 2, but the map ends at -2 and 1, which
    // leaves four cells. Of the first window only -1_0 is still wanted.
    EXPECT_EQ(LoadedKeys(), Sorted({"-2_0", "-2_1", "-1_0", "-1_1"}));
    // A chunk that lands too late logs its release without ever logging a successful load.
    for (const auto& key : {"1_-2", "1_-1", "0_-2"}) {
        EXPECT_TRUE(log.Contains(LogLevel::Info, kReleased + key)) << key;
        EXPECT_FALSE(log.Contains(LogLevel::Info, kLoaded + key)) << key;
    }
    EXPECT_EQ(assets_->instanceCount(), 4u);

    // Released everything while loads were under way: they do not stay.
    MoveTo({-50.0f, 0.0f, -50.0f});
    // Called straight after the move, so it has to cover the loads that move started as well as
    // the chunks already in place.
    streamer_->UnloadChunk();
    Settle();
    EXPECT_TRUE(streamer_->loadedChunks().empty());
    EXPECT_EQ(assets_->instanceCount(), 0u);
    EXPECT_EQ(surface()->bakeTargetCount(), 0u);
}

TEST_F(StreamingTest, SecondVisitComesFromTheCache) {
    player_->transform()->SetPosition({50.0f, 0.0f, -50.0f});
    streamer_->playerTransform = player_->transform();
    Load();
    Settle();
    ASSERT_EQ(assets_->downloads(), 9u);
    streamer_->UnloadChunk();
    loop_.RunFrame(1.0f / 60.0f);

    // A new run: the same cache folder. One cached file damaged on disk is fetched again.
    NewAssets();
    std::vector<fs::path> cached;
    // The listing has no fixed order, so cached[0] may be any of the chunks; the checks below use
    // counts alone.
    for (const auto& e : fs::directory_iterator(dir_.path() / "cache")) cached.push_back(e.path());
    ASSERT_EQ(cached.size(), 9u);
    // The file stays in place with other bytes, so testing that it exists would wrongly make it a
    // hit.
    std::ofstream(cached[0], std::ios::binary | std::ios::trunc) << "damaged";
    Load();
    Settle();
    EXPECT_EQ(LoadedKeys().size(), 9u);
    // The counters began again with the new instance: 1 download and 8 hits make up the nine
    // chunks.
    EXPECT_EQ(assets_->downloads(), 1u);
    EXPECT_EQ(assets_->cacheHits(), 8u);
}

TEST_F(StreamingTest, HostileCatalogueLocationsAreRefused) {
    LogCapture log;
    const fs::path path = dir_.path() / "content" / "map" / "catalog.json";
    nlohmann::json catalogue = nlohmann::json::parse(std::ifstream(path));
    const std::string base = engine::AddressableAssets::kDefaultPlaceholderBase;
    // The first two name other addresses. The last two begin with the placeholder base itself, so
    // comparing prefixes would not be enough to refuse them. All four cells lie in the window
    // around (0, -1).
    std::map<std::string, std::string> rewrite = {
        {"map/chunk_0_-1", "http://127.0.0.1:1/map/chunk_0_-1.glb"},
        {"map/chunk_0_-2", "https://elsewhere.example/map/chunk_0_-2.glb"},
        {"map/chunk_1_-1", base + "/map/../../etc/passwd"},
        {"map/chunk_1_-2", base + "@evil.example/map/chunk_1_-2.glb"},
    };
    for (auto& l : catalogue["locations"])
        if (rewrite.count(l["key"])) l["internalId"] = rewrite[l["key"]];
    std::ofstream(path, std::ios::trunc) << catalogue.dump();

    player_->transform()->SetPosition({50.0f, 0.0f, -50.0f});
    streamer_->playerTransform = player_->transform();
    Load();
    Settle();
    // Nine cells less the four rewritten ones: a refused location does not spoil the rest of the
    // catalogue.
    EXPECT_EQ(LoadedKeys(), Sorted({"-1_-2", "-1_-1", "-1_0", "0_0", "1_0"}));
    EXPECT_EQ(log.Messages(LogLevel::Warning).size(), 4u);
    // A catalogue that cannot be had faults the load.
    std::ofstream(path, std::ios::trunc) << "{";
    // Load is not used here because its GetResult would throw out of the test body.
    engine::Task<void> task = streamer_->LoadChunk();
    ASSERT_TRUE(loop_.RunRealTimeUntil([&] { return task.IsCompleted(); }, 120));
    EXPECT_THROW(task.GetResult(), engine::CatalogueError);
}

}  // namespace
