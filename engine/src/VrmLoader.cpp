/*
 * Turns the bytes of a GLB file holding a VRM model into plain data, then into scene objects.
 * Parse checks the container, the buffer ranges and the limits before tinygltf reads the bytes,
 * then a Parser decodes them into a VrmDocument; input that a check refuses ends in a
 * VrmLoadError. Mirrored axes, poses, bind matrices and triangle winding are settled while
 * parsing, so Build copies them as they are. Build does not change the document, so one document
 * can give several models that share meshes but not materials.
 */
#include "engine/VrmLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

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
#include "engine/Settings.h"

namespace engine {

// The model as plain data, decoded on a worker thread; building only makes scene objects from it.
struct VrmDocument {
    // The pose is relative to the parent and already mirrored into the engine's axes. The defaults
    // form the identity pose and stay in place where the file gives no usable value.
    struct Node {
        std::string name;
        glm::vec3 position{0.0f};
        Quaternion rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 scale{1.0f};
        int mesh = -1;  // into meshes
        int skin = -1;  // into skins; -1 draws the mesh unskinned
    };
    struct MeshEntry {
        std::shared_ptr<const Mesh> mesh;  // unskinned (also when only skinned nodes use it)
        std::vector<int> materialSlots;    // material index per submesh, -1 the default
    };
    // Position in `joints` is what a vertex's bone index and the skin's bind poses refer to, so an
    // unusable joint keeps its place as -1 instead of being dropped.
    struct Skin {
        std::vector<int> joints;  // node indices, -1 for a joint that names no node
        int skeleton = -1;
    };

    VrmVersion version = VrmVersion::Vrm1;
    // Stays false for a plain glTF file; Parse then leaves the lists below empty and Build returns
    // null.
    bool isVrm = false;
    std::string metaName;
    std::vector<Node> nodes;
    std::vector<int> order;    // parents before children; nodes not reached are left out
    // Nodes that were not reached also have -1 here, so only `order` tells whether a node is part
    // of the tree.
    std::vector<int> parents;  // per node, -1 under the model's root
    std::vector<std::shared_ptr<const Material>> materials;
    std::vector<MeshEntry> meshes;
    // The mesh with the bind poses of a skin, one per (mesh, skin) that a node uses, shared by
    // every renderer of that pair.
    std::map<std::pair<int, int>, std::shared_ptr<const Mesh>> skinnedMeshes;
    std::vector<Skin> skins;
    std::vector<std::pair<HumanBodyBones, int>> humanBones;  // bone, node
};

namespace {

using json = nlohmann::json;

// What the parser reads the document from.
struct Source {
    // Accessor views point into this model's buffers, so it must outlive the parsing.
    tinygltf::Model model;
    json root;  // the JSON chunk, for the VRM extensions
    VrmVersion version = VrmVersion::Vrm1;
};

constexpr std::uint32_t kGlbMagic = 0x46546C67;   // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"

// Reads four bytes, lowest first: 67 6C 54 46 in hex give 0x46546C67. The caller makes sure that
// at + 3 is inside the span.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool KeepImageUndecoded(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                        const unsigned char*, int, void*) {
    // Returning true tells tinygltf the image was taken care of, so loading goes on with no pixels
    // decoded.
    return true;
}

// The file's mirror axis: x for VRM 1.0, z for VRM 0.x.
struct Axes {
    int mirror = 0;

    // With mirror 0, (1, 2, 3) becomes (-1, 2, 3). Normals go through the same function.
    glm::vec3 Point(double x, double y, double z) const {
        glm::vec3 p(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        p[mirror] = -p[mirror];
        return p;
    }
    glm::vec3 Point(const glm::vec3& v) const { return Point(v.x, v.y, v.z); }
    // A rotation seen in the mirror keeps its component along the mirror axis and turns the
    // other two around.
    Quaternion Rotation(double x, double y, double z, double w) const {
        // With mirror 0, (x, y, z, w) becomes (x, -y, -z, w). The file stores w last, while the
        // Quaternion constructor takes it first.
        float c[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
        for (int i = 0; i < 3; ++i)
            if (i != mirror) c[i] = -c[i];
        return Quaternion(static_cast<float>(w), c[0], c[1], c[2]);
    }
    // The mirror is its own inverse, so m is applied in the file's axes and the result brought
    // back. A translation's mirrored component changes sign; diagonal entries are flipped twice
    // and stay.
    glm::mat4 Matrix(const glm::mat4& m) const {
        glm::mat4 s(1.0f);
        s[mirror][mirror] = -1.0f;
        return s * m * s;
    }
};

bool Finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// One accessor's elements, checked once against its buffer view and buffer: every element lies
// within the data, so the readers below only step through it.
struct AccessorView {
    const std::uint8_t* base = nullptr;
    // Bytes from one element to the next; more than the element's size when attributes are
    // interleaved.
    std::size_t stride = 0;
    std::size_t count = 0;
    int componentType = 0;
    int components = 0;
    int componentSize = 0;
    bool normalized = false;

    const std::uint8_t* Element(std::size_t i) const { return base + i * stride; }
};

// `fail` throws, so each check can rely on those before it: an index is checked before it is used,
// a buffer view before the accessor that lies in it. `expectedType` fixes the number of
// components, which the callers' lambdas count on when they read v[0] to v[3] or a whole matrix.
AccessorView CheckedView(const tinygltf::Model& model, int index, int expectedType,
                         const char* what) {
    auto fail = [&](const char* problem) {
        throw VrmLoadError(std::string(what) + ": " + problem);
    };
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
        fail("the accessor index is out of range");
    const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
    if (a.type != expectedType) fail("the accessor has an unexpected type");
    AccessorView view;
    view.components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
    view.componentSize =
        tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
    view.componentType = a.componentType;
    view.normalized = a.normalized;
    // The readers below copy one, two or four bytes per component, so eight-byte ones are refused
    // here.
    if (view.components <= 0 || view.componentSize <= 0 || view.componentSize > 4 ||
        a.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE)
        fail("the accessor has an unsupported component type");
    if (a.sparse.isSparse) fail("sparse accessors are not supported");
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size())
        fail("the accessor has no usable buffer view");
    const tinygltf::BufferView& bufferView =
        model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (bufferView.buffer < 0 ||
        static_cast<std::size_t>(bufferView.buffer) >= model.buffers.size())
        fail("a buffer view names a missing buffer");
    const tinygltf::Buffer& buffer = model.buffers[static_cast<std::size_t>(bufferView.buffer)];
    // Compared by subtraction, since offset plus length could wrap around.
    if (bufferView.byteOffset > buffer.data.size() ||
        bufferView.byteLength > buffer.data.size() - bufferView.byteOffset)
        fail("a buffer view reaches past its buffer");
    int stride = a.ByteStride(bufferView);
    // The stride is a divisor below, so zero must not get through.
    if (stride <= 0) fail("the accessor has an unusable stride");
    view.stride = static_cast<std::size_t>(stride);
    view.count = a.count;
    std::size_t element =
        static_cast<std::size_t>(view.components) * static_cast<std::size_t>(view.componentSize);
    // With 100 bytes, offset 4, elements of 12 and stride 16, (100 - 4 - 12) / 16 = 5, so at most
    // 6 elements fit: the sixth ends at 4 + 5 * 16 + 12 = 96, a seventh would end at 112.
    std::size_t length = bufferView.byteLength;
    // Every element must lie within the view; computed so that nothing can overflow.
    if (view.count > 0 && (a.byteOffset > length || element > length - a.byteOffset ||
                           (view.count - 1) > (length - a.byteOffset - element) / view.stride))
        fail("the accessor reaches past its buffer view");
    view.base = buffer.data.data() + bufferView.byteOffset + a.byteOffset;
    return view;
}

// One component as a float: integers as their value, normalized integers brought into 0..1 or
// -1..1.
float FloatComponent(const std::uint8_t* at, int type, bool normalized) {
    // File data need not be aligned for the type, so wider values are copied out with memcpy
    // instead of being read through a cast pointer.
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
            // -128 / 127 is slightly below -1, hence the lower bound; the 16-bit case has the same
            // with -32768.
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
            // Above 16777216 a float no longer holds each whole number, and `normalized` has no
            // effect here.
            return static_cast<float>(v);
        }
        default:
            throw VrmLoadError("An accessor has an unsupported component type");
    }
}

// Calls `take(i, values)` for each element, its components as floats.
template <typename Take>
void ReadFloats(const AccessorView& view, Take&& take) {
    // Room for the largest type, a 4x4 matrix. The array is reused for the next element, so `take`
    // must copy what it keeps.
    float values[16];
    const auto components = static_cast<std::size_t>(view.components);
    const auto size = static_cast<std::size_t>(view.componentSize);
    for (std::size_t i = 0; i < view.count; ++i) {
        const std::uint8_t* at = view.Element(i);
        for (std::size_t c = 0; c < components; ++c)
            values[c] = FloatComponent(at + c * size, view.componentType, view.normalized);
        take(i, values);
    }
}

// Index lists are read as exact integers, not through floats.
std::vector<std::uint32_t> ReadIndices(const AccessorView& view) {
    if (view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        view.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        throw VrmLoadError("Indices must be unsigned integers");
    std::vector<std::uint32_t> out(view.count);
    for (std::size_t i = 0; i < view.count; ++i) {
        const std::uint8_t* at = view.Element(i);
        if (view.componentSize == 1) {
            out[i] = *at;
        } else if (view.componentSize == 2) {
            std::uint16_t v;
            std::memcpy(&v, at, 2);
            out[i] = v;
        } else {
            std::memcpy(&out[i], at, 4);
        }
    }
    return out;
}

// Spends a budget of one kind (vertices, indices) that a setting caps.
class Budget {
  public:
    Budget(const char* what, std::size_t limit) : what_(what), limit_(limit) {}
    // Before the memory for `count` more is taken.
    void Spend(std::size_t count) {
        // used_ never exceeds limit_, so the subtraction cannot wrap, as used_ + count could. With
        // limit 100 and 90 used, 10 more pass and 11 throw.
        if (count > limit_ - used_)
            throw VrmLoadError(std::string("The model has more ") + what_ + " than the limit of " +
                               std::to_string(limit_));
        used_ += count;
    }

  private:
    const char* what_;
    std::size_t limit_;
    std::size_t used_ = 0;
};

void CheckCount(const json& root, const char* member, std::size_t limit, const char* what) {
    const json* list = root.is_object() && root.contains(member) ? &root[member] : nullptr;
    // A missing member or one that is not an array passes here, and a count equal to the limit is
    // allowed.
    if (list && list->is_array() && list->size() > limit)
        throw VrmLoadError(std::string("The model has more ") + what + " than the limit of " +
                           std::to_string(limit));
}

// Null stands for both an absent member and a value that is not an object, so lookups can be
// chained with a null test at each step. A member holding JSON null still gives a pointer. The
// result points into `object` and lives no longer than it.
const json* Member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Writes `color` only on success, so callers set their default first and may ignore the result.
// Three numbers give an opaque color with alpha 1.
bool ReadColor(const json* value, glm::vec4& color) {
    if (!value || !value->is_array() || value->size() < 3 || value->size() > 4) return false;
    for (std::size_t i = 0; i < value->size(); ++i)
        if (!(*value)[i].is_number()) return false;
    color = glm::vec4((*value)[0].get<float>(), (*value)[1].get<float>(), (*value)[2].get<float>(),
                      value->size() == 4 ? (*value)[3].get<float>() : 1.0f);
    return true;
}

// Takes common values from tinygltf's material and the VRM shading from the raw JSON at the same
// index. The shader is chosen in the order toon, unlit, standard, and the later blocks then set
// the properties that go with that choice.
std::shared_ptr<Material> MakeMaterial(const Source& doc, std::size_t index) {
    const tinygltf::Material& m = doc.model.materials[index];
    const json* jsonMaterial = nullptr;
    if (const json* materials = Member(doc.root, "materials");
        materials && materials->is_array() && index < materials->size())
        jsonMaterial = &(*materials)[index];
    const json* extensions = jsonMaterial ? Member(*jsonMaterial, "extensions") : nullptr;

    bool toon = false;
    bool unlit = false;
    const json* vrm0Properties = nullptr;
    if (doc.version == VrmVersion::Vrm1) {
        toon = extensions && Member(*extensions, "VRMC_materials_mtoon");
    } else if (const json* top = Member(doc.root, "extensions"); top && Member(*top, "VRM")) {
        // 0.x keeps its shading in a list parallel to the glTF materials.
        const json* vrm = Member(*top, "VRM");
        if (const json* list = Member(*vrm, "materialProperties");
            list && list->is_array() && index < list->size()) {
            vrm0Properties = &(*list)[index];
            const json* shader = Member(*vrm0Properties, "shader");
            toon = shader && shader->is_string() && shader->get<std::string>() == "VRM/MToon";
        }
    }
    // Asked only when the material is not toon, so one that names both extensions gets the toon
    // shader.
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
        // Glossiness is the opposite of roughness: 0.3 becomes 0.7.
        material->SetFloat("_Glossiness",
                           1.0f - static_cast<float>(m.pbrMetallicRoughness.roughnessFactor));
    }
    // An alpha mode other than these two adds no keyword.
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
            // `extensions` cannot be null here: for VRM 1.0, `toon` is true only when the
            // extension was found in it.
            const json* mtoon = Member(*extensions, "VRMC_materials_mtoon");
            ReadColor(Member(*mtoon, "shadeColorFactor"), shade);
        } else if (vrm0Properties) {
            const json* vectors = Member(*vrm0Properties, "vectorProperties");
            if (vectors) {
                // The 0.x list has its own main color, which takes the place of the glTF base
                // color when it can be read.
                if (ReadColor(Member(*vectors, "_Color"), color))
                    material->SetColor("_Color", color);
                ReadColor(Member(*vectors, "_ShadeColor"), shade);
            }
            if (const json* keywords = Member(*vrm0Properties, "keywordMap");
                keywords && keywords->is_object())
                for (const auto& [key, on] : keywords->items())
                    if (on.is_boolean() && on.get<bool>()) material->EnableKeyword(key);
        }
        // Shade alpha is fixed at 1, whatever the file gave as a fourth number.
        shade.a = 1.0f;
        material->SetColor("_ShadeColor", shade);
    }
    return material;
}

// The attributes a primitive's vertices come from. Primitives that name the same ones share one
// run of vertices (VRM 0.x exporters give all primitives of a mesh one vertex buffer).
struct VertexKey {
    int position = -1;
    int normal = -1;
    int uv = -1;
    int joints = -1;
    int weights = -1;
    // Gives the ordering std::map needs for its keys, comparing the accessor indices in turn.
    auto operator<=>(const VertexKey&) const = default;
};

// A run of vertices in a mesh.
struct VertexRun {
    // Not owned. During parsing the mesh is kept alive by ReadMesh and then by the parser's
    // meshes_.
    Mesh* mesh = nullptr;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Each attribute list of a mesh is empty or as long as the vertex list, also when the runs of a
// mesh differ in what they carry: before a run of `count` vertices is added at `first`.
template <typename List, typename Value>
void AlignAttribute(List& list, bool runHasIt, std::size_t first, std::size_t count, Value zero) {
    // Say run A has 3 vertices and run B, at first = 3, has 4. If only B has normals, the list
    // grows to 3 zeros and the caller appends 4; if only A has them, 4 zeros are added. Either way
    // it ends at 7, and a list that no run fills stays empty.
    if (runHasIt) {
        if (list.size() < first) list.resize(first, zero);
    } else if (!list.empty()) {
        list.resize(first + count, zero);
    }
}

// Fills one VrmDocument from one Source. It borrows both, so they must outlive it. Run appends to
// the document's lists and is therefore called once per document.
class Parser {
  public:
    Parser(const Source& source, const VrmLimits& limits, VrmDocument& doc)
        : source_(source),
          model_(source.model),
          doc_(doc),
          vertices_("vertices", limits.maxVertices),
          indices_("indices", limits.maxIndices) {
        axes_.mirror = source.version == VrmVersion::Vrm1 ? 0 : 2;
    }

    // The order matters. Skins are read before PairMeshesWithSkins needs their bind poses, index
    // uses are counted before ReadMeshes decides which lists to keep, and pairing needs both the
    // meshes and the walked node tree.
    void Run() {
        ReadMaterials();
        ReadNodes();
        ReadSkins();
        CountIndexUses();
        ReadMeshes();
        PairMeshesWithSkins();
        ReadHumanoid();
        doc_.metaName = MetaName();
    }

  private:
    void ReadMaterials() {
        for (std::size_t i = 0; i < model_.materials.size(); ++i)
            doc_.materials.push_back(MakeMaterial(source_, i));
    }

    // --- nodes ---

    void ReadNodes() {
        doc_.nodes.resize(model_.nodes.size());
        for (std::size_t i = 0; i < model_.nodes.size(); ++i) {
            const tinygltf::Node& node = model_.nodes[i];
            VrmDocument::Node& out = doc_.nodes[i];
            out.name = node.name.empty() ? "node_" + std::to_string(i) : node.name;
            SetLocalPose(out, node);
            // An index outside the file's lists becomes -1 here, so later code can use a
            // non-negative one without checking again.
            if (node.mesh >= 0 && static_cast<std::size_t>(node.mesh) < model_.meshes.size())
                out.mesh = node.mesh;
            if (node.skin >= 0 && static_cast<std::size_t>(node.skin) < model_.skins.size())
                out.skin = node.skin;
        }
        WalkTree(RootNodes());
    }

    std::vector<int> RootNodes() const {
        std::vector<int> roots;
        // No default scene means scene 0. The indices are passed on unchecked; WalkTree drops
        // those out of range.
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
            // Nodes that only form a loop have no root and so are never placed.
            for (std::size_t i = 0; i < isChild.size(); ++i)
                if (!isChild[i]) roots.push_back(static_cast<int>(i));
        }
        return roots;
    }

    // Walks the node tree once (no recursion, so a deep file cannot exhaust the stack); a node
    // reached a second time (a cycle or a node with two parents) is not placed again.
    void WalkTree(const std::vector<int>& roots) {
        // With root 0, children {1, 2} of 0 and child {2} of 1, the order is 0, 1, 2 and node 2
        // ends up under 1; the entry (2, 0) left on the stack is then skipped.
        doc_.parents.assign(model_.nodes.size(), -1);
        std::vector<bool> placed(model_.nodes.size(), false);
        std::vector<std::pair<int, int>> stack;  // node, parent
        // Pushed in reverse, so roots and children come off the stack in the file's order.
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, -1);
        while (!stack.empty()) {
            auto [node, parent] = stack.back();
            stack.pop_back();
            // Tested when popped, not when pushed, because a node can be on the stack twice before
            // it is placed.
            if (node < 0 || static_cast<std::size_t>(node) >= model_.nodes.size() ||
                placed[static_cast<std::size_t>(node)])
                continue;
            placed[static_cast<std::size_t>(node)] = true;
            doc_.parents[static_cast<std::size_t>(node)] = parent;
            doc_.order.push_back(node);
            const auto& children = model_.nodes[static_cast<std::size_t>(node)].children;
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, node);
        }
    }

    void SetLocalPose(VrmDocument::Node& t, const tinygltf::Node& node) const {
        // A matrix wins over separate translation, rotation and scale, which are then not read. It
        // is mirrored first and split afterwards, so the parts need no mirroring of their own.
        if (node.matrix.size() == 16) {
            glm::mat4 m(1.0f);
            // The file stores columns one after another: element 12 goes to m[3][0], the x of the
            // translation.
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r)
                    m[c][r] = static_cast<float>(node.matrix[static_cast<std::size_t>(c * 4 + r)]);
            m = axes_.Matrix(m);
            glm::vec3 translation(m[3]);
            glm::vec3 scale(glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                            glm::length(glm::vec3(m[2])));
            if (!Finite(translation) || !Finite(scale)) return;
            // Dividing a column by its length leaves the direction. A column of length 0 keeps the
            // identity's axis instead of being divided by zero.
            glm::mat3 rotation(1.0f);
            for (int c = 0; c < 3; ++c)
                if (scale[c] > 0.0f) rotation[c] = glm::vec3(m[c]) / scale[c];
            t.position = translation;
            t.rotation = glm::normalize(glm::quat_cast(rotation));
            t.scale = scale;
            return;
        }
        if (node.translation.size() == 3) {
            glm::vec3 p =
                axes_.Point(node.translation[0], node.translation[1], node.translation[2]);
            if (Finite(p)) t.position = p;
        }
        if (node.rotation.size() == 4) {
            Quaternion q = axes_.Rotation(node.rotation[0], node.rotation[1], node.rotation[2],
                                          node.rotation[3]);
            // A zero or non-finite rotation leaves the identity in place; others are brought to
            // length 1.
            float length = glm::length(q);
            if (std::isfinite(length) && length > 0.0f) t.rotation = q / length;
        }
        if (node.scale.size() == 3) {
            // Not mirrored: stretching along an axis is the same in both directions.
            glm::vec3 s(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                        static_cast<float>(node.scale[2]));
            if (Finite(s)) t.scale = s;
        }
    }

    // --- skins ---

    void ReadSkins() {
        for (const tinygltf::Skin& skin : model_.skins) {
            VrmDocument::Skin out;
            for (int joint : skin.joints)
                out.joints.push_back(
                    joint >= 0 && static_cast<std::size_t>(joint) < model_.nodes.size() ? joint
                                                                                        : -1);
            out.skeleton =
                skin.skeleton >= 0 && static_cast<std::size_t>(skin.skeleton) < model_.nodes.size()
                    ? skin.skeleton
                    : -1;
            doc_.skins.push_back(std::move(out));
            // Pushed in step with doc_.skins, so one skin index serves both lists.
            bindposes_.push_back(ReadBindposes(skin));
        }
    }

    std::vector<glm::mat4> ReadBindposes(const tinygltf::Skin& skin) const {
        // Identity matrices stand in when the skin names no accessor.
        std::vector<glm::mat4> out(skin.joints.size(), glm::mat4(1.0f));
        if (skin.inverseBindMatrices < 0) return out;
        AccessorView view =
            CheckedView(model_, skin.inverseBindMatrices, TINYGLTF_TYPE_MAT4, "Bind matrices");
        if (view.count < skin.joints.size())
            throw VrmLoadError("A skin has fewer bind matrices than joints");
        // Surplus matrices are cut off, which keeps j within `out` below.
        view.count = skin.joints.size();
        ReadFloats(view, [&](std::size_t j, const float* v) {
            glm::mat4 m;
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) m[c][r] = v[c * 4 + r];
            // Mirrored like the vertices, which these matrices take from mesh space to joint
            // space.
            out[j] = axes_.Matrix(m);
        });
        return out;
    }

    // --- meshes ---

    // Index lists that several primitives name are decoded once and kept for the others.
    void CountIndexUses() {
        for (const auto& mesh : model_.meshes)
            for (const auto& primitive : mesh.primitives)
                if (primitive.indices >= 0) indexUses_[primitive.indices]++;
    }

    void ReadMeshes() {
        for (const tinygltf::Mesh& source : model_.meshes) {
            VrmDocument::MeshEntry entry;
            std::shared_ptr<Mesh> mesh = ReadMesh(source, entry.materialSlots);
            // The document holds the mesh as const; meshes_ keeps a pointer to the same object
            // that can still be changed, through which bind poses are set later.
            meshes_.push_back(mesh);
            entry.mesh = mesh;
            doc_.meshes.push_back(std::move(entry));
        }
    }

    std::shared_ptr<Mesh> ReadMesh(const tinygltf::Mesh& source, std::vector<int>& materialSlots) {
        auto mesh = std::make_shared<Mesh>();
        mesh->name = source.name;
        std::map<VertexKey, VertexRun> runs;  // this mesh's runs
        for (const auto& primitive : source.primitives) {
            // Mode -1 means the file gave none, which stands for triangles. A skipped primitive
            // adds neither a submesh nor a material slot, so the two lists stay in step.
            if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1) continue;
            std::optional<VertexKey> key = KeyOf(primitive);
            if (!key) continue;
            // Primitives of this mesh with an equal key reuse one run, so their vertices are
            // stored and charged once.
            auto found = runs.find(*key);
            VertexRun run = found != runs.end() ? found->second : AddVertices(*mesh, *key);
            runs.emplace(*key, run);
            mesh->submeshes.push_back(ReadTriangles(primitive, run));
            materialSlots.push_back(primitive.material);
        }
        return mesh;
    }

    static std::optional<VertexKey> KeyOf(const tinygltf::Primitive& primitive) {
        auto accessor = [&](const char* name) {
            auto it = primitive.attributes.find(name);
            return it == primitive.attributes.end() ? -1 : it->second;
        };
        // An absent attribute is -1. Without positions there is nothing to draw, and the primitive
        // is left out.
        VertexKey key{accessor("POSITION"), accessor("NORMAL"), accessor("TEXCOORD_0"),
                      accessor("JOINTS_0"), accessor("WEIGHTS_0")};
        if (key.position < 0) return std::nullopt;
        // Skinning needs both lists.
        if (key.joints < 0 || key.weights < 0) key.joints = key.weights = -1;
        return key;
    }

    // The vertices of `key` appended to the mesh: copied when another mesh decoded them already,
    // else decoded from the file.
    VertexRun AddVertices(Mesh& mesh, const VertexKey& key) {
        auto decoded = decoded_.find(key);
        // The decoded run is in another mesh at this point, since ReadMesh looks in its own runs
        // first. CopyVertices depends on that: a vector must not insert a range of its own.
        VertexRun run = decoded != decoded_.end() ? CopyVertices(mesh, decoded->second)
                                                  : DecodeVertices(mesh, key);
        if (decoded == decoded_.end()) decoded_.emplace(key, run);
        return run;
    }

    // Called before anything is appended, so the current vertex count is the new run's first
    // index. The count is charged against the limit here for decoded and copied runs alike, and
    // must leave room for 32-bit indices.
    std::uint32_t StartRun(Mesh& mesh, std::size_t count) {
        if (count > std::numeric_limits<std::uint32_t>::max() - mesh.vertices.size())
            throw VrmLoadError("A mesh has too many vertices");
        vertices_.Spend(count);
        return static_cast<std::uint32_t>(mesh.vertices.size());
    }

    VertexRun DecodeVertices(Mesh& mesh, const VertexKey& key) {
        AccessorView positions = CheckedView(model_, key.position, TINYGLTF_TYPE_VEC3, "POSITION");
        std::size_t count = positions.count;
        // An attribute that is present must have as many elements as the positions, or the
        // parallel lists would drift apart.
        auto optional = [&](int index, int type, const char* name) -> std::optional<AccessorView> {
            if (index < 0) return std::nullopt;
            AccessorView view = CheckedView(model_, index, type, name);
            if (view.count != count)
                throw VrmLoadError(std::string("The ") + name +
                                   " attribute does not match the positions");
            return view;
        };
        auto normals = optional(key.normal, TINYGLTF_TYPE_VEC3, "NORMAL");
        auto uvs = optional(key.uv, TINYGLTF_TYPE_VEC2, "TEXCOORD_0");
        auto joints = optional(key.joints, TINYGLTF_TYPE_VEC4, "JOINTS_0");
        auto weights = optional(key.weights, TINYGLTF_TYPE_VEC4, "WEIGHTS_0");
        std::uint32_t first = StartRun(mesh, count);

        // Padding comes before this run's own values are appended. Weights follow `joints`, as
        // KeyOf keeps both or neither.
        AlignAttribute(mesh.normals, normals.has_value(), first, count, glm::vec3(0.0f));
        AlignAttribute(mesh.uv, uvs.has_value(), first, count, glm::vec2(0.0f));
        AlignAttribute(mesh.boneIndices, joints.has_value(), first, count, glm::uvec4(0));
        AlignAttribute(mesh.boneWeights, joints.has_value(), first, count, glm::vec4(0.0f));
        mesh.vertices.reserve(first + count);
        ReadFloats(positions, [&](std::size_t, const float* v) {
            mesh.vertices.push_back(axes_.Point(v[0], v[1], v[2]));
        });
        if (normals) {
            mesh.normals.reserve(first + count);
            ReadFloats(*normals, [&](std::size_t, const float* v) {
                mesh.normals.push_back(axes_.Point(v[0], v[1], v[2]));
            });
        }
        if (uvs) {
            mesh.uv.reserve(first + count);
            ReadFloats(*uvs,
                       [&](std::size_t, const float* v) { mesh.uv.emplace_back(v[0], v[1]); });
        }
        if (joints) {
            mesh.boneIndices.reserve(first + count);
            mesh.boneWeights.reserve(first + count);
            ReadFloats(*joints, [&](std::size_t, const float* v) {
                // Joint numbers come through as floats, which hold 16-bit integers exactly.
                // Negative, too large or NaN values become 0 rather than reaching the cast, whose
                // result could be undefined.
                glm::uvec4 j;
                for (int c = 0; c < 4; ++c)
                    j[c] = v[c] >= 0.0f && v[c] < 65536.0f ? static_cast<unsigned>(v[c]) : 0u;
                mesh.boneIndices.push_back(j);
            });
            ReadFloats(*weights, [&](std::size_t, const float* v) {
                mesh.boneWeights.emplace_back(v[0], v[1], v[2], v[3]);
            });
        }
        return VertexRun{&mesh, first, static_cast<std::uint32_t>(count)};
    }

    VertexRun CopyVertices(Mesh& mesh, const VertexRun& from) {
        const Mesh& source = *from.mesh;
        std::size_t count = from.count;
        std::uint32_t first = StartRun(mesh, count);
        auto copy = [&](auto& list, const auto& sourceList, auto zero) {
            // The source mesh is complete, so a list is either empty or covers the whole run; an
            // empty one counts as absent and is filled with zeros if this mesh already has that
            // list.
            bool has = sourceList.size() >= from.first + count;
            AlignAttribute(list, has, first, count, zero);
            if (has)
                list.insert(list.end(), sourceList.begin() + from.first,
                            sourceList.begin() + from.first + count);
        };
        copy(mesh.vertices, source.vertices, glm::vec3(0.0f));
        copy(mesh.normals, source.normals, glm::vec3(0.0f));
        copy(mesh.uv, source.uv, glm::vec2(0.0f));
        copy(mesh.boneIndices, source.boneIndices, glm::uvec4(0));
        copy(mesh.boneWeights, source.boneWeights, glm::vec4(0.0f));
        return VertexRun{&mesh, first, static_cast<std::uint32_t>(count)};
    }

    // The primitive's triangles as indices into its mesh, in the engine's winding.
    std::vector<std::uint32_t> ReadTriangles(const tinygltf::Primitive& primitive,
                                             const VertexRun& run) {
        std::vector<std::uint32_t> indices;
        if (primitive.indices >= 0) {
            indices = IndexList(primitive.indices);
        } else {
            indices_.Spend(run.count);
            indices.resize(run.count);
            // Without an index list, the vertices are taken three at a time in their order.
            for (std::uint32_t i = 0; i < run.count; ++i) indices[i] = i;
        }
        // One or two indices left over at the end make no triangle: 8 become 6.
        indices.resize(indices.size() - indices.size() % 3);
        for (std::size_t i = 0; i < indices.size(); i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Checked against the run before the shift, so a triangle cannot reach another
                // run's vertices. With first = 100, the triangle (0, 1, 2) ends as (100, 102,
                // 101).
                if (indices[i + k] >= run.count)
                    throw VrmLoadError("A triangle names a vertex the primitive lacks");
                indices[i + k] += run.first;
            }
            // The mirror turns the winding; swapping two corners turns it back.
            std::swap(indices[i + 1], indices[i + 2]);
        }
        return indices;
    }

    std::vector<std::uint32_t> IndexList(int accessor) {
        auto cached = indexLists_.find(accessor);
        AccessorView view = CheckedView(model_, accessor, TINYGLTF_TYPE_SCALAR, "Indices");
        // Charged even when the list is cached, because each caller gets a copy of its own, which
        // ReadTriangles then shifts and reorders.
        indices_.Spend(view.count);
        if (cached != indexLists_.end()) return cached->second;
        std::vector<std::uint32_t> list = ReadIndices(view);
        if (indexUses_[accessor] > 1) indexLists_.emplace(accessor, list);
        return list;
    }

    // Gives each (mesh, skin) that a placed node uses its mesh with that skin's bind poses: the
    // mesh itself when that skin is its only use, else a copy.
    void PairMeshesWithSkins() {
        // The set holds each skin once. A mesh used with skins 0 and 1 gets two copies; used with
        // skin 0 and without a skin, it gets one copy, and the original stays without bind poses.
        std::map<int, std::set<int>> uses;  // mesh: skins, -1 for unskinned
        for (int index : doc_.order) {
            const VrmDocument::Node& node = doc_.nodes[static_cast<std::size_t>(index)];
            if (node.mesh >= 0) uses[node.mesh].insert(node.skin);
        }
        for (const auto& [meshIndex, skins] : uses) {
            const std::shared_ptr<Mesh>& mesh = meshes_[static_cast<std::size_t>(meshIndex)];
            for (int skin : skins) {
                if (skin < 0) continue;
                std::shared_ptr<Mesh> skinned = mesh;
                // With more than one use, writing bind poses into the shared mesh would affect the
                // other uses. The copy is charged before it is made.
                if (skins.size() > 1) {
                    vertices_.Spend(mesh->vertices.size());
                    std::size_t indexCount = 0;
                    for (const auto& submesh : mesh->submeshes) indexCount += submesh.size();
                    indices_.Spend(indexCount);
                    skinned = std::make_shared<Mesh>(*mesh);
                }
                skinned->bindposes = bindposes_[static_cast<std::size_t>(skin)];
                doc_.skinnedMeshes.emplace(std::make_pair(meshIndex, skin), skinned);
            }
        }
    }

    // --- VRM extension ---

    const json* VrmExtension() const {
        const json* extensions = Member(source_.root, "extensions");
        if (!extensions) return nullptr;
        return Member(*extensions, source_.version == VrmVersion::Vrm1 ? "VRMC_vrm" : "VRM");
    }

    std::string MetaName() const {
        const json* vrm = VrmExtension();
        const json* meta = vrm ? Member(*vrm, "meta") : nullptr;
        // VRM 1.0 calls the field name, 0.x title; a value that is not a string gives an empty
        // name.
        const json* name =
            meta ? Member(*meta, source_.version == VrmVersion::Vrm1 ? "name" : "title") : nullptr;
        return name && name->is_string() ? name->get<std::string>() : "";
    }

    void ReadHumanoid() {
        const json* vrm = VrmExtension();
        const json* humanoid = vrm ? Member(*vrm, "humanoid") : nullptr;
        const json* bones = humanoid ? Member(*humanoid, "humanBones") : nullptr;
        if (!bones) return;
        // Skips a name that BoneFromVrmName does not know and a node index that is not a valid
        // integer. The node may still be outside the walked tree, which Build checks.
        auto assign = [&](const std::string& boneName, const json* node) {
            auto bone = BoneFromVrmName(boneName);
            if (!bone || !node || !node->is_number_integer()) return;
            auto index = node->get<long long>();
            if (index < 0 || static_cast<unsigned long long>(index) >= model_.nodes.size()) return;
            doc_.humanBones.emplace_back(*bone, static_cast<int>(index));
        };
        // 1.0 maps bone names to entries in an object, 0.x lists entries that each carry their
        // bone's name.
        if (source_.version == VrmVersion::Vrm1 && bones->is_object()) {
            for (const auto& [name, entry] : bones->items()) assign(name, Member(entry, "node"));
        } else if (source_.version == VrmVersion::Vrm0 && bones->is_array()) {
            for (const auto& entry : *bones) {
                const json* name = Member(entry, "bone");
                if (name && name->is_string())
                    assign(name->get<std::string>(), Member(entry, "node"));
            }
        }
    }

    const Source& source_;
    const tinygltf::Model& model_;
    VrmDocument& doc_;
    Axes axes_;
    Budget vertices_;
    Budget indices_;
    std::vector<std::vector<glm::mat4>> bindposes_;  // per skin
    std::vector<std::shared_ptr<Mesh>> meshes_;      // per glTF mesh, while parsing
    std::map<VertexKey, VertexRun> decoded_;         // where each key was decoded first
    std::map<int, int> indexUses_;                   // index accessor: primitives naming it
    // Lists as the file has them, before ReadTriangles shifts and reorders them.
    std::map<int, std::vector<std::uint32_t>> indexLists_;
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
            // Only buffer 0 may lack a uri; it is the binary chunk, which may be longer than the
            // buffer but not shorter.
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
            // A missing offset means 0. One of the wrong type becomes the largest 64-bit value, as
            // does a missing or wrong length, so that the range test below refuses it for a buffer
            // smaller than that.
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

// Walks the chunk headers without reading the chunks' content. `why` may be null; it is written
// only on failure.
bool VrmLoader::CheckGlbLayout(std::span<const std::uint8_t> bytes, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    // 12 bytes of file header plus 8 of the first chunk's header, which the reads below need.
    if (bytes.size() < 20) return fail("The file is shorter than a GLB header");
    if (ReadU32(bytes, 0) != kGlbMagic) return fail("The file is not a GLB file");
    if (ReadU32(bytes, 4) != 2) return fail("The GLB version is not 2");
    std::uint64_t total = ReadU32(bytes, 8);
    if (total != bytes.size()) return fail("The GLB length does not match the file's size");
    // 64-bit, so adding a 32-bit length cannot wrap. A JSON chunk of 100 bytes and a binary one of
    // 40 move `at` from 12 to 120 to 168, which must be the total.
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
    // The size is taken from the end position and held against the limit before memory for the
    // bytes is allocated.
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

namespace {

// The limits of a file, checked on its JSON before tinygltf reads it.
void CheckLimits(const json& root, const VrmLimits& limits) {
    // Vertices and indices are not counted here; the parser's budgets charge them as it decodes.
    // Images and textures each get the full texture limit.
    CheckCount(root, "nodes", limits.maxNodes, "nodes");
    CheckCount(root, "textures", limits.maxTextures, "textures");
    CheckCount(root, "images", limits.maxTextures, "images");
}

}  // namespace

VrmLimits VrmLimits::FromSettings(const Settings& settings) {
    VrmLimits limits;
    // The limit already in `limits` is the fallback, so only settings that hold a value change it.
    // GetCount throws for one that is not a positive whole number.
    limits.maxVertices = settings.GetCount(kMaxVerticesSetting, limits.maxVertices);
    limits.maxIndices = settings.GetCount(kMaxIndicesSetting, limits.maxIndices);
    limits.maxNodes = settings.GetCount(kMaxNodesSetting, limits.maxNodes);
    limits.maxTextures = settings.GetCount(kMaxTexturesSetting, limits.maxTextures);
    return limits;
}

std::shared_ptr<const VrmDocument> VrmLoader::Parse(std::span<const std::uint8_t> bytes,
                                                    const VrmLimits& limits) {
    std::string why;
    if (!CheckGlbLayout(bytes, &why)) throw VrmLoadError(why);
    // The layout check has shown that the JSON chunk comes first: its length is at byte 12 and its
    // data starts at byte 20.
    std::size_t jsonLength = ReadU32(bytes, 12);
    std::size_t binLength = 0;
    // With 100 bytes of JSON, the next chunk's length is at 120 and its type at 124. Without a
    // binary chunk the length stays 0, and CheckBufferViews refuses a buffer that would need one.
    if (20 + jsonLength + 8 <= bytes.size() && ReadU32(bytes, 20 + jsonLength + 4) == kBinChunk)
        binLength = ReadU32(bytes, 20 + jsonLength);

    Source source;
    // The last argument turns exceptions off; a failed parse gives a discarded value.
    source.root =
        json::parse(bytes.begin() + 20,
                    bytes.begin() + 20 + static_cast<std::ptrdiff_t>(jsonLength), nullptr, false);
    if (source.root.is_discarded() || !source.root.is_object())
        throw VrmLoadError("The GLB's JSON chunk does not parse");
    // Both checks come before LoadBinaryFromMemory, which acts on these ranges and counts.
    CheckBufferViews(source.root, binLength);
    CheckLimits(source.root, limits);

    auto doc = std::make_shared<VrmDocument>();
    const json* extensions = Member(source.root, "extensions");
    // A file with both extensions is read as VRM 1.0.
    if (extensions && Member(*extensions, "VRMC_vrm")) {
        doc->version = VrmVersion::Vrm1;
        doc->isVrm = true;
    } else if (extensions && Member(*extensions, "VRM")) {
        doc->version = VrmVersion::Vrm0;
        doc->isVrm = true;
    }
    // Set before the Parser is made, which picks the mirror axis from it.
    source.version = doc->version;

    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepImageUndecoded, nullptr);
    std::string error;
    std::string warning;
    if (!loader.LoadBinaryFromMemory(&source.model, &error, &warning, bytes.data(),
                                     static_cast<unsigned int>(bytes.size()), "",
                                     tinygltf::REQUIRE_VERSION))
        throw VrmLoadError("The glTF file cannot be read: " + error);
    // A glTF file that is not a VRM is never built: nothing more to read.
    if (doc->isVrm) Parser(source, limits, *doc).Run();
    return doc;
}

// Returns null, without touching the scene, for a document that is not a VRM or a 0.x one the
// options do not accept.
VrmInstance* VrmLoader::Build(const VrmDocument& doc, const VrmLoadOptions& options) {
    if (!doc.isVrm) return nullptr;
    if (doc.version == VrmVersion::Vrm0 && !options.acceptVrm0) return nullptr;

    // Each model gets material objects of its own, shared by its renderers; the mesh data is
    // shared by every model built from the document.
    std::vector<std::shared_ptr<Material>> materials;
    materials.reserve(doc.materials.size());
    for (const auto& material : doc.materials)
        materials.push_back(std::make_shared<Material>(*material));
    std::shared_ptr<Material> fallback;
    // Slots with no usable material share one default, made the first time it is needed.
    auto slotMaterial = [&](int m) {
        if (m >= 0 && static_cast<std::size_t>(m) < materials.size())
            return materials[static_cast<std::size_t>(m)];
        if (!fallback) {
            fallback = std::make_shared<Material>(kStandardShaderName);
            fallback->name = "Default";
            fallback->SetColor("_Color", glm::vec4(1.0f));
        }
        return fallback;
    };

    VrmInstance* instance = nullptr;
    Scene::Active().Build([&] {
        GameObject* root = GameObject::Create("VRM");
        // Indexed by node; entries of nodes not in `order` stay null.
        std::vector<GameObject*> objects(doc.nodes.size(), nullptr);
        // Parents come before children in `order`, so each parent exists when needed.
        for (int index : doc.order) {
            const VrmDocument::Node& node = doc.nodes[static_cast<std::size_t>(index)];
            int parent = doc.parents[static_cast<std::size_t>(index)];
            Transform* parentTransform =
                parent < 0 ? root->transform()
                           : objects[static_cast<std::size_t>(parent)]->transform();
            GameObject* object = GameObject::Create(node.name, parentTransform);
            object->transform()->localPosition = node.position;
            object->transform()->localRotation = node.rotation;
            object->transform()->localScale = node.scale;
            objects[static_cast<std::size_t>(index)] = object;
        }
        // A joint without an object gives null but still takes its place in `bones`, so the list
        // lines up with the bind poses.
        auto jointTransform = [&](int joint) -> Transform* {
            if (joint < 0 || !objects[static_cast<std::size_t>(joint)]) return nullptr;
            return objects[static_cast<std::size_t>(joint)]->transform();
        };
        // A second pass, because a skin may name joints that come later in `order` than the node
        // drawn with it.
        for (int index : doc.order) {
            const VrmDocument::Node& node = doc.nodes[static_cast<std::size_t>(index)];
            if (node.mesh < 0) continue;
            const VrmDocument::MeshEntry& entry = doc.meshes[static_cast<std::size_t>(node.mesh)];
            std::vector<std::shared_ptr<Material>> slots;
            for (int m : entry.materialSlots) slots.push_back(slotMaterial(m));
            GameObject* object = objects[static_cast<std::size_t>(index)];
            Renderer* renderer = nullptr;
            if (node.skin >= 0) {
                const VrmDocument::Skin& skin = doc.skins[static_cast<std::size_t>(node.skin)];
                auto* skinned = object->AddComponent<SkinnedMeshRenderer>();
                // at() finds its entry: PairMeshesWithSkins made one for each placed node's mesh
                // and skin.
                skinned->sharedMesh = doc.skinnedMeshes.at({node.mesh, node.skin});
                for (int joint : skin.joints) skinned->bones.push_back(jointTransform(joint));
                skinned->rootBone = jointTransform(skin.skeleton);
                renderer = skinned;
            } else {
                object->AddComponent<MeshFilter>()->sharedMesh = entry.mesh;
                renderer = object->AddComponent<MeshRenderer>();
            }
            renderer->SetSharedMaterials(std::move(slots));
            // With showMeshes off the renderers still exist, only disabled.
            renderer->SetEnabled(options.showMeshes);
        }
        auto* humanoid = root->AddComponent<HumanoidBoneMap>();
        // Bones on nodes outside the tree have no object and are skipped.
        for (const auto& [bone, node] : doc.humanBones)
            if (GameObject* object = objects[static_cast<std::size_t>(node)])
                humanoid->SetBone(bone, object->transform());
        instance = root->AddComponent<VrmInstance>();
        instance->version = doc.version;
        instance->metaName = doc.metaName;
        instance->humanoid = humanoid;
    });
    return instance;
}

VrmInstance* VrmLoader::LoadFromBytes(std::span<const std::uint8_t> bytes,
                                      const VrmLoadOptions& options) {
    // A document that Build turns down gives null here, while bytes that Parse refuses throw.
    return Build(*Parse(bytes, options.limits), options);
}

VrmInstance* VrmLoader::LoadFromPath(const std::filesystem::path& path,
                                     const VrmLoadOptions& options) {
    std::vector<std::uint8_t> bytes = ReadFile(path);
    return LoadFromBytes(bytes, options);
}

}  // namespace engine
