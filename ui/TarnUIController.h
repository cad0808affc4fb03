#pragma once
// The scene component that drives the app's screens, on the scene object "TarnUIController".
// Its members are defined in the folders of the subsystems that use them; the avatar catalogue
// sync is defined in avatar_files/.
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Task.h"

namespace TarnSystem {

class TarnUIController : public engine::Component {
  public:
    // The avatar list reply, a bare JSON array of server file names, read as {"items": [...]}.
    struct VrmFileListWrapper {
        std::vector<std::string> items;
    };

    // --- The avatar catalogue sync (defined in avatar_files/); it uses no state of the
    // controller. ---
    // The server's avatar file names in its order; empty when the request or the reading fails.
    engine::Task<std::vector<std::string>> GetVrmFileListAsync();
    // Downloads every listed file the cache lacks, one at a time under the caption
    // "Load\r\nAvatar\r\n{position}/{count}"; a file that fails is logged and skipped.
    engine::Task<void> DownloadAllVrmFilesAsync();
    // The whole sync: the signed-in user's own avatar first, then the catalogue. Never fails.
    engine::Task<void> LoadVrm();
};

}  // namespace TarnSystem
