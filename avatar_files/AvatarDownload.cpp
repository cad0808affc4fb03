#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include "avatar_files/AvatarCache.h"
#include "avatar_files/TarnUtil.h"
#include "avatar_files/VrmThumbnailFixedExtractor.h"
#include "engine/Http.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/VrmLoader.h"
#include "engine/Worker.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"

namespace TarnSystem {

namespace {

namespace fs = std::filesystem;

// The largest download the client takes (bytes); a setting, so that a deployment with larger
// models can raise it.
constexpr const char* kMaxBytesSetting = "avatar_download_max_bytes";
constexpr std::size_t kDefaultMaxBytes = 256u * 1024u * 1024u;
// A download has no overall time-out, but one that receives nothing for this long has stalled;
// a setting, so that tests (and slow networks) can change it.
constexpr const char* kStallSetting = "avatar_download_stall_seconds";
constexpr std::size_t kDefaultStallSeconds = 15;

// A name beside the target that the cache's readers never list, unique per write, so that two
// downloads of one file do not write into each other.
fs::path TemporaryBeside(const fs::path& target) {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    return target.parent_path() /
           AvatarCache::TemporaryFileName(target.filename().string(), random());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("The file cannot be written: " + path.filename().string());
}

// Removes the temporary file unless it has been moved into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ec;
        if (!placed_) fs::remove(path_, ec);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void MoveTo(const fs::path& target) {
        fs::rename(path_, target);
        placed_ = true;
    }

  private:
    fs::path path_;
    bool placed_ = false;
};

// What happens to a downloaded file, on a worker: it is checked in memory before anything is
// stored (a cut-off transfer, an error page or a container that does not open would otherwise
// count as cached for good), then the thumbnail and the model are written beside their places
// and renamed into them, the thumbnail first, so that a model is never in place without the
// thumbnail it has.
void StoreDownload(const std::string& fileName, const fs::path& cache, const std::string& body,
                   std::vector<std::uint8_t> key) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                        body.size());
    std::vector<std::uint8_t> plaintext;
    std::span<const std::uint8_t> model = bytes;
    if (fileName.ends_with(".dat")) {
        try {
            TarnUtil::DecryptInto(bytes, key, plaintext);
        } catch (...) {
            OPENSSL_cleanse(key.data(), key.size());
            throw;
        }
        OPENSSL_cleanse(key.data(), key.size());
        model = plaintext;
    } else {
        std::string why;
        if (!engine::VrmLoader::CheckGlbLayout(bytes, &why))
            throw std::runtime_error("The downloaded file " + fileName +
                                     " is not a VRM model: " + why);
    }
    if (auto thumbnail = VrmThumbnailFixedExtractor::ExtractThumbnail(model)) {
        fs::path place = cache / AvatarCache::ThumbnailFileName(fileName);
        TemporaryFile png(TemporaryBeside(place));
        VrmThumbnailFixedExtractor::SaveTextureAsPng(thumbnail, png.path());
        png.MoveTo(place);
    }
    TemporaryFile file(TemporaryBeside(cache / fileName));
    WriteFile(file.path(), body);
    file.MoveTo(cache / fileName);
}

}  // namespace

engine::Task<bool> TarnAvatarsManager::DownloadVrmFileAsync(std::string fileName) {
    if (!AvatarCache::IsPlainFileName(fileName)) co_return false;
    fs::path cache = GetCachePath();
    fs::path target = cache / fileName;
    std::error_code ec;
    if (fs::exists(target, ec)) co_return true;

    engine::Log::Info("新着アバターを発見。ダウンロードします: " + engine::Log::Escaped(fileName));
    WebEndpoint endpoint = TarnWebRequest::AvatarDownload(fileName);
    engine::HttpRequest request;
    request.method = endpoint.method;
    request.url = GetServerUrl(endpoint.path);
    request.timeoutSeconds = endpoint.timeoutSeconds;
    request.body = engine::HttpBody::Bytes;
    request.maxBodyBytes = engine::Settings::Current().GetCount(kMaxBytesSetting, kDefaultMaxBytes);
    request.stallSeconds = static_cast<int>(std::min<std::size_t>(
        engine::Settings::Current().GetCount(kStallSetting, kDefaultStallSeconds), 86400));
    std::string url = request.url;
    engine::HttpResponse response = co_await engine::Http::Send(std::move(request));
    if (!TarnWebRequest::Passes(endpoint.test, response.outcome)) {
        engine::Log::Error("ダウンロード失敗 (" + url + "): " + response.error);
        co_return false;
    }

    // The key is read here, where the settings live; the file work runs on a worker and is
    // awaited, so its failures reach the caller as before.
    std::vector<std::uint8_t> key;
    if (fileName.ends_with(".dat")) key = TarnUtil::GetEncryptionKey();
    auto store = [fileName, cache, body = std::move(response.body),
                  key = std::move(key)]() mutable {
        StoreDownload(fileName, cache, body, std::move(key));
    };
    engine::Task<void> storing = engine::RunOnWorker(std::move(store));
    co_await storing;
    co_return true;
}

}  // namespace TarnSystem
