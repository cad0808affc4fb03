#pragma once
// What both avatar kinds answer, for code that shows an avatar without caring which kind it is
// (the chat log finds it on the sender's object).
#include <memory>
#include <optional>
#include <string>

#include "engine/Rendering.h"

namespace TarnSystem {

class ITarnAvatarBase {
  public:
    virtual ~ITarnAvatarBase() = default;

    virtual std::optional<std::string> GetPlayerName() = 0;
    virtual bool IsLocalPlayer() = 0;
    // The thumbnail, or null when the avatar has none.
    virtual std::shared_ptr<engine::Texture2D> GetAvatarImage() = 0;
};

}  // namespace TarnSystem
