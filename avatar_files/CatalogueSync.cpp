
#include "accounts/TarnLoginManager.h"
#include "avatar_files/CatalogueReply.h"
#include "engine/Log.h"
#include "session/TarnAvatarsManager.h"
#include "session/TarnWebRequest.h"
#include "ui/TarnUI.h"
#include "ui/TarnUIController.h"

namespace TarnSystem {

namespace {

TarnUIController::VrmFileListWrapper ReadWrapper(const std::string& body) {
    TarnUIController::VrmFileListWrapper wrapper;
    wrapper.items = ReadAvatarFileList(body);
    return wrapper;
}

}  // namespace

engine::Task<std::vector<std::string>> TarnUIController::GetVrmFileListAsync() {
    WebReply reply = co_await TarnWebRequest::Run(TarnWebRequest::AvatarList());
    if (!reply.passed) co_return std::vector<std::string>{};  // logged by the request
    try {
        co_return ReadWrapper(reply.body).items;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("JSONパース失敗: ") + engine::Log::Escaped(e.what()));
        co_return std::vector<std::string>{};
    }
}

engine::Task<void> TarnUIController::DownloadAllVrmFilesAsync() {
    engine::Log::Info("サーバーとのアバター同期を開始します...");
    std::vector<std::string> names = co_await GetVrmFileListAsync();
    TarnAvatarsManager* manager = TarnAvatarsManager::getInstance();
    for (std::size_t i = 0; i < names.size(); ++i) {
        TarnUI::getInstance()->ProgressStart("Load\r\nAvatar\r\n" + std::to_string(i + 1) + "/" +
                                             std::to_string(names.size()));
        // One file that cannot be fetched or stored does not end the sync; the answer of a
        // failed request needs no handling here, the download has logged it.
        try {
            co_await manager->DownloadVrmFileAsync(names[i]);
        } catch (const std::exception& e) {
            engine::Log::Error("アバターのダウンロード処理中にエラーが発生しました (" +
                               engine::Log::Escaped(names[i]) +
                               "): " + engine::Log::Escaped(e.what()));
        }
        TarnUI::getInstance()->ProgressEnd();
    }
    engine::Log::Info("サーバーとのアバター同期が完了しました。");
}

engine::Task<void> TarnUIController::LoadVrm() {
    try {
        TarnLoginManager* login = TarnLoginManager::getInstance();
        if (login->IsLoggedIn()) {
            TarnUI::getInstance()->ProgressStart("Load\r\nMyAvatar");
            // A failing own avatar is logged and the catalogue still syncs; the caption ends
            // either way.
            try {
                std::optional<std::string> name = co_await login->GetMyAvatarFileName();
                if (name && !name->empty()) {
                    bool stored =
                        co_await TarnAvatarsManager::getInstance()->DownloadVrmFileAsync(*name);
                    if (!stored)
                        engine::Log::Warning("マイアバターのダウンロードに失敗しました: " +
                                             engine::Log::Escaped(*name));
                }
            } catch (const std::exception& e) {
                engine::Log::Error(
                    std::string("初期化のダウンロード処理中にエラーが発生しました: ") + e.what());
            }
            TarnUI::getInstance()->ProgressEnd();
        }
        co_await DownloadAllVrmFilesAsync();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("初期化のダウンロード処理中にエラーが発生しました: ") +
                           e.what());
    }
}

}  // namespace TarnSystem
