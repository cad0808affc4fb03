// The VRM loader and loading an avatar model from the cache with its shading adjustments.
#include <gtest/gtest.h>

#include <filesystem>

#include "avatar_builder.h"
#include "avatar_test_env.h"
#include "engine/EngineContext.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Settings.h"
#include "engine/VrmLoader.h"
#include "session/TarnAvatarsManager.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::GameObject;
using engine::HumanBodyBones;
using engine::LogCapture;
using engine::LogLevel;
using engine::Renderer;
using engine::SkinnedMeshRenderer;
using engine::VrmLoader;
using engine::VrmLoadOptions;
using hollowfen::test::AssembleGlb;
using hollowfen::test::AvatarVersion;
using hollowfen::test::BuildAvatar;
using hollowfen::test::GlbJson;
using hollowfen::test::WriteBytes;
using TarnSystem::TarnAvatarsManager;
using Bytes = std::vector<std::uint8_t>;

// The binary chunk of a GLB.
Bytes BinOf(const Bytes& glb) {
    // A GLB starts with a 12-byte header, then a JSON chunk: length in bytes 12 to 15, low byte
    // first, type in 16 to 19, text from 20. The binary chunk's own 8-byte header follows, so its
    // data begins at 20 + length + 8 = 28 + length; a JSON length of 1000 puts it at 1028. The
    // file must hold both chunks, and any padding at its end is returned too.
    std::uint32_t length = glb[12] | glb[13] << 8 | glb[14] << 16 | glb[15] << 24;
    return Bytes(glb.begin() + 28 + length, glb.end());
}

// The shades the manager's load is expected to give toon materials, the second one for a renderer
// named "face" in any case. Both values are exact in binary, so the tests can compare them with ==
// instead of a tolerance.
const glm::vec4 kGrey(0.5f, 0.5f, 0.5f, 1.0f);
const glm::vec4 kFaceGrey(0.75f, 0.75f, 0.75f, 1.0f);

// Returns the first match of the exact, case-sensitive name, so "Face" and "FACE" are two
// different objects here. Gives null when nothing matches; tests that use the result without
// checking rely on the builder having made that object.
GameObject* FindIn(GameObject* root, const std::string& name) {
    for (auto* t : root->GetComponentsInChildren<engine::Transform>(true))
        if (t->gameObject()->name == name) return t->gameObject();
    return nullptr;
}

// The slot is the submesh's place in the material list. at() turns a missing slot into an
// exception, which fails the test instead of reading past the list.
glm::vec4 ShadeOf(Renderer* renderer, std::size_t slot) {
    return renderer->sharedMaterials().at(slot)->GetColor("_ShadeColor");
}

// gtest makes a new fixture for each test, so env_ is built before the test body and destroyed
// after TearDown. The engine context is therefore reset while the test environment still exists.
class ModelTest : public ::testing::Test {
  protected:
    void TearDown() override { engine::EngineContext::Current().Reset(); }

    hollowfen::test::AvatarTestEnv env_;
};

// One set of expectations runs on both file versions, so whatever differs between the formats has
// to be evened out by the loader: bone names, facing, materials and hierarchy must come out the
// same.
TEST_F(ModelTest, LoadsVrm1And0IntoOneHierarchy) {
    VrmLoadOptions options;
    // Without this the loader answers null for a 0.x file, as
    // LoaderAnswersNothingForFilesItDoesNotTake checks.
    options.acceptVrm0 = true;
    for (AvatarVersion version : {AvatarVersion::Vrm1, AvatarVersion::Vrm0}) {
        SCOPED_TRACE(version == AvatarVersion::Vrm1 ? "1.0" : "0.x");
        Bytes file = BuildAvatar({.version = version, .name = "Named"});
        engine::VrmInstance* instance = VrmLoader::LoadFromBytes(file, options);
        ASSERT_NE(instance, nullptr);
        GameObject* root = instance->gameObject();
        EXPECT_EQ(instance->version, version == AvatarVersion::Vrm1 ? engine::VrmVersion::Vrm1
                                                                    : engine::VrmVersion::Vrm0);
        EXPECT_EQ(instance->metaName, "Named");
        // The instance sits on an object the loader adds above the file's own nodes, so the file's
        // top node "Root" is its only child.
        ASSERT_EQ(root->transform()->childCount(), 1);
        EXPECT_EQ(root->transform()->GetChild(0)->gameObject()->name, "Root");

        // Every bone of the humanoid section, at its node, with the model facing +z and its
        // left at -x.
        ASSERT_NE(instance->humanoid, nullptr);
        const auto& names = hollowfen::test::AvatarBoneNames();
        // Walks the bone enum by number, which needs its values to run from 0 to kHumanBoneCount -
        // 1 without gaps. The builder names each bone node "J_" plus the VRM bone name, so a bone
        // mapped to the wrong node shows up as a wrong name and not only as a null.
        for (std::size_t i = 0; i < engine::kHumanBoneCount; ++i) {
            auto bone = static_cast<HumanBodyBones>(i);
            engine::Transform* t = instance->humanoid->GetBoneTransform(bone);
            ASSERT_NE(t, nullptr) << engine::VrmBoneName(bone);
            EXPECT_EQ(t->gameObject()->name, "J_" + std::string(engine::VrmBoneName(bone)));
        }
        // Keeps the builder's bone list the same length as the engine's; a bone added to just one
        // of them fails here.
        EXPECT_EQ(names.size(), engine::kHumanBoneCount);
        auto at = [&](HumanBodyBones b) {
            return instance->humanoid->GetBoneTransform(b)->position();
        };
        // VRM 0.x and 1.0 models face opposite ways along z in their files. Eyes and toes at
        // positive z and the left hand at negative x for both versions show that each was turned
        // the right way and that left and right were not swapped.
        EXPECT_NEAR(at(HumanBodyBones::Head).y, 1.44f, 1e-4f);
        EXPECT_LT(at(HumanBodyBones::LeftHand).x, -0.5f);
        EXPECT_GT(at(HumanBodyBones::RightHand).x, 0.5f);
        EXPECT_GT(at(HumanBodyBones::LeftEye).z, 0.05f);
        EXPECT_GT(at(HumanBodyBones::LeftToes).z, 0.05f);

        // The body: skinned to the 25 bones with their bind poses, two submeshes.
        GameObject* body = FindIn(root, "Body");
        ASSERT_NE(body, nullptr);
        auto* skinned = body->GetComponent<SkinnedMeshRenderer>();
        ASSERT_NE(skinned, nullptr);
        ASSERT_EQ(skinned->bones.size(), engine::kHumanBoneCount);
        ASSERT_EQ(skinned->sharedMesh->bindposes.size(), engine::kHumanBoneCount);
        for (std::size_t i = 0; i < skinned->bones.size(); ++i) {
            // A bind pose is the inverse of its bone's world matrix at the moment of binding. In a
            // model that was just built no bone has moved, so each product must be the identity. A
            // bind pose paired with the wrong bone, or converted to another handedness than the
            // bones, breaks this. glm indexes the column first, hence [c][r].
            glm::mat4 product =
                skinned->sharedMesh->bindposes[i] * skinned->bones[i]->localToWorldMatrix();
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-4f);
        }
        EXPECT_EQ(skinned->rootBone.get(),
                  instance->humanoid->GetBoneTransform(HumanBodyBones::Hips));
        EXPECT_EQ(skinned->sharedMesh->subMeshCount(), 2);
        // Skinning looks weights up by vertex index, so the two lists must be equally long.
        EXPECT_EQ(skinned->sharedMesh->boneWeights.size(), skinned->sharedMesh->vertices.size());
        // Vertices are where their bones are.
        glm::vec3 first = skinned->sharedMesh->vertices[0];
        EXPECT_NEAR(first.y, 0.9f, 1e-4f);
        ASSERT_EQ(skinned->sharedMaterials().size(), 2u);
        EXPECT_EQ(skinned->sharedMaterials()[0]->shaderName, engine::kMToonShaderName);
        EXPECT_EQ(skinned->sharedMaterials()[1]->shaderName, engine::kStandardShaderName);
        // The shade as written in the file, before the manager touches it. Slot 1 uses the
        // standard shader and has no shade colour at all, which later tests rely on to tell toon
        // materials from others.
        EXPECT_EQ(ShadeOf(skinned, 0), glm::vec4(0.6f, 0.4f, 0.4f, 1.0f));
        EXPECT_FALSE(skinned->sharedMaterials()[1]->HasColor("_ShadeColor"));
        // These two flags and the hidden renderers are the loader's defaults. The manager switches
        // all three on, which LoadedAvatarGetsItsShadeColoursAndOffscreenUpdates checks; if the
        // loader set them already, that test would prove nothing.
        EXPECT_FALSE(skinned->updateWhenOffscreen);
        EXPECT_FALSE(skinned->forceMatrixRecalculationPerRender);
        EXPECT_FALSE(skinned->enabled());  // the loader's default keeps meshes hidden

        GameObject* face = FindIn(root, "Face");
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->transform()->parent(),
                  instance->humanoid->GetBoneTransform(HumanBodyBones::Head));
        auto* faceRenderer = face->GetComponent<engine::MeshRenderer>();
        ASSERT_NE(faceRenderer, nullptr);
        ASSERT_NE(face->GetComponent<engine::MeshFilter>()->sharedMesh, nullptr);
        // One glTF material, one shared material object.
        EXPECT_EQ(faceRenderer->sharedMaterials()[0], skinned->sharedMaterials()[0]);
    }
}

// The loader has two ways to refuse. A well-formed GLB that is not an accepted VRM gives null, as
// here; a damaged one throws VrmLoadError, as in HostileFilesFailWithoutLeavingObjects. The
// manager logs a different line for each, so the two must not be merged.
TEST_F(ModelTest, LoaderAnswersNothingForFilesItDoesNotTake) {
    std::size_t before = engine::Scene::Active().ObjectCount();
    EXPECT_EQ(VrmLoader::LoadFromBytes(BuildAvatar({.version = AvatarVersion::Vrm0}), {}), nullptr);
    Bytes avatar = BuildAvatar();
    // Only the extension entries are removed, while the meshes and the binary chunk stay intact.
    // The null can therefore come only from the missing VRM data, not from broken geometry.
    json plain = GlbJson(avatar);
    plain.erase("extensions");
    plain.erase("extensionsUsed");
    EXPECT_EQ(VrmLoader::LoadFromBytes(AssembleGlb(plain, BinOf(avatar)), {}), nullptr);
    EXPECT_EQ(VrmLoader::LoadFromBytes(AssembleGlb({{"asset", {{"version", "2.0"}}},
                                                    {"nodes", json::array({{{"name", "n"}}})}},
                                                   {}),
                                       {}),
              nullptr);
    // One check covers all three refused files: none may leave an object in the scene, not even
    // one made before the refusal.
    EXPECT_EQ(engine::Scene::Active().ObjectCount(), before);

    VrmLoadOptions shown;
    shown.showMeshes = true;
    engine::VrmInstance* instance = VrmLoader::LoadFromBytes(BuildAvatar(), shown);
    ASSERT_NE(instance, nullptr);
    for (Renderer* r : instance->gameObject()->GetComponentsInChildren<Renderer>(true))
        EXPECT_TRUE(r->enabled());
}

TEST_F(ModelTest, HostileFilesFailWithoutLeavingObjects) {
    Bytes good = BuildAvatar();
    json base = GlbJson(good);
    Bytes bin = BinOf(good);
    // Each call starts from a fresh copy of the base JSON, so changes do not add up from case to
    // case. The binary chunk stays the same, and the changed JSON therefore disagrees with it on
    // purpose.
    auto variant = [&](auto change) {
        json j = base;
        change(j);
        return hollowfen::test::AssembleGlbText(j.dump(), bin);  // the JSON exactly as changed
    };
    struct Case {
        const char* what;
        Bytes file;
    };
    // Each case breaks one thing in a file that otherwise loads. The cut file loses 8 bytes while
    // its headers still announce the full size. Offsets and lengths of 2^30 lie far past the data
    // but fit in 32 bits, while 0xFFFFFFFFFF does not and would be cut down to a smaller number if
    // it were narrowed.
    const Case cases[] = {
        {"not a GLB", Bytes(64, 'x')},
        {"cut short", Bytes(good.begin(), good.end() - 8)},
        {"version 1",
         [&] {
             Bytes b = good;
             // Bytes 4 to 7 hold the GLB version, low byte first, so this turns version 2 into 1.
             b[4] = 1;
             return b;
         }()},
        {"an accessor past its view",
         variant([](json& j) { j["accessors"][0]["count"] = 100000; })},
        {"an accessor offset past its view",
         variant([](json& j) { j["accessors"][0]["byteOffset"] = 1u << 30; })},
        {"a view past its buffer",
         variant([](json& j) { j["bufferViews"][0]["byteLength"] = 1u << 30; })},
        {"a view with a huge offset",
         variant([](json& j) { j["bufferViews"][0]["byteOffset"] = 0xFFFFFFFFFFull; })},
        {"a buffer larger than the binary chunk",
         variant([](json& j) { j["buffers"][0]["byteLength"] = 1u << 30; })},
        {"a buffer outside the file", variant([](json& j) {
             j["buffers"].push_back({{"byteLength", 4}, {"uri", "../../secret.bin"}});
         })},
        {"a triangle naming a vertex the mesh lacks",
         [&] {
             // Three more indices at the end of the binary chunk: 0, 1 and 60000.
             json j = base;
             // Pads to a multiple of 4 before the offset is taken, so the 16-bit indices start on
             // an aligned position and the only thing wrong is the value 60000.
             Bytes more = bin;
             while (more.size() % 4) more.push_back(0);
             std::size_t offset = more.size();
             for (std::uint16_t index : {0, 1, 60000}) {
                 // Written low byte first, as glTF stores numbers: 60000 is 0xEA60 and becomes
                 // 0x60, 0xEA. Three indices of 2 bytes give the view's length of 6.
                 more.push_back(static_cast<std::uint8_t>(index));
                 more.push_back(static_cast<std::uint8_t>(index >> 8));
             }
             j["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", 6}});
             // The view and the accessor are appended, so every index already in the file stays
             // valid, and size() - 1 right after a push is the new entry's index. 5123 is glTF's
             // code for an unsigned 16-bit integer. The accessor itself is well formed; the fault
             // shows only when its values are compared with the vertex count.
             j["accessors"].push_back({{"bufferView", j["bufferViews"].size() - 1},
                                       {"componentType", 5123},
                                       {"type", "SCALAR"},
                                       {"count", 3}});
             j["meshes"][0]["primitives"][0]["indices"] = j["accessors"].size() - 1;
             return AssembleGlb(j, more);
         }()},
        {"an attribute of the wrong type",
         variant([](json& j) { j["accessors"][0]["type"] = "VEC2"; })},
        {"JSON that does not parse", hollowfen::test::AssembleGlbText("{\"asset\":", {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case and before the call. A loader that built nodes first and
        // checked the data afterwards would still throw, but it would leave objects behind.
        std::size_t before = engine::Scene::Active().ObjectCount();
        EXPECT_THROW(VrmLoader::LoadFromBytes(c.file, {}), engine::VrmLoadError);
        EXPECT_EQ(engine::Scene::Active().ObjectCount(), before);
    }

    // A node that is its own child, and one with two parents, are placed once.
    Bytes cyclic = variant([](json& j) {
        // Node 0 becomes its own child, and node 1 is listed under node 2 as well. Unlike the
        // cases above this must load: following the links blindly would never end for the first
        // and would place the second twice. The expected count is one transform for each node plus
        // the loader's own root object.
        j["nodes"][0]["children"].push_back(0);
        j["nodes"][2]["children"].push_back(1);
    });
    engine::VrmInstance* instance = VrmLoader::LoadFromBytes(cyclic, {});
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->gameObject()->GetComponentsInChildren<engine::Transform>(true).size(),
              base["nodes"].size() + 1);
}

// Parsing and building are separate steps here, so one parsed document can be built into two
// models. Meshes are shared between the nodes and models that use them; materials are not, because
// a shade set on one avatar must not recolour another.
TEST_F(ModelTest, SharedVerticesAndMeshesAreDecodedOnce) {
    VrmLoadOptions options;
    // Four primitives that name one position accessor of 30 vertices.
    Bytes file = BuildAvatar({.sharedPrimitives = 4, .sharedPositionBytes = 30 * 12});
    json j = GlbJson(file);
    // A second node with the skinned body, and one drawing it without a skin.
    j["nodes"].push_back({{"name", "Body2"}, {"mesh", 0}, {"skin", 0}});
    j["nodes"].push_back({{"name", "BodyStatue"}, {"mesh", 0}});
    // Both nodes were pushed last, so size() - 2 is Body2 and size() - 1 is BodyStatue. They are
    // linked under node 0 to become part of the model's tree.
    j["nodes"][0]["children"].push_back(j["nodes"].size() - 2);
    j["nodes"][0]["children"].push_back(j["nodes"].size() - 1);
    auto document = VrmLoader::Parse(AssembleGlb(j, BinOf(file)));

    engine::VrmInstance* first = VrmLoader::Build(*document, options);
    engine::VrmInstance* second = VrmLoader::Build(*document, options);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Unskinned meshes hang on a MeshFilter and skinned ones on a SkinnedMeshRenderer, so each
    // kind needs its own lookup. Both expect the named object and its component to exist.
    auto meshOf = [](engine::VrmInstance* instance, const char* name) {
        return FindIn(instance->gameObject(), name)->GetComponent<engine::MeshFilter>()->sharedMesh;
    };
    auto skinnedOf = [](engine::VrmInstance* instance, const char* name) {
        return FindIn(instance->gameObject(), name)
            ->GetComponent<SkinnedMeshRenderer>()
            ->sharedMesh;
    };

    auto shared = meshOf(first, "Shared");
    // The four primitives become four submeshes over one vertex list. Decoding the accessor once
    // for each primitive would give 4 * 30 = 120 vertices, with indices running up to 119.
    EXPECT_EQ(shared->vertices.size(), 30u);
    ASSERT_EQ(shared->subMeshCount(), 4);
    for (const auto& submesh : shared->submeshes) {
        EXPECT_FALSE(submesh.empty());
        for (std::uint32_t index : submesh) EXPECT_LT(index, 30u);
    }

    // One skinned mesh for both bodies, and for both models built from the file.
    auto body = skinnedOf(first, "Body");
    EXPECT_EQ(skinnedOf(first, "Body2"), body);
    EXPECT_EQ(skinnedOf(second, "Body"), body);
    EXPECT_EQ(meshOf(second, "Shared"), shared);
    EXPECT_EQ(body->bindposes.size(), engine::kHumanBoneCount);
    // Without a skin the same glTF mesh needs a version of its own that carries no bind poses,
    // though its vertices equal those of the skinned one.
    auto statue = meshOf(first, "BodyStatue");
    EXPECT_TRUE(statue->bindposes.empty());
    EXPECT_EQ(statue->vertices, body->vertices);

    // Materials stay each model's own.
    EXPECT_NE(FindIn(first->gameObject(), "Body")->GetComponent<Renderer>()->sharedMaterial(),
              FindIn(second->gameObject(), "Body")->GetComponent<Renderer>()->sharedMaterial());
}

TEST_F(ModelTest, FilesOverTheLimitsFailWithoutLeavingObjects) {
    Bytes avatar = BuildAvatar();
    json j = GlbJson(avatar);
    std::size_t vertices = 0;
    std::size_t indices = 0;
    for (const auto& mesh : j["meshes"])
        for (const auto& primitive : mesh["primitives"]) {
            // Counted for each primitive, not for each accessor, so an accessor named twice would
            // count twice. The "exactly at every limit" case holds only while this sum agrees with
            // the loader's own count.
            vertices +=
                j["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()]["count"]
                    .get<std::size_t>();
            indices +=
                j["accessors"][primitive["indices"].get<std::size_t>()]["count"].get<std::size_t>();
        }
    // With no vertices, vertices - 1 below would wrap round to a huge limit, and the "one vertex
    // over" case would test nothing.
    ASSERT_GT(vertices, 0u);
    struct Case {
        const char* what;
        engine::VrmLimits limits;
        bool loads;
    };
    auto limits = [](std::size_t v, std::size_t i, std::size_t n, std::size_t t) {
        engine::VrmLimits l;
        l.maxVertices = v;
        l.maxIndices = i;
        l.maxNodes = n;
        l.maxTextures = t;
        return l;
    };
    const std::size_t nodes = j["nodes"].size();
    // The limits are inclusive: the exact counts load. Each failing case lowers a single limit by
    // one and leaves the others exact, so the error can come only from that limit. The test avatar
    // has one texture, which is why 1 passes and 0 fails.
    const Case cases[] = {
        {"exactly at every limit", limits(vertices, indices, nodes, 1), true},
        {"one vertex over", limits(vertices - 1, indices, nodes, 1), false},
        {"one index over", limits(vertices, indices - 1, nodes, 1), false},
        {"one node over", limits(vertices, indices, nodes - 1, 1), false},
        {"one texture over", limits(vertices, indices, nodes, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VrmLoadOptions options;
        options.limits = c.limits;
        // Taken inside the loop because the avatar loaded by the first case stays in the scene.
        std::size_t before = engine::Scene::Active().ObjectCount();
        if (c.loads) {
            EXPECT_NE(VrmLoader::LoadFromBytes(avatar, options), nullptr);
        } else {
            EXPECT_THROW(VrmLoader::LoadFromBytes(avatar, options), engine::VrmLoadError);
            EXPECT_EQ(engine::Scene::Active().ObjectCount(), before);
        }
    }
    // A skinned mesh drawn with and without its skin is held twice and counts twice.
    j["nodes"].push_back({{"name", "BodyStatue"}, {"mesh", 0}});
    j["nodes"][0]["children"].push_back(j["nodes"].size() - 1);
    VrmLoadOptions options;
    // The vertex limit stays at the count of the unchanged file while the others are raised out of
    // the way. Only the second copy of the body's vertices can then push the model over.
    options.limits = limits(vertices, 1u << 20, 1000, 10);
    EXPECT_THROW(VrmLoader::LoadFromBytes(AssembleGlb(j, BinOf(avatar)), options),
                 engine::VrmLoadError);

    // The limits come from the settings, and the load logs its failure line.
    fs::create_directories(env_.cache());
    WriteBytes(env_.cache() / "Avatar_big.vrm", avatar);
    engine::Settings settings = engine::Settings::Current();
    // Changes a copy of the current settings, so the other values are kept. One less than the
    // avatar needs is enough to make it fail.
    settings.SetValue(engine::VrmLimits::kMaxVerticesSetting, std::to_string(vertices - 1));
    engine::Settings::Set(settings);
    LogCapture log;
    auto task = TarnAvatarsManager::getInstance()->CreatePrefabAsync("Avatar_big");
    EXPECT_EQ(env_.Await(task), nullptr);
    // The manager turns the loader's exception into a null result and exactly one error line. The
    // line opens with the manager's own text, "an error occurred while loading the local VRM",
    // followed by the exception's message; only the start is compared.
    std::vector<std::string> errors = log.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(
        "ローカルVRMの読み込み中にエラーが発生しました: The model has more vertices"))
        << errors[0];
}

TEST_F(ModelTest, LoadedAvatarGetsItsShadeColoursAndOffscreenUpdates) {
    fs::create_directories(env_.cache());
    // The manager finds the file by identifier, here "Avatar_shade" plus ".vrm" in the cache
    // folder. The extra renderers have names close to "face" to probe how the face is recognised.
    WriteBytes(env_.cache() / "Avatar_shade.vrm",
               BuildAvatar({.extraRenderers = {"Face2", "face_mask", "FACE"}}));
    LogCapture log;
    auto task = TarnAvatarsManager::getInstance()->CreatePrefabAsync("Avatar_shade");
    GameObject* root = env_.Await(task);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(
        log.Contains(LogLevel::Info, "LoadPath: " + (env_.cache() / "Avatar_shade.vrm").string()));

    struct Case {
        const char* renderer;
        glm::vec4 shade;
    };
    const Case cases[] = {
        {"Face", kFaceGrey},                     // lower-cased "face"
        {"FACE", kFaceGrey},  {"Face2", kGrey},  // begins with "face" and goes on
        {"face_mask", kGrey}, {"Body", kGrey},
    };
    for (const Case& c : cases) {
        GameObject* object = FindIn(root, c.renderer);
        ASSERT_NE(object, nullptr) << c.renderer;
        Renderer* renderer = object->GetComponent<Renderer>();
        EXPECT_EQ(ShadeOf(renderer, 0), c.shade) << c.renderer;
        // The loader hides meshes by default, so a visible renderer means the manager asked for
        // them or switched them on.
        EXPECT_TRUE(renderer->enabled()) << c.renderer;
    }
    // The non-toon material is left alone, and the renderers no longer share the toon one.
    auto* body = FindIn(root, "Body")->GetComponent<SkinnedMeshRenderer>();
    EXPECT_FALSE(body->sharedMaterials()[1]->HasColor("_ShadeColor"));
    // In the freshly loaded model one glTF material is one shared object. Giving the face and the
    // rest different shades needs separate materials, otherwise the colour written last would show
    // on both.
    EXPECT_NE(FindIn(root, "Face")->GetComponent<Renderer>()->sharedMaterials()[0],
              FindIn(root, "Face2")->GetComponent<Renderer>()->sharedMaterials()[0]);
    EXPECT_TRUE(body->updateWhenOffscreen);
    EXPECT_TRUE(body->forceMatrixRecalculationPerRender);
}

TEST_F(ModelTest, AdjustmentsReachInactiveObjectsAndOnlyToonMaterials) {
    engine::VrmInstance* instance = VrmLoader::LoadFromBytes(BuildAvatar(), {});
    ASSERT_NE(instance, nullptr);
    GameObject* root = instance->gameObject();
    GameObject* face = FindIn(root, "Face");
    GameObject* body = FindIn(root, "Body");
    auto* skinned = body->GetComponent<SkinnedMeshRenderer>();
    // Keeps hold of the material as loaded, so it can still be inspected after the renderer has
    // been given a copy of its own.
    std::shared_ptr<engine::Material> loaded = skinned->sharedMaterials()[0];
    // Gives the standard material a shade colour as well. An adjustment that only asked whether
    // the property exists would overwrite it, so this shows that the shader decides.
    skinned->sharedMaterials()[1]->SetColor("_ShadeColor", glm::vec4(0.1f));
    face->SetActive(false);
    body->SetActive(false);

    TarnAvatarsManager* manager = TarnAvatarsManager::getInstance();
    // The first colour is for ordinary renderers and the second for the face. Both objects are
    // inactive by now, so a search limited to active objects would change nothing and the checks
    // below would fail.
    manager->AdjustMToonShadeColor(root, glm::vec4(0.2f, 0.2f, 0.2f, 1),
                                   glm::vec4(0.9f, 0.9f, 0.9f, 1));
    manager->EnableSkinnedMeshUpdateWhenOffscreen(root);
    EXPECT_EQ(ShadeOf(face->GetComponent<Renderer>(), 0), glm::vec4(0.9f, 0.9f, 0.9f, 1));
    EXPECT_EQ(ShadeOf(skinned, 0), glm::vec4(0.2f, 0.2f, 0.2f, 1));
    EXPECT_EQ(ShadeOf(skinned, 1), glm::vec4(0.1f));  // another shader keeps its colour
    EXPECT_EQ(loaded->GetColor("_ShadeColor"), glm::vec4(0.6f, 0.4f, 0.4f, 1.0f));  // shared one
    EXPECT_TRUE(skinned->updateWhenOffscreen);
    EXPECT_TRUE(skinned->forceMatrixRecalculationPerRender);
    // Null is accepted and ignored. There is no result to check; the test passes as long as the
    // call returns.
    manager->EnableSkinnedMeshUpdateWhenOffscreen(nullptr);  // nothing
}

TEST_F(ModelTest, OwnAvatarsOpenInMemoryAndFailuresAreLogged) {
    fs::create_directories(env_.cache());
    // An identifier starting with "MyAvatar_" is read from a sealed .dat file, one starting with
    // "Avatar_" from a plain .vrm. The container must be sealed with the environment's key or the
    // manager could not open it.
    Bytes own = hollowfen::test::SealContainer(BuildAvatar({.name = "自分"}), env_.key());
    WriteBytes(env_.cache() / "MyAvatar_me.dat", own);
    Bytes tampered = own;
    // Flipping one bit is enough for the authentication check to fail, so the load ends at
    // decryption and the loader gets no data.
    tampered[40] ^= 1;
    WriteBytes(env_.cache() / "MyAvatar_tampered.dat", tampered);
    // This one must load although the loader's default options refuse 0.x, so the manager has to
    // set acceptVrm0 itself.
    WriteBytes(env_.cache() / "Avatar_zero.vrm", BuildAvatar({.version = AvatarVersion::Vrm0}));
    WriteBytes(env_.cache() / "Avatar_broken.vrm", Bytes(100, 7));
    Bytes avatar = BuildAvatar();
    json plain = GlbJson(avatar);
    plain.erase("extensions");
    WriteBytes(env_.cache() / "Avatar_plain.vrm", AssembleGlb(plain, BinOf(avatar)));

    const std::string failure = "ローカルVRMの読み込み中にエラーが発生しました: ";
    struct Case {
        const char* identifier;
        bool loads;
        std::string error;  // empty: none logged
    };
    // The failure prefix appears where something was thrown, either by decryption or by the
    // loader. Avatar_plain is a valid GLB without VRM data, for which the loader answers null, so
    // it gets the other message without the prefix.
    const Case cases[] = {
        {"MyAvatar_me", true, ""},
        {"Avatar_zero", true, ""},
        {"MyAvatar_tampered", false, failure + "復号または認証タグの検証に失敗しました。"},
        {"Avatar_broken", false, failure + "The file is not a GLB file"},
        {"Avatar_plain", false, "VRMのロードに失敗しました（インスタンスがヌルです）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // A new capture for each case, so the count of errors belongs to this load alone.
        LogCapture log;
        auto task = TarnAvatarsManager::getInstance()->CreatePrefabAsync(c.identifier);
        GameObject* root = env_.Await(task);
        EXPECT_EQ(root != nullptr, c.loads);
        std::vector<std::string> errors = log.Messages(LogLevel::Error);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.error);
        }
    }
    // The container stays encrypted on disk.
    EXPECT_EQ(hollowfen::test::ReadBytes(env_.cache() / "MyAvatar_me.dat"), own);

    // Names that are not plain file names touch nothing and log nothing.
    for (const char* bad : {"", ".", "..", "../Avatar_zero", "a/b", "a\\b"}) {
        LogCapture log;
        auto task = TarnAvatarsManager::getInstance()->CreatePrefabAsync(bad);
        // The task is already complete without Await: such names are refused before any file work
        // starts. The empty log covers all levels, so not even the "LoadPath: " line may appear.
        // Both slash directions are tried, since a backslash also separates folders on Windows.
        ASSERT_TRUE(task.IsCompleted()) << bad;
        EXPECT_EQ(task.GetResult(), nullptr);
        EXPECT_TRUE(log.Entries().empty()) << bad;
    }
}

}  // namespace
