#pragma once
// The play screen's button icons: fourteen small pictures drawn by code, so that no image is
// committed. hollowfen-make-icons writes them as PNG files ("<name>.png" under "icon/"); the scene
// reads those files and registers each as the texture resource "icon/<name>", which the play
// screen loads by path.
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/Rendering.h"

namespace hollowfen::scene {

// The icons' names, in the play screen's loading order.
inline constexpr std::array<const char*, 14> kIconNames{
    "icon_light_off", "icon_light_warm", "icon_light_white", "icon_mic_off",  "icon_mic_near",
    "icon_mic_world", "icon_cam_fps",    "icon_cam_tps",     "icon_release",  "icon_release_dis",
    "icon_sit",       "icon_sit_dis",    "icon_drink",       "icon_drink_dis"};

inline constexpr int kIconSize = 64;

// The icon of that name (one of kIconNames); std::invalid_argument for any other.
std::shared_ptr<engine::Texture2D> MakeIcon(const std::string& name);

// Writes every icon as "<folder>/icon/<name>.png". Throws std::runtime_error when a file cannot
// be written.
void WriteIcons(const std::filesystem::path& folder);

// Registers "icon/<name>" for every icon, read from "<folder>/icon/<name>.png". The folder is the
// "icons_dir" setting, by default the build tree's, where the build runs hollowfen-make-icons.
// Icons whose files are missing or do not decode are drawn in memory instead (one warning).
void RegisterIcons();
void RegisterIcons(const std::filesystem::path& folder);

}  // namespace hollowfen::scene
