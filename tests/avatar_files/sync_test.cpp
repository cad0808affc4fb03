// Downloads and the catalogue sync against the real web server over HTTPS (a CA made for the
// test, full certificate validation); replies the server never gives come from a small HTTPS
// server inside the test.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "accounts/TarnLoginManager.h"
#include "avatar_builder.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "avatar_test_env.h"
#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "session/TarnAvatarsManager.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"
#include "web_servers.h"

namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using hollowfen::test::AvatarVersion;
using hollowfen::test::BuildAvatar;
using hollowfen::test::CountRequests;
using hollowfen::test::InProcessHttps;
using hollowfen::test::ReadBytes;
using hollowfen::test::WebServerUnderTest;
using hollowfen::test::WriteBytes;
using TarnSystem::TarnAvatarsManager;
using TarnSystem::TarnLoginManager;
using TarnSystem::TarnUI;
using TarnSystem::TarnUIController;
using Bytes = std::vector<std::uint8_t>;

const char* const kStart = "サーバーとのアバター同期を開始します...";
const char* const kDone = "サーバーとのアバター同期が完了しました。";

std::string Caption(int position, int count) {
    return "start Load\r\nAvatar\r\n" + std::to_string(position) + "/" + std::to_string(count);
}

class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_ = TarnUI::getInstance()->AddProgressListener(
            [this](bool started, const std::string& caption) {
                progress_.push_back(started ? "start " + caption : "end");
            });
        // The sync uses nothing of the controller's scene: kept inactive, it never starts up
        // (which would open the cache before a test has laid out its files).
        controllerObject_ = engine::GameObject::Create("Controller");
        controllerObject_->SetActive(false);
        controller_ = controllerObject_->AddComponent<TarnUIController>();
    }
    void TearDown() override {
        TarnUI::getInstance()->RemoveProgressListener(listener_);
        engine::EngineContext::Current().Reset();
    }

    void StartServer(std::vector<std::string> extraArgs = {}) {
        fs::create_directories(env_.dir() / "web");
        WebServerUnderTest::Options options;
        options.extraArgs = std::move(extraArgs);
        server_ = std::make_unique<WebServerUnderTest>(env_.dir() / "web", env_.ca(), options);
        TarnAvatarsManager::getInstance()->SetServerUrl(server_->BaseUrl() + "/");
    }
    fs::path Content() const { return server_->content(); }
    // Download requests the server has logged for the file, once `expected` have come.
    int Downloads(const std::string& name, int expected = 0) {
        return hollowfen::test::CountRequestsReaching(
            server_->process(), "/api/v1.0/avatars/download/" + name + " ", expected);
    }

    void Sync() {
        auto task = controller_->LoadVrm();
        env_.Await(task, 120);
    }

    // Signs in as a browser would: the test opens the page the client handed to the device.
    std::string SignIn() {
        auto login =
            TarnLoginManager::getInstance()->LoginAsync(TarnLoginManager::FederationType::Google);
        EXPECT_TRUE(env_.RunUntil([&] { return !env_.device().openedUrls.empty(); }, 30));
        EXPECT_EQ(env_.OpenInBrowser(env_.device().openedUrls.back()), 200);
        EXPECT_TRUE(env_.Await(login, 60, 0.25f));
        return TarnLoginManager::getInstance()->GetLoginId().value_or("");
    }
    void SetOwnAvatar(const std::string& loginId, const std::string& file) {
        std::ofstream(Content() / "myavatars" / "owners.json")
            << nlohmann::json{{loginId, file}}.dump();
    }

    hollowfen::test::AvatarTestEnv env_;
    std::unique_ptr<WebServerUnderTest> server_;
    engine::GameObject* controllerObject_ = nullptr;
    TarnUIController* controller_ = nullptr;
    std::vector<std::string> progress_;
    int listener_ = 0;
};

TEST_F(SyncTest, FetchesWhatTheCacheLacksAndSkipsFilesThatFail) {
    StartServer({"--fail", "/api/v1.0/avatars/download/Avatar_C.vrm=404"});
    Bytes b = BuildAvatar({.version = AvatarVersion::Vrm0, .name = "B"});
    Bytes good = BuildAvatar({.name = "A"});
    WriteBytes(Content() / "avatars" / "Avatar_A.vrm", good);
    WriteBytes(Content() / "avatars" / "Avatar_B.vrm", b);
    WriteBytes(Content() / "avatars" / "Avatar_C.vrm", good);
    std::string page = "<html><body>Service Unavailable</body></html>";
    WriteBytes(Content() / "avatars" / "Avatar_D.vrm", Bytes(page.begin(), page.end()));
    WriteBytes(Content() / "avatars" / "Avatar_E.vrm", Bytes(good.begin(), good.end() - 500));
    Bytes f = BuildAvatar({.thumbnail = false});
    WriteBytes(Content() / "avatars" / "Avatar_F.vrm", f);
    // Present counts as cached, whatever the content.
    fs::path cache = TarnAvatarsManager::getInstance()->GetCachePath();
    WriteBytes(cache / "Avatar_A.vrm", {});

    LogCapture log;
    Sync();
    std::vector<std::string> expected;
    for (int i = 1; i <= 6; ++i) {
        expected.push_back(Caption(i, 6));
        expected.push_back("end");
    }
    EXPECT_EQ(progress_, expected);
    EXPECT_TRUE(log.Contains(LogLevel::Info, kStart));
    EXPECT_TRUE(log.Contains(LogLevel::Info, kDone));

    EXPECT_EQ(Downloads("Avatar_A.vrm", 0), 0);
    for (const char* name :
         {"Avatar_B.vrm", "Avatar_C.vrm", "Avatar_D.vrm", "Avatar_E.vrm", "Avatar_F.vrm"})
        EXPECT_EQ(Downloads(name, 1), 1) << name;
    EXPECT_EQ(CountRequests(server_->process(), "/api/v1.0/unity/myavatar"), 0);

    EXPECT_TRUE(ReadBytes(cache / "Avatar_A.vrm").empty());
    EXPECT_EQ(ReadBytes(cache / "Avatar_B.vrm"), b);  // stored as downloaded
    auto thumbnail =
        TarnSystem::VrmThumbnailFixedExtractor::LoadTextureFromPng(cache / "Avatar_B.png");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->pixels()[0], 200);
    EXPECT_EQ(ReadBytes(cache / "Avatar_F.vrm"), f);
    EXPECT_FALSE(fs::exists(cache / "Avatar_F.png"));
    // Failed files leave nothing behind, not even a temporary file.
    for (const char* name : {"Avatar_C", "Avatar_D", "Avatar_E"}) {
        EXPECT_FALSE(fs::exists(cache / (std::string(name) + ".vrm"))) << name;
        EXPECT_FALSE(fs::exists(cache / (std::string(name) + ".png"))) << name;
    }
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    EXPECT_TRUE(log.ContainsSubstring(
        LogLevel::Error, "ダウンロード失敗 (" + server_->BaseUrl() +
                             "/api/v1.0/avatars/download/Avatar_C.vrm): HTTP/1.1 404"));
    EXPECT_TRUE(log.ContainsSubstring(
        LogLevel::Error, "アバターのダウンロード処理中にエラーが発生しました (Avatar_D.vrm): "));
    EXPECT_TRUE(log.ContainsSubstring(
        LogLevel::Error, "アバターのダウンロード処理中にエラーが発生しました (Avatar_E.vrm): "));
    EXPECT_TRUE(
        log.Contains(LogLevel::Info, "新着アバターを発見。ダウンロードします: Avatar_B.vrm"));
    EXPECT_FALSE(log.ContainsSubstring(LogLevel::Info, "ダウンロードします: Avatar_A.vrm"));

    // The next sync fetches only what is still missing.
    progress_.clear();
    Sync();
    EXPECT_EQ(progress_.size(), 12u);
    EXPECT_EQ(Downloads("Avatar_B.vrm", 1), 1);
    EXPECT_EQ(Downloads("Avatar_F.vrm", 1), 1);
    EXPECT_EQ(Downloads("Avatar_D.vrm", 2), 2);
    EXPECT_EQ(Downloads("Avatar_E.vrm", 2), 2);
}

TEST_F(SyncTest, ListFailuresEndInAnEmptyCatalogue) {
    StartServer({"--fail", "/api/v1.0/avatars/list=500"});
    {
        LogCapture log;
        Sync();
        EXPECT_TRUE(progress_.empty());
        EXPECT_TRUE(log.ContainsSubstring(LogLevel::Info, "サーバー接続エラー: "));
        EXPECT_TRUE(log.Contains(LogLevel::Info, kStart));
        EXPECT_TRUE(log.Contains(LogLevel::Info, kDone));
    }

    // Replies the real server never gives.
    std::atomic<int> downloads{0};
    std::string listBody;
    InProcessHttps odd(env_.ca(), {{"/api/v1.0/avatars/list",
                                    [&](const httplib::Request&, httplib::Response& res) {
                                        res.set_content(listBody, "application/json");
                                    }},
                                   {R"(/api/v1.0/avatars/download/(.+))",
                                    [&](const httplib::Request&, httplib::Response& res) {
                                        downloads++;
                                        res.status = 404;
                                    }}});
    TarnAvatarsManager::getInstance()->SetServerUrl(odd.BaseUrl());
    struct Case {
        std::string body;
        std::size_t captions;
        const char* error;  // nullptr: none
        int requests;
    };
    const Case cases[] = {
        {"not json", 0, "JSONパース失敗: ", 0},
        {"[1, 2]", 0, "JSONパース失敗: ", 0},
        {"{\"a\": 1}", 0, "JSONパース失敗: ", 0},
        {"[]", 0, nullptr, 0},
        {"null", 0, nullptr, 0},
        // Names that are not plain file names are not requested; the sync goes on.
        {R"(["Avatar_x/../../etc.vrm", "..", "Avatar_\\x.vrm", "Avatar_ok.vrm"])", 4, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        listBody = c.body;
        progress_.clear();
        downloads = 0;
        LogCapture log;
        Sync();
        EXPECT_EQ(progress_.size(), c.captions * 2);
        EXPECT_EQ(downloads.load(), c.requests);
        if (c.error) {
            EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, c.error));
        } else {
            EXPECT_FALSE(log.ContainsSubstring(LogLevel::Error, "JSONパース失敗"));
        }
        EXPECT_TRUE(log.Contains(LogLevel::Info, kDone));
    }
}

TEST_F(SyncTest, SignedInTheOwnAvatarComesFirst) {
    StartServer();
    WriteBytes(Content() / "avatars" / "Avatar_A.vrm", BuildAvatar());
    Bytes own = hollowfen::test::SealContainer(
        BuildAvatar({.name = "自分", .thumbnailColor = {9, 8, 7, 255}}), env_.key());
    WriteBytes(Content() / "myavatars" / "MyAvatar_me.dat", own);
    Bytes foreign =
        hollowfen::test::SealContainer(BuildAvatar(), hollowfen::test::RandomContainerKey());
    WriteBytes(Content() / "myavatars" / "MyAvatar_foreign.dat", foreign);

    LogCapture log;
    std::string loginId = SignIn();
    ASSERT_FALSE(loginId.empty());
    SetOwnAvatar(loginId, "MyAvatar_me.dat");
    Sync();
    EXPECT_EQ(progress_,
              (std::vector<std::string>{"start Load\r\nMyAvatar", "end", Caption(1, 1), "end"}));
    fs::path cache = TarnAvatarsManager::getInstance()->GetCachePath();
    EXPECT_EQ(ReadBytes(cache / "MyAvatar_me.dat"), own);  // stays encrypted
    auto thumbnail =
        TarnSystem::VrmThumbnailFixedExtractor::LoadTextureFromPng(cache / "MyAvatar_me.png");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->pixels()[0], 9);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "マイアバター取得成功 : MyAvatar_me.dat"));

    // The own avatar loads from the cache without another request.
    auto load = TarnAvatarsManager::getInstance()->CreatePrefabAsync("MyAvatar_me");
    EXPECT_NE(env_.Await(load), nullptr);
    EXPECT_EQ(Downloads("MyAvatar_me.dat", 1), 1);

    // A container that does not open with the key is not stored; the catalogue still syncs.
    SetOwnAvatar(loginId, "MyAvatar_foreign.dat");
    progress_.clear();
    Sync();
    EXPECT_EQ(progress_,
              (std::vector<std::string>{"start Load\r\nMyAvatar", "end", Caption(1, 1), "end"}));
    EXPECT_FALSE(fs::exists(cache / "MyAvatar_foreign.dat"));
    EXPECT_FALSE(fs::exists(cache / "MyAvatar_foreign.png"));
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "復号または認証タグの検証に失敗しました。"));
    EXPECT_EQ(Downloads("MyAvatar_foreign.dat", 1), 1);

    // No own avatar: the caption still comes and goes, nothing is downloaded.
    SetOwnAvatar("someone-else", "MyAvatar_me.dat");
    progress_.clear();
    Sync();
    EXPECT_EQ(progress_,
              (std::vector<std::string>{"start Load\r\nMyAvatar", "end", Caption(1, 1), "end"}));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "マイアバター取得成功 : "));

    for (const auto& entry : log.Entries())
        EXPECT_EQ(entry.message.find(loginId), std::string::npos) << entry.message;
}

TEST_F(SyncTest, ModelLoadingFetchesAMissingAvatarFirst) {
    StartServer();
    WriteBytes(Content() / "avatars" / "Avatar_remote.vrm", BuildAvatar({.name = "遠く"}));
    LogCapture log;
    auto load = TarnAvatarsManager::getInstance()->CreatePrefabAsync("Avatar_remote");
    engine::GameObject* root = env_.Await(load);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(
        log.Contains(LogLevel::Info, "新着アバターを発見。ダウンロードします: Avatar_remote.vrm"));
    fs::path cache = TarnAvatarsManager::getInstance()->GetCachePath();
    EXPECT_TRUE(fs::exists(cache / "Avatar_remote.vrm"));
    EXPECT_TRUE(fs::exists(cache / "Avatar_remote.png"));

    // One the server does not have: the failed download, then the failed load.
    auto missing = TarnAvatarsManager::getInstance()->CreatePrefabAsync("Avatar_nowhere");
    EXPECT_EQ(env_.Await(missing), nullptr);
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error,
                                      "ダウンロード失敗 (" + server_->BaseUrl() +
                                          "/api/v1.0/avatars/download/Avatar_nowhere.vrm): "));
    EXPECT_TRUE(
        log.ContainsSubstring(LogLevel::Error, "ローカルVRMの読み込み中にエラーが発生しました: "));

    // A name from another participant that is not a plain file name reaches nobody.
    auto hostile = TarnAvatarsManager::getInstance()->CreatePrefabAsync("../Avatar_remote");
    EXPECT_EQ(env_.Await(hostile), nullptr);
    EXPECT_EQ(hollowfen::test::CountRequestsReaching(server_->process(),
                                                     "/api/v1.0/avatars/download/", 2),
              2);
}

TEST_F(SyncTest, DownloadsAreCappedAndStalledTransfersEnd) {
    StartServer();
    Bytes big = BuildAvatar({.paddingBytes = 20000});
    WriteBytes(Content() / "avatars" / "Avatar_big.vrm", big);
    engine::Settings settings = engine::Settings::Current();
    settings.SetValue("avatar_download_max_bytes", "10000");
    engine::Settings::Set(settings);
    LogCapture log;
    auto capped = TarnAvatarsManager::getInstance()->DownloadVrmFileAsync("Avatar_big.vrm");
    EXPECT_FALSE(env_.Await(capped));
    EXPECT_TRUE(log.ContainsSubstring(LogLevel::Error, "ダウンロード失敗 ("));
    fs::path cache = TarnAvatarsManager::getInstance()->GetCachePath();
    EXPECT_FALSE(fs::exists(cache / "Avatar_big.vrm"));

    settings.SetValue("avatar_download_max_bytes", "lots");
    engine::Settings::Set(settings);
    auto badSetting = TarnAvatarsManager::getInstance()->DownloadVrmFileAsync("Avatar_big.vrm");
    EXPECT_THROW(env_.Await(badSetting), std::invalid_argument);

    settings.SetValue("avatar_download_max_bytes", std::to_string(big.size()));
    engine::Settings::Set(settings);
    auto fits = TarnAvatarsManager::getInstance()->DownloadVrmFileAsync("Avatar_big.vrm");
    EXPECT_TRUE(env_.Await(fits));

    // A transfer that goes silent (here after its headers) ends as a connection error instead
    // of waiting for ever.
    InProcessHttps stalling(
        env_.ca(), {{"/stall", [](const httplib::Request&, httplib::Response& res) {
                         res.set_chunked_content_provider(
                             "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::seconds(4));
                                 sink.write("GLB", 3);
                                 sink.done();
                                 return true;
                             });
                     }}});
    engine::HttpRequest request;
    request.url = stalling.BaseUrl() + "/stall";
    request.body = engine::HttpBody::Bytes;
    request.stallSeconds = 1;
    auto stalled = engine::Http::Send(std::move(request));
    engine::HttpResponse response = env_.Await(stalled, 30);
    EXPECT_EQ(response.outcome, engine::HttpOutcome::ConnectionError);

    // The download ends such a transfer after the stall time of its setting (30 s unless set):
    // a failed request, nothing stored, well before the server's late bytes would come.
    InProcessHttps stallingDownload(
        env_.ca(), {{"/api/v1.0/avatars/download/Avatar_stall.vrm",
                     [](const httplib::Request&, httplib::Response& res) {
                         res.set_chunked_content_provider(
                             "application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::seconds(5));
                                 sink.write("glTF", 4);
                                 sink.done();
                                 return true;
                             });
                     }}});
    TarnAvatarsManager::getInstance()->SetServerUrl(stallingDownload.BaseUrl() + "/");
    settings.SetValue("avatar_download_stall_seconds", "1");
    engine::Settings::Set(settings);
    LogCapture stallLog;
    auto stalledDownload =
        TarnAvatarsManager::getInstance()->DownloadVrmFileAsync("Avatar_stall.vrm");
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(env_.Await(stalledDownload, 30));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(stallLog.ContainsSubstring(LogLevel::Error,
                                           "ダウンロード失敗 (" + stallingDownload.BaseUrl() +
                                               "/api/v1.0/avatars/download/Avatar_stall.vrm): "));
    EXPECT_FALSE(fs::exists(cache / "Avatar_stall.vrm"));
}

TEST_F(SyncTest, FileWorkRunsOffTheMainThreadAndLeftoversGoAtStartUp) {
    // Left by a crash: an old temporary file goes when the cache is first opened; a fresh one
    // (another client writing now) and every other file stay.
    fs::path cache = env_.cache();
    fs::create_directories(cache);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".Avatar_a.vrm.123.part", ".Avatar_a.png.9.part"}) {
        WriteBytes(cache / name, Bytes(10, 1));
        fs::last_write_time(cache / name, old);
    }
    WriteBytes(cache / ".Avatar_b.vrm.77.part", Bytes(10, 1));
    WriteBytes(cache / "Avatar_c.vrm", Bytes(10, 1));
    WriteBytes(cache / "notes.part", Bytes(10, 1));
    fs::last_write_time(cache / "Avatar_c.vrm", old);
    EXPECT_EQ(fs::path(TarnAvatarsManager::getInstance()->GetCachePath()), cache);
    EXPECT_FALSE(fs::exists(cache / ".Avatar_a.vrm.123.part"));
    EXPECT_FALSE(fs::exists(cache / ".Avatar_a.png.9.part"));
    EXPECT_TRUE(fs::exists(cache / ".Avatar_b.vrm.77.part"));
    EXPECT_TRUE(fs::exists(cache / "Avatar_c.vrm"));
    EXPECT_TRUE(fs::exists(cache / "notes.part"));

    // A download's checks, thumbnail and writes happen on a worker: the thumbnail step's log
    // line (its JSON names a missing image) comes from another thread than the frames'.
    StartServer();
    Bytes avatar = BuildAvatar();
    nlohmann::json gltf = hollowfen::test::GlbJson(avatar);
    gltf["extensions"]["VRMC_vrm"]["meta"]["thumbnailImage"] = "none";
    std::uint32_t jsonLength = avatar[12] | avatar[13] << 8 | avatar[14] << 16 | avatar[15] << 24;
    Bytes bin(avatar.begin() + 28 + jsonLength, avatar.end());
    WriteBytes(Content() / "avatars" / "Avatar_worker.vrm",
               hollowfen::test::AssembleGlb(gltf, bin));
    std::mutex mutex;
    std::vector<bool> onMainThread;
    int listener = engine::Log::AddListener([&](engine::LogLevel, const std::string& line) {
        if (!line.starts_with("VRMサムネイルの直接抽出に失敗しました: ")) return;
        std::lock_guard lock(mutex);
        onMainThread.push_back(engine::MainThreadQueue::IsMainThread());
    });
    auto download = TarnAvatarsManager::getInstance()->DownloadVrmFileAsync("Avatar_worker.vrm");
    bool stored = env_.Await(download);
    engine::Log::RemoveListener(listener);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(fs::exists(cache / "Avatar_worker.vrm"));
    EXPECT_FALSE(fs::exists(cache / "Avatar_worker.png"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(onMainThread, std::vector<bool>{false});
}

}  // namespace
