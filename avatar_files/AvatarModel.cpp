#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "avatar_files/AvatarCache.h"
#include "avatar_files/TarnUtil.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Settings.h"
#include "engine/VrmLoader.h"
#include "engine/Worker.h"
#include "session/TarnAvatarsManager.h"

namespace TarnSystem {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

engine::VrmLoadOptions LoadOptions() {
    engine::VrmLoadOptions options;
    options.acceptVrm0 = true;
    options.showMeshes = true;
    options.limits = engine::VrmLimits::FromSettings(engine::Settings::Current());
    return options;
}

// The guarded part of the load: every failure is caught by the caller. Reading, decryption and
// decoding run on a worker; only the scene objects are made on the main thread.
engine::Task<engine::VrmInstance*> LoadModel(std::string identifier, fs::path path) {
    engine::VrmLoadOptions options = LoadOptions();
    if (identifier.starts_with(AvatarCache::kOwnAvatarPrefix)) {
        auto open = [path, key = TarnUtil::GetEncryptionKey()]() mutable {
            std::vector<std::uint8_t> container = engine::VrmLoader::ReadFile(path);
            std::vector<std::uint8_t> plaintext = TarnUtil::Decrypt(container, key);
            OPENSSL_cleanse(key.data(), key.size());
            return plaintext;
        };
        engine::Task<std::vector<std::uint8_t>> opening = engine::RunOnWorker(std::move(open));
        std::vector<std::uint8_t> plaintext = co_await opening;
        engine::Task<engine::VrmInstance*> loading =
            engine::VrmLoader::LoadFromBytesAsync(std::move(plaintext), options);
        co_return co_await loading;
    }
    engine::Log::Info("LoadPath: " + engine::Log::Escaped(path.string()));
    engine::Task<engine::VrmInstance*> loading =
        engine::VrmLoader::LoadFromPathAsync(path, options);
    co_return co_await loading;
}

}  // namespace

engine::Task<engine::GameObject*> TarnAvatarsManager::CreatePrefabAsync(std::string vrmFile) {
    if (!AvatarCache::IsPlainFileName(vrmFile)) co_return nullptr;
    std::string fileName = AvatarCache::ModelFileName(vrmFile);
    fs::path path = fs::path(GetCachePath()) / fileName;
    std::error_code ec;
    // A download that fails to store its file fails this load too; one whose request failed
    // leaves the file missing, which the load below reports.
    if (!fs::exists(path, ec)) co_await DownloadVrmFileAsync(fileName);

    engine::VrmInstance* instance = nullptr;
    try {
        instance = co_await LoadModel(vrmFile, path);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("ローカルVRMの読み込み中にエラーが発生しました: ") +
                           engine::Log::Escaped(e.what()));
        co_return nullptr;
    }
    if (!instance) {
        engine::Log::Error("VRMのロードに失敗しました（インスタンスがヌルです）。");
        co_return nullptr;
    }
    engine::GameObject* root = instance->gameObject();
    AdjustMToonShadeColor(root, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f),
                          glm::vec4(0.75f, 0.75f, 0.75f, 1.0f));
    EnableSkinnedMeshUpdateWhenOffscreen(root);
    co_return root;
}

void TarnAvatarsManager::AdjustMToonShadeColor(engine::GameObject* root,
                                               const glm::vec4& shadeColor,
                                               const glm::vec4& shadeColorFace) {
    if (!root) return;
    for (engine::Renderer* renderer : root->GetComponentsInChildren<engine::Renderer>(true)) {
        bool face = Lower(renderer->gameObject()->name) == "face";
        for (const auto& material : renderer->materials()) {
            if (!material || material->shaderName != engine::kMToonShaderName) continue;
            material->SetColor("_ShadeColor", face ? shadeColorFace : shadeColor);
        }
    }
}

void TarnAvatarsManager::EnableSkinnedMeshUpdateWhenOffscreen(engine::GameObject* root) {
    if (!root) return;
    for (auto* skinned : root->GetComponentsInChildren<engine::SkinnedMeshRenderer>(true)) {
        skinned->updateWhenOffscreen = true;
        skinned->forceMatrixRecalculationPerRender = true;
    }
}

}  // namespace TarnSystem
