/*
 * Sets up the parts of the camp that belong to the world: the audio mixer, the object that carries
 * the map streamer, the ambient sources and, for local use, the ground itself. The mixer and the
 * streaming object are looked up before they are made, so the callers here and in CampUi share one
 * of each. LoadLocalCampGround passes each chunk through the scene file format, gathers its
 * geometry and builds one navigation mesh from all of it.
 */
#include "app/scene/CampWorld.h"

#include "app/scene/AmbientLoops.h"
#include "app/scene/CampScene.h"
#include "app/scene/MapContent.h"
#include "app/scene/SceneNavigation.h"
#include "engine/DeviceServices.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Settings.h"
#include "engine/Terrain.h"
#include "engine/audio/AudioSource.h"
#include "world/JEEP.h"
#include "world/TarnMapStreamingManager.h"
#include "world/TarnNavMeshSurfaceManager.h"
#include "world/TarnSoundController.h"

namespace hollowfen::scene {

std::shared_ptr<engine::AudioMixer> MakeAudioMixer() {
    auto mixer = engine::AudioMixer::Create("TarnAudioMixer");
    // The exposed names are the handles by which volumes are set, so they must match the code that
    // uses them. Master covers the whole mix, River and Env one group each.
    mixer->ExposeVolume("ExposedParam_Master", mixer->master());
    mixer->ExposeVolume("ExposedParam_River", mixer->AddGroup("River"));
    mixer->ExposeVolume("ExposedParam_Env", mixer->AddGroup("Env"));
    // Registering replaces the need to pass the mixer around, but each call makes a new one, so
    // callers try Load first.
    engine::Resources::Register<engine::AudioMixer>("TarnAudioMixer", mixer);
    return mixer;
}

void RegisterChunkComponents(engine::SceneAssetComponentTypes& types) {
    // Has to happen before a chunk is instantiated, so that the component stored in it can be
    // matched to its type.
    TarnSystem::JEEP::RegisterSceneAssetType(types);
}

engine::GameObject* CreateStreamingController() {
    // Finds or creates the object and adds only the components it lacks. BuildCampScene calls this
    // directly and again through CreateUIController, and the second call changes nothing.
    engine::GameObject* controller = engine::GameObject::Find("TarnUIController");
    if (!controller) controller = engine::GameObject::Create("TarnUIController");
    if (!controller->GetComponent<TarnSystem::TarnNavMeshSurfaceManager>())
        controller->AddComponent<TarnSystem::TarnNavMeshSurfaceManager>();
    if (!controller->GetComponent<TarnSystem::TarnMapStreamingManager>())
        controller->AddComponent<TarnSystem::TarnMapStreamingManager>();
    return controller;
}

void AddAmbientSound(engine::GameObject& fpsCamera) {
    auto mixer = engine::Resources::Load<engine::AudioMixer>("TarnAudioMixer");
    if (!mixer) mixer = MakeAudioMixer();
    std::filesystem::path dir = engine::Settings::Current().GetString("sounds_dir");
    if (dir.empty()) dir = engine::DeviceServices::Current().PrivateDataDir() / "sounds";
    auto source = [&](AmbientLoop loop, const char* group) {
        auto* s = fpsCamera.AddComponent<engine::AudioSource>();
        const auto path = dir / AmbientLoopFile(loop);
        // Any standard exception from loading, such as for a missing file, leads to the
        // synthesised clip, so the scene has its sound even when no files were written.
        try {
            s->clip = engine::LoadAudioClip(path.string());
        } catch (const std::exception& e) {
            engine::Log::Warning(std::string("Ambient loop not found, made in memory: ") +
                                 e.what());
            s->clip = MakeAmbientLoop(loop);
        }
        s->loop = true;
        // All three sources start muted, so nothing is heard until one is unmuted.
        s->mute = true;
        s->outputAudioMixerGroup = mixer->Group(group);
        return s;
    };
    auto* controller = fpsCamera.AddComponent<TarnSystem::TarnSoundController>();
    controller->SoundNoon = source(AmbientLoop::River, "River");
    // Evening and night share the Env group, so one volume governs both, while the river has its
    // own.
    controller->SoundEvening = source(AmbientLoop::Evening, "Env");
    controller->SoundNight = source(AmbientLoop::Night, "Env");
    fpsCamera.AddComponent<engine::AudioListener>()->SetEnabled(false);
}

void LoadLocalCampGround() {
    engine::SceneAssetComponentTypes types;
    RegisterChunkComponents(types);
    std::vector<engine::NavMeshBuildSource> sources;
    // Covers x and z of -1 and 0, the four chunks around the origin, with names such as
    // map/chunk_-1_0.
    for (int x = -1; x <= 0; ++x)
        for (int z = -1; z <= 0; ++z) {
            // Through the file format, as the streamer would read it.
            auto data =
                engine::ReadSceneAsset(engine::WriteSceneAsset(MakeChunk(x, z)),
                                       "map/chunk_" + std::to_string(x) + "_" + std::to_string(z));
            // Every chunk is given the same zero offset and identity rotation, so its place in the
            // world comes from its own data.
            engine::GameObject* chunk = engine::InstantiateSceneAsset(
                *data, types, engine::Vector3(0.0f), engine::Quaternion(1, 0, 0, 0));
            // The matrix is taken after instantiation, when the parents' transforms are in effect,
            // so the sources are in world space.
            for (auto* t : chunk->GetComponentsInChildren<engine::Terrain>()) {
                engine::NavMeshBuildSource s;
                s.shape = engine::NavMeshBuildSourceShape::Terrain;
                s.terrain = t->terrainData;
                s.transform = t->transform()->localToWorldMatrix();
                sources.push_back(std::move(s));
            }
            for (auto* f : chunk->GetComponentsInChildren<engine::MeshFilter>()) {
                // Water is left out because its surface would otherwise count as floor above the
                // basin. Filters without a mesh have nothing to add.
                if (f->gameObject()->layer == engine::LayerMask::kWater || !f->sharedMesh) continue;
                engine::NavMeshBuildSource s;
                s.mesh = f->sharedMesh;
                s.transform = f->transform()->localToWorldMatrix();
                sources.push_back(std::move(s));
            }
        }
    // The camp's part of the map: what the tests walk on, built at once.
    using L = CampLayout;
    // The height range of -5 to 10 takes in the basin floor at -2 and the top of the wall at 3.
    const engine::Bounds box = engine::Bounds::FromMinMax({L::kGroundMinX, -5.0f, L::kGroundMinZ},
                                                          {L::kGroundMaxX, 10.0f, L::kGroundMaxZ});
    // Built once, after the loop, so the mesh joins across chunk borders. Chairs, logs and the
    // bonfire are not among the sources, which come only from the chunks.
    engine::GameObject::Create("Navigation")->AddComponent<SceneNavigation>()->Build(sources, box);
}

}  // namespace hollowfen::scene
