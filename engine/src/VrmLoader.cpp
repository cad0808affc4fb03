#include "engine/VrmLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

// tinygltf reads the file's structure. It is built here, in this one file, without its image
// decoder (images stay undecoded: nothing is drawn) and without file access (a GLB holds its own
// buffers; a hostile file must not make the loader read other local files).
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include "engine/Rendering.h"
#include "engine/Scene.h"

namespace engine {

struct VrmDocument {
    tinygltf::Model model;
    nlohmann::json json;  // the JSON chunk, for the VRM extensions
    VrmVersion version = VrmVersion::Vrm1;
    bool isVrm = false;
};

namespace {

using json = nlohmann::json;

constexpr std::uint32_t kGlbMagic = 0x46546C67;   // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool KeepImageUndecoded(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                        const unsigned char*, int, void*) {
    return true;
}

// The file's mirror axis: x for VRM 1.0, z for VRM 0.x.
struct Axes {
    int mirror = 0;

    glm::vec3 Point(double x, double y, double z) const {
        glm::vec3 p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        p[mirror] = -p[mirror];
        return p;
    }
    glm::vec3 Point(const glm::vec3& v) const { return Point(v.x, v.y, v.z); }
    // A rotation seen in the mirror keeps its component along the mirror axis and turns the
    // other two around.
    Quaternion Rotation(double x, double y, double z, double w) const {
        float c[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        for (int i = 0; i < 3; ++i)
            if (i != mirror) c[i] = -c[i];
        return Quaternion(static_cast<float>(w), c[0], c[1], c[2]);
    }
    glm::mat4 Matrix(const glm::mat4& m) const {
        glm::mat4 s(1.0f);
        s[mirror][mirror] = -1.0f;
        return s * m * s;
    }
};

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Values of one accessor, each element as up to 16 floats (integers as their value, normalized
// integers brought into 0..1 or -1..1).
class AccessorReader {
  public:
    explicit AccessorReader(const tinygltf::Model& model) : model_(model) {}

    std::vector<float> Read(int index, int expectedType, std::size_t* countOut,
                            int* componentsOut) const {
        if (index < 0 || static_cast<std::size_t>(index) >= model_.accessors.size())
            throw VrmLoadError("An accessor index is out of range");
        const tinygltf::Accessor& a = model_.accessors[static_cast<std::size_t>(index)];
        if (a.type != expectedType) throw VrmLoadError("An accessor has an unexpected type");
        int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
        int componentSize =
            tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
        if (components <= 0 || componentSize <= 0 || componentSize > 4)
            throw VrmLoadError("An accessor has an unsupported component type");
        if (a.sparse.isSparse) throw VrmLoadError("Sparse accessors are not supported");
        if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= model_.bufferViews.size())
            throw VrmLoadError("An accessor has no usable buffer view");
        const tinygltf::BufferView& view =
            model_.bufferViews[static_cast<std::size_t>(a.bufferView)];
        if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model_.buffers.size())
            throw VrmLoadError("A buffer view names a missing buffer");
        const tinygltf::Buffer& buffer = model_.buffers[static_cast<std::size_t>(view.buffer)];
        if (view.byteOffset > buffer.data.size() ||
            view.byteLength > buffer.data.size() - view.byteOffset)
            throw VrmLoadError("A buffer view reaches past its buffer");
        int strideValue = a.ByteStride(view);
        if (strideValue <= 0) throw VrmLoadError("An accessor has an unusable stride");
        std::size_t stride = static_cast<std::size_t>(strideValue);
        std::size_t element =
            static_cast<std::size_t>(components) * static_cast<std::size_t>(componentSize);
        std::size_t count = a.count;
        if (count > 0) {
            // Every element must lie within the view; computed so that nothing can overflow.
            if (a.byteOffset > view.byteLength || element > view.byteLength - a.byteOffset ||
                (count - 1) > (view.byteLength - a.byteOffset - element) / stride)
                throw VrmLoadError("An accessor reaches past its buffer view");
        }
        const std::uint8_t* base = buffer.data.data() + view.byteOffset + a.byteOffset;
        std::vector<float> out(count * static_cast<std::size_t>(components));
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* at = base + i * stride;
            for (int c = 0; c < components; ++c)
                out[i * static_cast<std::size_t>(components) + static_cast<std::size_t>(c)] =
                    Component(at + static_cast<std::size_t>(c * componentSize), a.componentType,
                              a.normalized);
        }
        if (countOut) *countOut = count;
        if (componentsOut) *componentsOut = components;
        return out;
    }

  private:
    static float Component(const std::uint8_t* at, int type, bool normalized) {
        switch (type) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: {
                float f;
                std::memcpy(&f, at, 4);
                return f;
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
                return normalized ? *at / 255.0f : static_cast<float>(*at);
            case TINYGLTF_COMPONENT_TYPE_BYTE: {
                auto v = static_cast<std::int8_t>(*at);
                return normalized ? std::max(v / 127.0f, -1.0f) : static_cast<float>(v);
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
                std::uint16_t v;
                std::memcpy(&v, at, 2);
                return normalized ? v / 65535.0f : static_cast<float>(v);
            }
            case TINYGLTF_COMPONENT_TYPE_SHORT: {
                std::int16_t v;
                std::memcpy(&v, at, 2);
                return normalized ? std::max(v / 32767.0f, -1.0f) : static_cast<float>(v);
            }
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
                std::uint32_t v;
                std::memcpy(&v, at, 4);
                return static_cast<float>(v);
            }
            default:
                throw VrmLoadError("An accessor has an unsupported component type");
        }
    }

    const tinygltf::Model& model_;
};

// Index lists are read as exact integers, not through floats.
std::vector<std::uint32_t> ReadIndices(const tinygltf::Model& model, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
        throw VrmLoadError("An index accessor is out of range");
    const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
    if (a.type != TINYGLTF_TYPE_SCALAR) throw VrmLoadError("Indices must be scalars");
    int size = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    if (a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        throw VrmLoadError("Indices must be unsigned integers");
    // Reuse the bounds checks of the float reader on a same-sized float view of the data, then
    // read the exact values.
    if (a.sparse.isSparse || a.bufferView < 0 ||
        static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size())
        throw VrmLoadError("Indices have no usable buffer view");
    const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size())
        throw VrmLoadError("A buffer view names a missing buffer");
    const tinygltf::Buffer& buffer = model.buffers[static_cast<std::size_t>(view.buffer)];
    if (view.byteOffset > buffer.data.size() ||
        view.byteLength > buffer.data.size() - view.byteOffset)
        throw VrmLoadError("A buffer view reaches past its buffer");
    int strideValue = a.ByteStride(view);
    if (strideValue <= 0) throw VrmLoadError("Indices have an unusable stride");
    std::size_t stride = static_cast<std::size_t>(strideValue);
    std::size_t element = static_cast<std::size_t>(size);
    std::size_t count = a.count;
    if (count > 0 && (a.byteOffset > view.byteLength || element > view.byteLength - a.byteOffset ||
                      (count - 1) > (view.byteLength - a.byteOffset - element) / stride))
        throw VrmLoadError("Indices reach past their buffer view");
    const std::uint8_t* base = buffer.data.data() + view.byteOffset + a.byteOffset;
    std::vector<std::uint32_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* at = base + i * stride;
        if (size == 1) {
            out[i] = *at;
        } else if (size == 2) {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], at, 4);
        }
    }
    return out;
}

const json* Member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool ReadColor(const json* value, glm::vec4& color) {
    if (!value || !value->is_array() || value->size() < 3 || value->size() > 4) return false;
    for (std::size_t i = 0; i < value->size(); ++i)
        if (!(*value)[i].is_number()) return false;
    color = glm::vec4((*value)[0].get<float>(), (*value)[1].get<float>(), (*value)[2].get<float>(),
                      value->size() == 4 ? (*value)[3].get<float>() : 1.0f);
    return true;
}

std::shared_ptr<Material> MakeMaterial(const VrmDocument& doc, std::size_t index) {
    const tinygltf::Material& m = doc.model.materials[index];
    const json* jsonMaterial = nullptr;
    if (const json* materials = Member(doc.json, "materials");
        materials && materials->is_array() && index < materials->size())
        jsonMaterial = &(*materials)[index];
    const json* extensions = jsonMaterial ? Member(*jsonMaterial, "extensions") : nullptr;

    bool toon = false;
    bool unlit = false;
    const json* vrm0Properties = nullptr;
    if (doc.version == VrmVersion::Vrm1) {
        toon = extensions && Member(*extensions, "VRMC_materials_mtoon");
    } else if (const json* top = Member(doc.json, "extensions"); top && Member(*top, "VRM")) {
        // 0.x keeps its shading in a list parallel to the glTF materials.
        const json* vrm = Member(*top, "VRM");
        if (const json* list = Member(*vrm, "materialProperties");
            list && list->is_array() && index < list->size()) {
            vrm0Properties = &(*list)[index];
            const json* shader = Member(*vrm0Properties, "shader");
            toon = shader && shader->is_string() && shader->get<std::string>() == "VRM/MToon";
        }
    }
    if (!toon) unlit = extensions && Member(*extensions, "KHR_materials_unlit");

    auto material = std::make_shared<Material>(toon    ? kMToonShaderName
                                               : unlit ? kUnlitShaderName
                                                       : kStandardShaderName);
    material->name = m.name;
    const auto& base = m.pbrMetallicRoughness.baseColorFactor;
    glm::vec4 color(1.0f);
    if (base.size() == 4)
        color = glm::vec4(static_cast<float>(base[0]), static_cast<float>(base[1]),
                          static_cast<float>(base[2]), static_cast<float>(base[3]));
    material->SetColor("_Color", color);
    if (!toon && !unlit) {
        material->SetFloat("_Metallic", static_cast<float>(m.pbrMetallicRoughness.metallicFactor));
        material->SetFloat("_Glossiness",
                           1.0f - static_cast<float>(m.pbrMetallicRoughness.roughnessFactor));
    }
    if (m.alphaMode == "MASK") {
        material->EnableKeyword("_ALPHATEST_ON");
        material->SetFloat("_Cutoff", static_cast<float>(m.alphaCutoff));
    } else if (m.alphaMode == "BLEND") {
        material->EnableKeyword("_ALPHABLEND_ON");
    }
    if (m.normalTexture.index >= 0) material->EnableKeyword("_NORMALMAP");

    if (toon) {
        glm::vec4 shade(0.0f, 0.0f, 0.0f, 1.0f);
        if (doc.version == VrmVersion::Vrm1) {
            const json* mtoon = Member(*extensions, "VRMC_materials_mtoon");
            ReadColor(Member(*mtoon, "shadeColorFactor"), shade);
        } else if (vrm0Properties) {
            const json* vectors = Member(*vrm0Properties, "vectorProperties");
            if (vectors) {
                if (ReadColor(Member(*vectors, "_Color"), color))
                    material->SetColor("_Color", color);
                ReadColor(Member(*vectors, "_ShadeColor"), shade);
            }
            if (const json* keywords = Member(*vrm0Properties, "keywordMap");
                keywords && keywords->is_object())
                for (const auto& [key, on] : keywords->items())
                    if (on.is_boolean() && on.get<bool>()) material->EnableKeyword(key);
        }
        shade.a = 1.0f;
        material->SetColor("_ShadeColor", shade);
    }
    return material;
}

class Builder {
  public:
    Builder(const VrmDocument& doc, const VrmLoadOptions& options)
        : doc_(doc), model_(doc.model), options_(options), reader_(doc.model) {
        axes_.mirror = doc.version == VrmVersion::Vrm1 ? 0 : 2;
    }

    VrmInstance* Run() {
        // Everything that can fail with the file is read before the first object is made, so
        // that a bad file leaves nothing behind in the scene.
        std::vector<std::shared_ptr<Material>> materials;
        for (std::size_t i = 0; i < model_.materials.size(); ++i)
            materials.push_back(MakeMaterial(doc_, i));
        std::vector<std::shared_ptr<Mesh>> meshes;
        std::vector<std::vector<int>> meshMaterials;
        for (std::size_t i = 0; i < model_.meshes.size(); ++i) {
            std::vector<int> slots;
            meshes.push_back(ReadMesh(model_.meshes[i], slots));
            meshMaterials.push_back(std::move(slots));
        }
        std::vector<std::vector<glm::mat4>> bindposes;
        for (const auto& skin : model_.skins) bindposes.push_back(ReadBindposes(skin));
        std::vector<int> roots = RootNodes();
        std::vector<int> parents = ParentsOf(roots);

        VrmInstance* instance = nullptr;
        Scene::Active().Build([&] {
            GameObject* root = GameObject::Create("VRM");
            std::vector<GameObject*> objects(model_.nodes.size(), nullptr);
            // Parents come before children in `order`, so each parent exists when needed.
            for (int index : order_) {
                const tinygltf::Node& node = model_.nodes[static_cast<std::size_t>(index)];
                int parent = parents[static_cast<std::size_t>(index)];
                Transform* parentTransform =
                    parent < 0 ? root->transform()
                               : objects[static_cast<std::size_t>(parent)]->transform();
                std::string name = node.name.empty() ? "node_" + std::to_string(index) : node.name;
                GameObject* object = GameObject::Create(name, parentTransform);
                SetLocalPose(*object->transform(), node);
                objects[static_cast<std::size_t>(index)] = object;
            }
            for (int index : order_) {
                const tinygltf::Node& node = model_.nodes[static_cast<std::size_t>(index)];
                if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= meshes.size()) continue;
                std::size_t meshIndex = static_cast<std::size_t>(node.mesh);
                std::vector<std::shared_ptr<Material>> slots;
                for (int m : meshMaterials[meshIndex])
                    slots.push_back(m >= 0 && static_cast<std::size_t>(m) < materials.size()
                                        ? materials[static_cast<std::size_t>(m)]
                                        : DefaultMaterial());
                GameObject* object = objects[static_cast<std::size_t>(index)];
                Renderer* renderer = nullptr;
                if (node.skin >= 0 && static_cast<std::size_t>(node.skin) < model_.skins.size()) {
                    const tinygltf::Skin& skin = model_.skins[static_cast<std::size_t>(node.skin)];
                    auto* skinned = object->AddComponent<SkinnedMeshRenderer>();
                    auto mesh = std::make_shared<Mesh>(*meshes[meshIndex]);
                    mesh->bindposes = bindposes[static_cast<std::size_t>(node.skin)];
                    skinned->sharedMesh = std::move(mesh);
                    for (int joint : skin.joints)
                        skinned->bones.push_back(JointTransform(objects, joint));
                    skinned->rootBone = skin.skeleton >= 0 ? JointTransform(objects, skin.skeleton)
                                                           : Ref<Transform>();
                    renderer = skinned;
                } else {
                    object->AddComponent<MeshFilter>()->sharedMesh = meshes[meshIndex];
                    renderer = object->AddComponent<MeshRenderer>();
                }
                renderer->SetSharedMaterials(std::move(slots));
                renderer->SetEnabled(options_.showMeshes);
            }
            auto* humanoid = root->AddComponent<HumanoidBoneMap>();
            FillHumanoid(*humanoid, objects);
            instance = root->AddComponent<VrmInstance>();
            instance->version = doc_.version;
            instance->metaName = MetaName();
            instance->humanoid = humanoid;
        });
        return instance;
    }

  private:
    std::shared_ptr<Material> DefaultMaterial() {
        if (!default_) {
            default_ = std::make_shared<Material>(kStandardShaderName);
            default_->name = "Default";
            default_->SetColor("_Color", glm::vec4(1.0f));
        }
        return default_;
    }

    static Transform* JointTransform(const std::vector<GameObject*>& objects, int joint) {
        if (joint < 0 || static_cast<std::size_t>(joint) >= objects.size() ||
            !objects[static_cast<std::size_t>(joint)])
            return nullptr;
        return objects[static_cast<std::size_t>(joint)]->transform();
    }

    std::vector<int> RootNodes() const {
        std::vector<int> roots;
        int sceneIndex = model_.defaultScene >= 0 ? model_.defaultScene : 0;
        if (static_cast<std::size_t>(sceneIndex) < model_.scenes.size()) {
            roots = model_.scenes[static_cast<std::size_t>(sceneIndex)].nodes;
        } else {
            // No scene: every node that no other node names as a child.
            std::vector<bool> isChild(model_.nodes.size(), false);
            for (const auto& node : model_.nodes)
                for (int child : node.children)
                    if (child >= 0 && static_cast<std::size_t>(child) < isChild.size())
                        isChild[static_cast<std::size_t>(child)] = true;
            for (std::size_t i = 0; i < isChild.size(); ++i)
                if (!isChild[i]) roots.push_back(static_cast<int>(i));
        }
        return roots;
    }

    // Walks the node tree once (no recursion, so a deep file cannot exhaust the stack); a node
    // reached a second time (a cycle or a node with two parents) is not placed again.
    std::vector<int> ParentsOf(const std::vector<int>& roots) {
        std::vector<int> parents(model_.nodes.size(), -1);
        std::vector<bool> placed(model_.nodes.size(), false);
        std::vector<std::pair<int, int>> stack;  // node, parent
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, -1);
        while (!stack.empty()) {
            auto [node, parent] = stack.back();
            stack.pop_back();
            if (node < 0 || static_cast<std::size_t>(node) >= model_.nodes.size() ||
                placed[static_cast<std::size_t>(node)])
                continue;
            placed[static_cast<std::size_t>(node)] = true;
            parents[static_cast<std::size_t>(node)] = parent;
            order_.push_back(node);
            const auto& children = model_.nodes[static_cast<std::size_t>(node)].children;
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, node);
        }
        return parents;
    }

    void SetLocalPose(Transform& t, const tinygltf::Node& node) const {
        if (node.matrix.size() == 16) {
            glm::mat4 m(1.0f);
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    m[c][r] = static_cast<float>(node.matrix[static_cast<std::size_t>(c * 4 + r)]);
            m = axes_.Matrix(m);
            glm::vec3 translation(m[3]);
            glm::vec3 scale(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                            glm::length(glm::vec3(m[2])));
            if (!Finite(translation) || !Finite(scale)) return;
            glm::mat3 rotation(1.0f);
            for (int c = 0; c < 3; ++c)
                if (scale[c] > 0.0f) rotation[c] = glm::vec3(m[c]) / scale[c];
            t.localPosition = translation;
            t.localRotation = glm::normalize(glm::quat_cast(rotation));
            t.localScale = scale;
            return;
        }
        if (node.translation.size() == 3) {
            glm::vec3 p =
                axes_.Point(node.translation[0], node.translation[1], node.translation[2]);
            if (Finite(p)) t.localPosition = p;
        }
        if (node.rotation.size() == 4) {
            Quaternion q = axes_.Rotation(node.rotation[0], node.rotation[1], node.rotation[2],
                                          node.rotation[3]);
            float length = glm::length(q);
            if (std::isfinite(length) && length > 0.0f) t.localRotation = q / length;
        }
        if (node.scale.size() == 3) {
            glm::vec3 s(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                        static_cast<float>(node.scale[2]));
            if (Finite(s)) t.localScale = s;
        }
    }

    std::shared_ptr<Mesh> ReadMesh(const tinygltf::Mesh& source, std::vector<int>& materialSlots) {
        auto mesh = std::make_shared<Mesh>();
        mesh->name = source.name;
        for (const auto& primitive : source.primitives) {
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1) continue;
            auto position = primitive.attributes.find("POSITION");
            if (position == primitive.attributes.end()) continue;
            std::size_t count = 0;
            std::vector<float> positions =
                reader_.Read(position->second, TINYGLTF_TYPE_VEC3, &count, nullptr);
            if (count > std::numeric_limits<std::uint32_t>::max() - mesh->vertices.size())
                throw VrmLoadError("A mesh has too many vertices");
            auto optional = [&](const char* name, int type) -> std::vector<float> {
                auto it = primitive.attributes.find(name);
                if (it == primitive.attributes.end()) return {};
                std::size_t n = 0;
                std::vector<float> values = reader_.Read(it->second, type, &n, nullptr);
                if (n != count)
                    throw VrmLoadError(std::string("The ") + name +
                                       " attribute does not match the positions");
                return values;
            };
            std::vector<float> normals = optional("NORMAL", TINYGLTF_TYPE_VEC3);
            std::vector<float> uvs = optional("TEXCOORD_0", TINYGLTF_TYPE_VEC2);
            std::vector<float> joints = optional("JOINTS_0", TINYGLTF_TYPE_VEC4);
            std::vector<float> weights = optional("WEIGHTS_0", TINYGLTF_TYPE_VEC4);

            auto first = static_cast<std::uint32_t>(mesh->vertices.size());
            bool skinned = !joints.empty() && !weights.empty();
            // Each attribute list is empty or as long as the vertex list, also when the
            // primitives of a mesh differ in what they carry.
            auto align = [&](auto& list, bool has, auto zero) {
                if (has) {
                    if (list.size() < first) list.resize(first, zero);
                } else if (!list.empty()) {
                    list.resize(first + count, zero);
                }
            };
            align(mesh->normals, !normals.empty(), glm::vec3(0.0f));
            align(mesh->uv, !uvs.empty(), glm::vec2(0.0f));
            align(mesh->boneIndices, skinned, glm::uvec4(0));
            align(mesh->boneWeights, skinned, glm::vec4(0.0f));

            for (std::size_t i = 0; i < count; ++i) {
                mesh->vertices.push_back(
                    axes_.Point(positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]));
                if (!normals.empty())
                    mesh->normals.push_back(
                        axes_.Point(normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]));
                if (!uvs.empty()) mesh->uv.emplace_back(uvs[i * 2], uvs[i * 2 + 1]);
                if (skinned) {
                    glm::uvec4 j;
                    for (int c = 0; c < 4; ++c) {
                        float v = joints[i * 4 + static_cast<std::size_t>(c)];
                        j[c] = v >= 0.0f && v < 65536.0f ? static_cast<unsigned>(v) : 0u;
                    }
                    mesh->boneIndices.push_back(j);
                    mesh->boneWeights.emplace_back(weights[i * 4], weights[i * 4 + 1],
                                                   weights[i * 4 + 2], weights[i * 4 + 3]);
                }
            }

            std::vector<std::uint32_t> indices;
            if (primitive.indices >= 0) {
                indices = ReadIndices(model_, primitive.indices);
            } else {
                indices.resize(count);
                for (std::size_t i = 0; i < count; ++i) indices[i] = static_cast<std::uint32_t>(i);
            }
            indices.resize(indices.size() - indices.size() % 3);
            for (std::size_t i = 0; i < indices.size(); i += 3) {
                for (std::size_t k = 0; k < 3; ++k) {
                    if (indices[i + k] >= count)
                        throw VrmLoadError("A triangle names a vertex the primitive lacks");
                    indices[i + k] += first;
                }
                // The mirror turns the winding; swapping two corners turns it back.
                std::swap(indices[i + 1], indices[i + 2]);
            }
            mesh->submeshes.push_back(std::move(indices));
            materialSlots.push_back(primitive.material);
        }
        return mesh;
    }

    std::vector<glm::mat4> ReadBindposes(const tinygltf::Skin& skin) {
        std::vector<glm::mat4> out(skin.joints.size(), glm::mat4(1.0f));
        if (skin.inverseBindMatrices < 0) return out;
        std::size_t count = 0;
        std::vector<float> values =
            reader_.Read(skin.inverseBindMatrices, TINYGLTF_TYPE_MAT4, &count, nullptr);
        if (count < skin.joints.size())
            throw VrmLoadError("A skin has fewer bind matrices than joints");
        for (std::size_t j = 0; j < skin.joints.size(); ++j) {
            glm::mat4 m;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    m[c][r] = values[j * 16 + static_cast<std::size_t>(c * 4 + r)];
            out[j] = axes_.Matrix(m);
        }
        return out;
    }

    const json* VrmExtension() const {
        const json* extensions = Member(doc_.json, "extensions");
        if (!extensions) return nullptr;
        return Member(*extensions, doc_.version == VrmVersion::Vrm1 ? "VRMC_vrm" : "VRM");
    }

    std::string MetaName() const {
        const json* vrm = VrmExtension();
        const json* meta = vrm ? Member(*vrm, "meta") : nullptr;
        const json* name =
            meta ? Member(*meta, doc_.version == VrmVersion::Vrm1 ? "name" : "title") : nullptr;
        return name && name->is_string() ? name->get<std::string>() : "";
    }

    void FillHumanoid(HumanoidBoneMap& map, const std::vector<GameObject*>& objects) const {
        const json* vrm = VrmExtension();
        const json* humanoid = vrm ? Member(*vrm, "humanoid") : nullptr;
        const json* bones = humanoid ? Member(*humanoid, "humanBones") : nullptr;
        if (!bones) return;
        auto assign = [&](const std::string& boneName, const json* node) {
            auto bone = BoneFromVrmName(boneName);
            if (!bone || !node || !node->is_number_integer()) return;
            auto index = node->get<long long>();
            if (index < 0 || static_cast<unsigned long long>(index) >= objects.size()) return;
            if (GameObject* object = objects[static_cast<std::size_t>(index)])
                map.SetBone(*bone, object->transform());
        };
        if (doc_.version == VrmVersion::Vrm1 && bones->is_object()) {
            for (const auto& [name, entry] : bones->items()) assign(name, Member(entry, "node"));
        } else if (doc_.version == VrmVersion::Vrm0 && bones->is_array()) {
            for (const auto& entry : *bones) {
                const json* name = Member(entry, "bone");
                if (name && name->is_string())
                    assign(name->get<std::string>(), Member(entry, "node"));
            }
        }
    }

    const VrmDocument& doc_;
    const tinygltf::Model& model_;
    const VrmLoadOptions& options_;
    AccessorReader reader_;
    Axes axes_;
    std::vector<int> order_;
    std::shared_ptr<Material> default_;
};

// Buffer views that images and accessors use must lie inside their buffers before tinygltf
// takes pointers into them.
void CheckBufferViews(const json& root, std::size_t binLength) {
    std::vector<std::uint64_t> bufferLengths;
    if (const json* buffers = Member(root, "buffers"); buffers && buffers->is_array()) {
        for (std::size_t i = 0; i < buffers->size(); ++i) {
            const json& b = (*buffers)[i];
            const json* length = Member(b, "byteLength");
            if (!length || !length->is_number_unsigned())
                throw VrmLoadError("A buffer has no usable byteLength");
            const json* uri = Member(b, "uri");
            if (uri && (!uri->is_string() || !uri->get<std::string>().starts_with("data:")))
                throw VrmLoadError("Buffers outside the file are not loaded");
            if (!uri && (i != 0 || length->get<std::uint64_t>() > binLength))
                throw VrmLoadError("A buffer is larger than the file's binary chunk");
            bufferLengths.push_back(length->get<std::uint64_t>());
        }
    }
    if (const json* views = Member(root, "bufferViews"); views && views->is_array()) {
        for (const json& v : *views) {
            const json* buffer = Member(v, "buffer");
            const json* offset = Member(v, "byteOffset");
            const json* length = Member(v, "byteLength");
            if (!buffer || !buffer->is_number_unsigned() ||
                buffer->get<std::uint64_t>() >= bufferLengths.size())
                throw VrmLoadError("A buffer view names a missing buffer");
            std::uint64_t o =
                offset ? (offset->is_number_unsigned() ? offset->get<std::uint64_t>() : ~0ull) : 0;
            std::uint64_t l =
                length && length->is_number_unsigned() ? length->get<std::uint64_t>() : ~0ull;
            std::uint64_t size = bufferLengths[buffer->get<std::size_t>()];
            if (o > size || l > size - o)
                throw VrmLoadError("A buffer view reaches past its buffer");
        }
    }
}

}  // namespace

bool VrmLoader::CheckGlbLayout(std::span<const std::uint8_t> bytes, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (bytes.size() < 20) return fail("The file is shorter than a GLB header");
    if (ReadU32(bytes, 0) != kGlbMagic) return fail("The file is not a GLB file");
    if (ReadU32(bytes, 4) != 2) return fail("The GLB version is not 2");
    std::uint64_t total = ReadU32(bytes, 8);
    if (total != bytes.size()) return fail("The GLB length does not match the file's size");
    std::uint64_t at = 12;
    bool first = true;
    while (at < total) {
        if (total - at < 8) return fail("A GLB chunk header is cut short");
        std::uint64_t length = ReadU32(bytes, static_cast<std::size_t>(at));
        std::uint32_t type = ReadU32(bytes, static_cast<std::size_t>(at + 4));
        if (first && type != kJsonChunk) return fail("The first GLB chunk is not JSON");
        if (length > total - at - 8) return fail("A GLB chunk reaches past the end of the file");
        at += 8 + length;
        first = false;
    }
    if (first) return fail("The GLB file has no chunks");
    return true;
}

std::vector<std::uint8_t> VrmLoader::ReadFile(const std::filesystem::path& path,
                                              std::uintmax_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw VrmLoadError("The file cannot be opened: " + path.string());
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) throw VrmLoadError("The file cannot be read: " + path.string());
    if (static_cast<std::uintmax_t>(size) > maxBytes)
        throw VrmLoadError("The file is too large: " + path.string());
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw VrmLoadError("The file cannot be read: " + path.string());
    return bytes;
}

std::shared_ptr<const VrmDocument> VrmLoader::Parse(std::span<const std::uint8_t> bytes) {
    std::string why;
    if (!CheckGlbLayout(bytes, &why)) throw VrmLoadError(why);
    std::size_t jsonLength = ReadU32(bytes, 12);
    std::size_t binLength = 0;
    if (20 + jsonLength + 8 <= bytes.size() && ReadU32(bytes, 20 + jsonLength + 4) == kBinChunk)
        binLength = ReadU32(bytes, 20 + jsonLength);

    auto doc = std::make_shared<VrmDocument>();
    doc->json =
        json::parse(bytes.begin() + 20,
                    bytes.begin() + 20 + static_cast<std::ptrdiff_t>(jsonLength), nullptr, false);
    if (doc->json.is_discarded() || !doc->json.is_object())
        throw VrmLoadError("The GLB's JSON chunk does not parse");
    CheckBufferViews(doc->json, binLength);

    const json* extensions = Member(doc->json, "extensions");
    if (extensions && Member(*extensions, "VRMC_vrm")) {
        doc->version = VrmVersion::Vrm1;
        doc->isVrm = true;
    } else if (extensions && Member(*extensions, "VRM")) {
        doc->version = VrmVersion::Vrm0;
        doc->isVrm = true;
    }

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImageUndecoded, nullptr);
    std::string error;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(&doc->model, &error, &warning, bytes.data(),
                                     static_cast<unsigned int>(bytes.size()), "",
                                     tinygltf::REQUIRE_VERSION))
        throw VrmLoadError("The glTF file cannot be read: " + error);
    return doc;
}

VrmInstance* VrmLoader::Build(const VrmDocument& document, const VrmLoadOptions& options) {
    if (!document.isVrm) return nullptr;
    if (document.version == VrmVersion::Vrm0 && !options.acceptVrm0) return nullptr;
    return Builder(document, options).Run();
}

VrmInstance* VrmLoader::LoadFromBytes(std::span<const std::uint8_t> bytes,
                                      const VrmLoadOptions& options) {
    return Build(*Parse(bytes), options);
}

VrmInstance* VrmLoader::LoadFromPath(const std::filesystem::path& path,
                                     const VrmLoadOptions& options) {
    std::vector<std::uint8_t> bytes = ReadFile(path);
    return LoadFromBytes(bytes, options);
}

namespace {

template <typename Work>
Task<VrmInstance*> ParseOnWorker(Work work, VrmLoadOptions options) {
    CompletionSource<std::shared_ptr<const VrmDocument>> parsed;
    std::thread([parsed, work = std::move(work)]() mutable {
        try {
            parsed.SetResult(work());
        } catch (...) {
            parsed.SetException(std::current_exception());
        }
    }).detach();
    std::shared_ptr<const VrmDocument> document = co_await parsed;
    co_return VrmLoader::Build(*document, options);
}

}  // namespace

Task<VrmInstance*> VrmLoader::LoadFromBytesAsync(std::vector<std::uint8_t> bytes,
                                                 VrmLoadOptions options) {
    return ParseOnWorker([bytes = std::move(bytes)] { return Parse(bytes); }, options);
}

Task<VrmInstance*> VrmLoader::LoadFromPathAsync(std::filesystem::path path,
                                                VrmLoadOptions options) {
    return ParseOnWorker(
        [path = std::move(path)] {
            std::vector<std::uint8_t> bytes = ReadFile(path);
            return Parse(bytes);
        },
        options);
}

}  // namespace engine
