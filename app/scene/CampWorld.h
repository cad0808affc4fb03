#pragma once
// The camp's streamed world: the scene object "TarnUIController" with the map streamer and the
// navigation-mesh manager, the audio mixer with its exposed volumes, the ambient loops on the
// first-person camera, and for code without a web server (tests) the camp's four chunks loaded
// from the map's own content in-process.
#include <filesystem>
#include <memory>

#include "engine/GameObject.h"
#include "engine/assets/SceneAsset.h"
#include "engine/audio/AudioMixer.h"

namespace hollowfen::scene {

// The mixer of the scene: "Master" with the groups "River" (the river loop) and "Env" (the
// evening and night loops); exposes "ExposedParam_Master", "ExposedParam_River" and
// "ExposedParam_Env". Registered as the resource "TarnAudioMixer".
std::shared_ptr<engine::AudioMixer> MakeAudioMixer();

// Component types the map's chunks may list (the vehicle).
void RegisterChunkComponents(engine::SceneAssetComponentTypes& types);

// Adds "TarnUIController" with the streamer and the navigation-mesh manager.
engine::GameObject* CreateStreamingController();

// The three ambient loops on the first-person camera's object, with its TarnSoundController and
// an audio listener (disabled, like the camera, until the view is switched to it). The loops are
// read from the "sounds_dir" setting's folder (default: "sounds" in the private data directory)
// as hollowfen-make-sounds writes them; a missing file is logged and made in memory instead.
void AddAmbientSound(engine::GameObject& fpsCamera);

// The camp's four chunks (the cells around the origin) from the map content, with a walkable
// mesh over the camp built at once, as the streamed map would give after its first rebuild.
void LoadLocalCampGround();

}  // namespace hollowfen::scene
