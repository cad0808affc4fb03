/*
 * Reads scene assets from GLB bytes, writes them back, and builds them as game objects.
 * ReadSceneAsset flattens the file's node tree into a list where parents stand before their
 * children, with meshes, terrain and component records attached; it creates no game objects, and
 * AddressableAssets runs it on its worker thread. What glTF has no field for travels in the extras
 * of the nodes, under the same names in reader and writer. InstantiateSceneAsset relies on the
 * parent order to build the hierarchy in one pass, then lets the factories registered in
 * SceneAssetComponentTypes add the components.
 */
#include "engine/assets/SceneAsset.h"

#include <cmath>
#include <cstring>
#include <sstream>

// tinygltf's implementation is compiled once, with the VRM loader; the same switches here.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include "engine/Scene.h"
#include "engine/physics/Physics.h"
#include "engine/physics/PhysicsMesh.h"

namespace engine {
namespace {

using json = nlohmann::json;

[[noreturn]] void Fail(const std::string& why) { throw SceneAssetError(why); }

// The bound of 1e9 also keeps the later casts to float finite. An empty vector passes, which is
// the case of a property that the file leaves out.
bool Finite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
    return true;
}

// Stands in for tinygltf's image decoder, which is switched off above. Answering true without
// decoding lets a file with embedded images load.
bool KeepImages(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                const unsigned char*, int, void*) {
    return true;
}

// The bytes of one accessor, checked to lie within its view and buffer.
struct AccessorBytes {
    // Not owned: it points into a buffer of the model, which must stay alive and unchanged while
    // this is in use.
    const std::uint8_t* base = nullptr;
    std::size_t count = 0;
    // Bytes from the start of one element to the next; larger than the element when a view
    // interleaves several attributes.
    std::size_t stride = 0;
    int componentType = 0;
};

// Follows the accessor to its view and buffer and checks every index and range on the way, so that
// the readers below can walk count elements at base + i * stride without tests of their own. The
// type must match exactly and the component type must be one of those given.
AccessorBytes View(const tinygltf::Model& m, int index, int type,
                   std::initializer_list<int> componentTypes) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.accessors.size())
        Fail("an accessor index is out of range");
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(index)];
    if (a.type != type) Fail("an accessor has an unexpected type");
    bool known = false;
    for (int t : componentTypes) known = known || a.componentType == t;
    if (!known) Fail("an accessor has an unexpected component type");
    // A sparse accessor overrides some elements with values stored elsewhere, which a plain walk
    // by stride would miss.
    if (a.sparse.isSparse) Fail("sparse accessors are not supported");
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size())
        Fail("an accessor has no buffer view");
    const tinygltf::BufferView& view = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= m.buffers.size())
        Fail("a buffer view names a missing buffer");
    const tinygltf::Buffer& buffer = m.buffers[static_cast<std::size_t>(view.buffer)];
    // The offset is tested first so that the subtraction cannot wrap. With 100 bytes, offset 90
    // and length 20, the second test is 20 > 10 and fails the file.
    if (view.byteOffset > buffer.data.size() ||
        view.byteLength > buffer.data.size() - view.byteOffset)
        Fail("a buffer view reaches past its buffer");
    // Gives the view's stride, or the element size when the view sets none; an unusable stride
    // comes back as -1.
    const int stride = a.ByteStride(view);
    if (stride <= 0) Fail("an accessor has an unusable stride");
    const std::size_t element =
        static_cast<std::size_t>(
            tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type))) *
        static_cast<std::size_t>(
            tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType)));
    // Tests whether the last element ends inside the view, dividing the room left because count
    // times stride could overflow. For 12-byte elements at stride 16 in a view of 60 bytes, (60 -
    // 12) / 16 = 3, so a count of 4 passes and 5 fails.
    if (a.count > 0 &&
        (a.byteOffset > view.byteLength || element > view.byteLength - a.byteOffset ||
         (a.count - 1) >
             (view.byteLength - a.byteOffset - element) / static_cast<std::size_t>(stride)))
        Fail("an accessor reaches past its buffer view");
    return {buffer.data.data() + view.byteOffset + a.byteOffset, a.count,
            static_cast<std::size_t>(stride), a.componentType};
}

// Serves positions and normals alike. NaN and infinity are refused here, before collision data is
// built from the vertices.
std::vector<glm::vec3> ReadVec3(const tinygltf::Model& m, int index) {
    AccessorBytes v = View(m, index, TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT});
    std::vector<glm::vec3> out(v.count);
    for (std::size_t i = 0; i < v.count; ++i) {
        // Copied one by one, as the stride may leave gaps and the bytes need not be aligned for
        // floats.
        std::memcpy(&out[i], v.base + i * v.stride, sizeof(glm::vec3));
        if (!std::isfinite(out[i].x) || !std::isfinite(out[i].y) || !std::isfinite(out[i].z))
            Fail("a vertex is not a finite number");
    }
    return out;
}

// Does not test the values, unlike ReadVec3; its caller ReadTerrain runs Validate on the finished
// terrain.
std::vector<float> ReadFloats(const tinygltf::Model& m, int index) {
    AccessorBytes v = View(m, index, TINYGLTF_TYPE_SCALAR, {TINYGLTF_COMPONENT_TYPE_FLOAT});
    std::vector<float> out(v.count);
    for (std::size_t i = 0; i < v.count; ++i)
        std::memcpy(&out[i], v.base + i * v.stride, sizeof(float));
    return out;
}

// Widens the three index types of glTF to 32 bits. Each index is checked against the vertex count
// of its own primitive, so it must be read before ReadMesh shifts it into the merged list.
std::vector<std::uint32_t> ReadIndices(const tinygltf::Model& m, int index, std::size_t vertices) {
    AccessorBytes v =
        View(m, index, TINYGLTF_TYPE_SCALAR,
             {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
              TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
    // Three indices make a triangle: 6 pass, 7 fail, and an empty list passes.
    if (v.count % 3 != 0) Fail("a triangle list has a partial triangle");
    std::vector<std::uint32_t> out(v.count);
    for (std::size_t i = 0; i < v.count; ++i) {
        const std::uint8_t* at = v.base + i * v.stride;
        std::uint32_t value = 0;
        if (v.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) {
            value = *at;
        } else if (v.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            std::uint16_t s;
            // memcpy is used because the address need not be aligned for the wider types.
            std::memcpy(&s, at, 2);
            value = s;
        } else {
            std::memcpy(&value, at, 4);
        }
        if (value >= vertices) Fail("an index is past the vertex count");
        out[i] = value;
    }
    return out;
}

// Merges the primitives of a glTF mesh into one Mesh with a common vertex list. Each primitive
// adds one submesh and one material, so that submesh i is drawn with materials[i].
std::shared_ptr<Mesh> ReadMesh(const tinygltf::Model& m, int index,
                               std::vector<std::shared_ptr<Material>>& materials) {
    if (index < 0 || static_cast<std::size_t>(index) >= m.meshes.size())
        Fail("a node names a missing mesh");
    const tinygltf::Mesh& gm = m.meshes[static_cast<std::size_t>(index)];
    auto mesh = std::make_shared<Mesh>();
    mesh->name = gm.name;
    for (const tinygltf::Primitive& p : gm.primitives) {
        if (p.mode != TINYGLTF_MODE_TRIANGLES) Fail("a primitive is not a triangle list");
        auto pos = p.attributes.find("POSITION");
        if (pos == p.attributes.end()) Fail("a primitive has no positions");
        std::vector<glm::vec3> vertices = ReadVec3(m, pos->second);
        std::vector<glm::vec3> normals;
        if (auto n = p.attributes.find("NORMAL"); n != p.attributes.end()) {
            normals = ReadVec3(m, n->second);
            if (normals.size() != vertices.size())
                Fail("a primitive's normals do not match its vertices");
        }
        if (p.indices < 0) Fail("a primitive has no indices");
        std::vector<std::uint32_t> indices = ReadIndices(m, p.indices, vertices.size());
        // The file counts indices from the primitive's own first vertex, the merged list from the
        // first of all. With 100 vertices already there, index 5 becomes 105.
        const auto offset = static_cast<std::uint32_t>(mesh->vertices.size());
        // The cap of 16777216 vertices also keeps index plus offset well within 32 bits.
        if (mesh->vertices.size() + vertices.size() > (1u << 24))
            Fail("a mesh has too many vertices");
        for (auto& i : indices) i += offset;
        // Once one primitive has normals, the list must be as long as the vertex list. Vertices
        // without a normal, in earlier primitives or in this one, get (0, 1, 0).
        if (!normals.empty() || !mesh->normals.empty()) {
            // Must run before this primitive's vertices are appended below: vertices.size() still
            // counts only the earlier ones, which is the length to fill up to.
            mesh->normals.resize(mesh->vertices.size(), glm::vec3(0, 1, 0));
            if (normals.empty()) normals.assign(vertices.size(), glm::vec3(0, 1, 0));
            mesh->normals.insert(mesh->normals.end(), normals.begin(), normals.end());
        }
        mesh->vertices.insert(mesh->vertices.end(), vertices.begin(), vertices.end());
        mesh->submeshes.push_back(std::move(indices));

        // Made even when the primitive names no material or one that does not exist; skipping it
        // would shift the materials of the submeshes that follow.
        auto material = std::make_shared<Material>("Standard");
        if (p.material >= 0 && static_cast<std::size_t>(p.material) < m.materials.size()) {
            const tinygltf::Material& gmat = m.materials[static_cast<std::size_t>(p.material)];
            material->name = gmat.name;
            const auto& c = gmat.pbrMetallicRoughness.baseColorFactor;
            // A colour that is not four finite numbers is ignored, and the material keeps the one
            // it was made with.
            if (c.size() == 4 && Finite(c))
                material->SetColor("_Color", {float(c[0]), float(c[1]), float(c[2]), float(c[3])});
        }
        materials.push_back(std::move(material));
    }
    return mesh;
}

// A node without extras gives an empty object, so that callers can search it without a test. Text
// that cannot be parsed gives a discarded value, which is not an object and so fails too.
json Extras(const tinygltf::Node& node) {
    if (node.extras_json_string.empty()) return json::object();
    json extras = json::parse(node.extras_json_string, nullptr, false);
    if (!extras.is_object()) Fail("a node's extras are not an object");
    return extras;
}

// The record holds resolution and size directly, while heights is the index of a float accessor in
// the binary part.
void ReadTerrain(const tinygltf::Model& m, const json& t, SceneAssetNode& node) {
    if (!t.is_object()) Fail("a terrain record is not an object");
    auto data = std::make_shared<TerrainData>();
    // A missing key gives a null value, which the type tests below refuse. Binding the results to
    // const references keeps these temporaries alive to the end of the function.
    const json& res = t.value("resolution", json());
    const json& size = t.value("size", json());
    const json& heights = t.value("heights", json());
    if (!res.is_number_integer() || !heights.is_number_integer() || !size.is_array() ||
        size.size() != 3)
        Fail("a terrain record lacks its resolution, size or heights");
    for (const json& s : size)
        if (!s.is_number()) Fail("a terrain size is not a number");
    // Read as 64 bits, so that the range is tested before the value is narrowed to int.
    const auto r = res.get<std::int64_t>();
    if (r < 2 || r > 4097) Fail("a terrain resolution is out of range");
    data->resolution = static_cast<int>(r);
    data->size = {size[0].get<float>(), size[1].get<float>(), size[2].get<float>()};
    data->heights = ReadFloats(m, heights.get<int>());
    // Validate complains with std::invalid_argument, which is turned into the SceneAssetError that
    // the other checks throw.
    try {
        data->Validate();
    } catch (const std::invalid_argument& e) {
        Fail(e.what());
    }
    // Comes after Validate, so that collision is built only from data that passed. The finished
    // data is then shared with the terrain collider when the asset is instantiated.
    data->BuildCollision();
    node.terrain = std::move(data);
    // A material that is missing or not an object leaves terrainMaterial unset, and the terrain is
    // then given no template.
    if (const json& mat = t.value("material", json()); mat.is_object()) {
        SceneAssetMaterial material;
        material.name = mat.value("name", std::string());
        material.shader = mat.value("shader", std::string("Standard"));
        node.terrainMaterial = material;
    }
}

// Takes the pose from glTF's own fields and the rest from the extras. The components must be read
// before the mesh, because they decide whether its collision tree is built.
void ReadNode(const tinygltf::Model& m, const tinygltf::Node& gn, SceneAssetNode& node) {
    node.name = gn.name;
    // glTF lets a node give a matrix in place of the three parts. Only the parts are read here, so
    // the pose would be lost without notice.
    if (!gn.matrix.empty()) Fail("node matrices are not supported");
    if (!Finite(gn.translation) || !Finite(gn.rotation) || !Finite(gn.scale))
        Fail("a node's pose is not finite");
    // A part that the file leaves out comes as an empty vector, and the node keeps its default.
    if (gn.translation.size() == 3)
        node.position = {float(gn.translation[0]), float(gn.translation[1]),
                         float(gn.translation[2])};
    if (gn.rotation.size() == 4) {
        // glTF stores x, y, z, w, but the constructor takes w first.
        Quaternion q(float(gn.rotation[3]), float(gn.rotation[0]), float(gn.rotation[1]),
                     float(gn.rotation[2]));
        const float len = glm::length(q);
        // Written as a negated comparison so that NaN would fail as well. The division then gives
        // unit length: (0, 0, 0, 2) becomes (0, 0, 0, 1).
        if (!(len > 1e-6f)) Fail("a node's rotation is not a rotation");
        node.rotation = q / len;
    }
    if (gn.scale.size() == 3)
        node.scale = {float(gn.scale[0]), float(gn.scale[1]), float(gn.scale[2])};

    const json extras = Extras(gn);
    if (auto it = extras.find("layer"); it != extras.end()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 31)
            Fail("a node's layer is out of range");
        node.layer = it->get<int>();
    }
    if (auto it = extras.find("active"); it != extras.end()) {
        if (!it->is_boolean()) Fail("a node's active flag is not a bool");
        node.active = it->get<bool>();
    }
    if (auto it = extras.find("components"); it != extras.end()) {
        if (!it->is_array() || it->size() > SceneAssetLimits::kMaxComponentsPerNode)
            Fail("a node's components are not a short list");
        for (const json& c : *it) {
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
                Fail("a component record has no type");
            // The whole record is kept, so that the factory can read its own properties from it.
            // Whether the type is known is decided only in InstantiateSceneAsset.
            node.components.push_back({c["type"].get<std::string>(), c});
        }
    }
    if (gn.mesh >= 0) {
        node.mesh = ReadMesh(m, gn.mesh, node.materials);
        // A value that is not a bool is ignored here, while a bad active flag fails the file.
        if (auto it = extras.find("readable"); it != extras.end() && it->is_boolean())
            node.mesh->isReadable = it->get<bool>();
        // The tree is built once during reading and shared by the instances made from this data. A
        // MeshCollider record on a node without a mesh has no effect.
        for (const auto& c : node.components)
            if (c.type == "MeshCollider")
                node.meshCollision = std::make_shared<TriangleBvh>(*node.mesh);
    }
    if (auto it = extras.find("terrain"); it != extras.end()) ReadTerrain(m, *it, node);
}

}  // namespace

// Checks sizes, lets tinygltf parse the container, then flattens the hierarchy. Nodes that the
// chosen scene does not reach are left out. The name comes from the caller, not from the file, and
// later becomes the name of the instance's root object.
std::shared_ptr<const SceneAssetData> ReadSceneAsset(std::span<const std::uint8_t> bytes,
                                                     std::string name) {
    if (bytes.size() > SceneAssetLimits::kMaxFileBytes) Fail("the file is too large");
    // A GLB starts with a header of 12 bytes, followed by 8 bytes that head the first chunk: 20 in
    // all.
    if (bytes.size() < 20) Fail("the file is too short for a GLB");
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(KeepImages, nullptr);
    // Makes tinygltf keep the extras as JSON text in extras_json_string, which Extras reads.
    loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
    std::string err, warn;
    bool ok = false;
    try {
        ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                         static_cast<unsigned int>(bytes.size()));
    } catch (const std::exception& e) {
        Fail(std::string("the file is not a GLB: ") + e.what());
    }
    if (!ok) Fail("the file is not a GLB: " + err);
    if (model.nodes.size() > SceneAssetLimits::kMaxNodes) Fail("the file has too many nodes");

    // Walk the hierarchy from the scene's roots: every node at most once, parents first.
    std::vector<int> roots;
    // Uses the default scene if its index is valid and the first scene otherwise. Without any
    // scene the roots stay empty, and so does the node list of the result.
    if (!model.scenes.empty()) {
        const int s = model.defaultScene >= 0 &&
                              static_cast<std::size_t>(model.defaultScene) < model.scenes.size()
                          ? model.defaultScene
                          : 0;
        roots = model.scenes[static_cast<std::size_t>(s)].nodes;
    }
    auto data = std::make_shared<SceneAssetData>();
    data->name = std::move(name);
    // Marks visited nodes, so that a cycle or a node with two parents ends in an error and not in
    // an endless walk or a duplicate.
    std::vector<bool> seen(model.nodes.size(), false);
    struct Pending {
        // The two indices count differently: node is a position in the file, parent a position in
        // data->nodes, with -1 for a root.
        int node, parent, depth;
    };
    std::vector<Pending> stack;
    // Pushed in reverse so that they come off the stack in file order. For roots 4 and 7, 7 is
    // pushed first and 4 is popped first; all descendants of 4 come out before 7.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, -1, 0});
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        // Must come before seen and model.nodes are indexed, since child lists hold raw numbers
        // from the file.
        if (p.node < 0 || static_cast<std::size_t>(p.node) >= model.nodes.size())
            Fail("a node index is out of range");
        if (seen[static_cast<std::size_t>(p.node)]) Fail("a node appears twice in the hierarchy");
        if (p.depth > SceneAssetLimits::kMaxDepth) Fail("the hierarchy is too deep");
        seen[static_cast<std::size_t>(p.node)] = true;
        const tinygltf::Node& gn = model.nodes[static_cast<std::size_t>(p.node)];
        SceneAssetNode node;
        node.parent = p.parent;
        ReadNode(model, gn, node);
        data->nodes.push_back(std::move(node));
        // The position in the flattened list, which may differ from p.node. The children record it
        // as their parent.
        const int self = static_cast<int>(data->nodes.size()) - 1;
        for (auto it = gn.children.rbegin(); it != gn.children.rend(); ++it)
            stack.push_back({*it, self, p.depth + 1});
    }
    return data;
}

namespace {

// Converts recursively, because tinygltf takes extras in its own value type. Null and anything
// else without a case become an empty value.
tinygltf::Value ToValue(const json& j) {
    switch (j.type()) {
        case json::value_t::boolean:
            return tinygltf::Value(j.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return tinygltf::Value(j.get<int>());
        case json::value_t::number_float:
            return tinygltf::Value(j.get<double>());
        case json::value_t::string:
            return tinygltf::Value(j.get<std::string>());
        case json::value_t::array: {
            tinygltf::Value::Array a;
            for (const json& e : j) a.push_back(ToValue(e));
            return tinygltf::Value(std::move(a));
        }
        case json::value_t::object: {
            tinygltf::Value::Object o;
            for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = ToValue(it.value());
            return tinygltf::Value(std::move(o));
        }
        default:
            return tinygltf::Value();
    }
}

// Appends raw data to the one buffer as a view and an accessor; answers the accessor's index.
int AddAccessor(tinygltf::Model& m, const void* data, std::size_t bytes, std::size_t count,
                int type, int componentType) {
    // glTF wants data aligned to its component size, and padding to 4 suits the floats and 32-bit
    // indices written here. With 6 bytes present, two zeros are added and the view starts at 8.
    auto& buffer = m.buffers[0].data;
    while (buffer.size() % 4) buffer.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.size();
    view.byteLength = bytes;
    const auto* p = static_cast<const std::uint8_t*>(data);
    buffer.insert(buffer.end(), p, p + bytes);
    m.bufferViews.push_back(view);
    // Each accessor has a view to itself, so its own offset stays 0. No stride is set either,
    // which means tightly packed elements.
    tinygltf::Accessor a;
    a.bufferView = static_cast<int>(m.bufferViews.size()) - 1;
    a.count = count;
    a.type = type;
    a.componentType = componentType;
    m.accessors.push_back(a);
    return static_cast<int>(m.accessors.size()) - 1;
}

}  // namespace

// Writes one GLB with a single scene and a single buffer, in the form that ReadSceneAsset takes.
// Node i of the asset becomes node i of the file. The asset's name is not stored, and reading may
// reorder nodes, because it lists them depth first.
std::vector<std::uint8_t> WriteSceneAsset(const SceneAssetData& asset) {
    tinygltf::Model m;
    m.asset.version = "2.0";
    m.asset.generator = "hollowfen";
    m.buffers.resize(1);
    tinygltf::Scene scene;
    for (std::size_t i = 0; i < asset.nodes.size(); ++i) {
        const SceneAssetNode& n = asset.nodes[i];
        // Ensures that m.nodes already holds the parent when the child is linked to it below, and
        // rules out cycles. The comparison is signed so that -1, a root, passes.
        if (n.parent >= static_cast<int>(i))
            throw std::invalid_argument("a node's parent must come first");
        tinygltf::Node gn;
        gn.name = n.name;
        gn.translation = {n.position.x, n.position.y, n.position.z};
        gn.rotation = {n.rotation.x, n.rotation.y, n.rotation.z, n.rotation.w};
        gn.scale = {n.scale.x, n.scale.y, n.scale.z};
        json extras = json::object();
        // Extras are written only where they differ from layer 0, active and readable; the reader
        // leaves a field alone when its key is absent.
        if (n.layer != 0) extras["layer"] = n.layer;
        if (!n.active) extras["active"] = false;
        if (!n.components.empty()) {
            json list = json::array();
            for (const auto& c : n.components) {
                json record = c.properties.is_object() ? c.properties : json::object();
                // Set after the properties are copied, so that c.type wins over a "type" among
                // them.
                record["type"] = c.type;
                list.push_back(record);
            }
            extras["components"] = list;
        }
        if (n.mesh) {
            if (!n.mesh->isReadable) extras["readable"] = false;
            tinygltf::Mesh gm;
            gm.name = n.mesh->name;
            for (std::size_t s = 0; s < n.mesh->submeshes.size(); ++s) {
                // One primitive per submesh, each with the whole vertex list: simple, and the
                // map's meshes are small.
                tinygltf::Primitive p;
                p.mode = TINYGLTF_MODE_TRIANGLES;
                p.attributes["POSITION"] = AddAccessor(
                    m, n.mesh->vertices.data(), n.mesh->vertices.size() * sizeof(glm::vec3),
                    n.mesh->vertices.size(), TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT);
                // AddAccessor has just appended the positions, so back() is their accessor. The
                // reference must not be used after the next AddAccessor call, which may move the
                // elements. glTF requires these bounds for positions.
                auto& pos = m.accessors.back();
                glm::vec3 lo(0.0f), hi(0.0f);
                // Starting from the first vertex keeps the origin out of the bounds: x values 3
                // and 5 give 3 to 5, not 0 to 5. An empty mesh gets zeros.
                if (!n.mesh->vertices.empty()) lo = hi = n.mesh->vertices[0];
                for (const auto& v : n.mesh->vertices) {
                    lo = glm::min(lo, v);
                    hi = glm::max(hi, v);
                }
                pos.minValues = {lo.x, lo.y, lo.z};
                pos.maxValues = {hi.x, hi.y, hi.z};
                // Written only with one normal per vertex, as ReadMesh refuses any other count.
                if (n.mesh->normals.size() == n.mesh->vertices.size() && !n.mesh->normals.empty())
                    p.attributes["NORMAL"] = AddAccessor(
                        m, n.mesh->normals.data(), n.mesh->normals.size() * sizeof(glm::vec3),
                        n.mesh->normals.size(), TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT);
                const auto& sub = n.mesh->submeshes[s];
                p.indices = AddAccessor(m, sub.data(), sub.size() * 4, sub.size(),
                                        TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
                // Only the name and the colour are stored. Without a material the index stays
                // negative, and ReadMesh then makes a plain one.
                if (s < n.materials.size() && n.materials[s]) {
                    tinygltf::Material gmat;
                    gmat.name = n.materials[s]->name;
                    const glm::vec4 c = n.materials[s]->GetColor("_Color");
                    gmat.pbrMetallicRoughness.baseColorFactor = {c.r, c.g, c.b, c.a};
                    m.materials.push_back(gmat);
                    p.material = static_cast<int>(m.materials.size()) - 1;
                }
                gm.primitives.push_back(p);
            }
            m.meshes.push_back(gm);
            gn.mesh = static_cast<int>(m.meshes.size()) - 1;
        }
        if (n.terrain) {
            json t;
            t["resolution"] = n.terrain->resolution;
            t["size"] = {n.terrain->size.x, n.terrain->size.y, n.terrain->size.z};
            // The heights go into the binary buffer, and the record keeps just the index of their
            // accessor.
            t["heights"] = AddAccessor(m, n.terrain->heights.data(), n.terrain->heights.size() * 4,
                                       n.terrain->heights.size(), TINYGLTF_TYPE_SCALAR,
                                       TINYGLTF_COMPONENT_TYPE_FLOAT);
            if (n.terrainMaterial)
                t["material"] = {{"name", n.terrainMaterial->name},
                                 {"shader", n.terrainMaterial->shader}};
            extras["terrain"] = t;
        }
        if (!extras.empty()) gn.extras = ToValue(extras);
        m.nodes.push_back(gn);
        if (n.parent < 0)
            scene.nodes.push_back(static_cast<int>(i));
        else
            m.nodes[static_cast<std::size_t>(n.parent)].children.push_back(static_cast<int>(i));
    }
    m.scenes.push_back(scene);
    m.defaultScene = 0;
    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    // The last two arguments switch pretty printing off and the binary GLB form on, the one that
    // LoadBinaryFromMemory reads.
    if (!writer.WriteGltfSceneToStream(&m, out, false, true))
        throw std::invalid_argument("the scene asset could not be written");
    const std::string s = out.str();
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

SceneAssetComponentTypes::SceneAssetComponentTypes() {
    // Registered although it does nothing, because InstantiateSceneAsset refuses types that have
    // no entry.
    Register("MeshCollider", [](GameObject&, const json&, Transform&) {});  // made with the mesh
    Register("BoxCollider", [](GameObject& object, const json& p, Transform&) {
        auto* box = object.AddComponent<BoxCollider>();
        // Answers the fallback unless the key holds exactly three finite numbers. One bad entry
        // discards the whole vector: [1, "a", 3] leaves the collider's own default in place.
        auto vec = [&](const char* key, Vector3 fallback) {
            const json& v = p.value(key, json());
            if (!v.is_array() || v.size() != 3) return fallback;
            Vector3 out;
            for (int i = 0; i < 3; ++i) {
                if (!v[static_cast<std::size_t>(i)].is_number()) return fallback;
                out[i] = v[static_cast<std::size_t>(i)].get<float>();
                if (!std::isfinite(out[i])) return fallback;
            }
            return out;
        };
        box->center = vec("center", box->center);
        box->size = vec("size", box->size);
    });
}

// A second registration under the same name replaces the first, built-in types included.
void SceneAssetComponentTypes::Register(const std::string& type, Factory factory) {
    factories_[type] = std::move(factory);
}

// Answers null for an unknown type. The pointer leads into the table, so it is meant for use at
// once.
const SceneAssetComponentTypes::Factory* SceneAssetComponentTypes::Find(
    const std::string& type) const {
    auto it = factories_.find(type);
    return it == factories_.end() ? nullptr : &it->second;
}

// Works in three passes: the objects with their meshes and terrain, then the component factories,
// then the inactive flags. Meshes and terrain data are handed on by shared pointer, so instances
// of one asset share them.
GameObject* InstantiateSceneAsset(const SceneAssetData& asset,
                                  const SceneAssetComponentTypes& types, const Vector3& position,
                                  const Quaternion& rotation, Transform* parent) {
    // All types are checked before the first object is created, so that an unknown one leaves
    // nothing half built. The factory pass below relies on this when it dereferences Find without
    // a test.
    for (const auto& node : asset.nodes)
        for (const auto& c : node.components)
            if (!types.Has(c.type)) Fail("unknown component type " + c.type);

    GameObject* root = nullptr;
    // Locals are captured by reference and root is returned right afterwards, so this depends on
    // Build running the function before it returns.
    Scene::Active().Build([&] {
        // An extra object above the file's roots takes the requested pose. The nodes keep their
        // local poses from the file, and several roots stay together as one instance.
        root = GameObject::Create(asset.name, parent);
        root->transform()->SetPositionAndRotation(position, rotation);
        // made[i] belongs to asset.nodes[i]. Since parents come first in the list, the parent's
        // object is there when a child asks for it.
        std::vector<GameObject*> made;
        made.reserve(asset.nodes.size());
        for (const auto& node : asset.nodes) {
            Transform* under = node.parent < 0
                                   ? root->transform()
                                   : made[static_cast<std::size_t>(node.parent)]->transform();
            GameObject* o = GameObject::Create(node.name, under);
            o->transform()->localPosition = node.position;
            o->transform()->localRotation = node.rotation;
            o->transform()->localScale = node.scale;
            o->layer = node.layer;
            if (node.mesh) {
                o->AddComponent<MeshFilter>()->sharedMesh = node.mesh;
                o->AddComponent<MeshRenderer>()->SetSharedMaterials(node.materials);
                // The tree exists only if the node had a MeshCollider record, which is why the
                // factory of that type has nothing left to do.
                if (node.meshCollision)
                    o->AddComponent<MeshCollider>()->SetSharedMesh(node.mesh, node.meshCollision);
            }
            if (node.terrain) {
                auto* terrain = o->AddComponent<Terrain>();
                terrain->terrainData = node.terrain;
                if (node.terrainMaterial) {
                    // Created anew for each instance, unlike the mesh materials, which come from
                    // the asset.
                    auto material = std::make_shared<Material>(node.terrainMaterial->shader);
                    material->name = node.terrainMaterial->name;
                    terrain->materialTemplate = std::move(material);
                }
                o->AddComponent<TerrainCollider>()->SetTerrainData(node.terrain);
            }
            made.push_back(o);
        }
        // A pass of its own, so that a factory can reach any node and not just those created
        // before its own. Each factory gets its object, its record and the transform of the
        // instance's root.
        for (std::size_t i = 0; i < asset.nodes.size(); ++i)
            for (const auto& c : asset.nodes[i].components)
                (*types.Find(c.type))(*made[i], c.properties, *root->transform());
        // Inactive last, so that the factories above saw the whole hierarchy.
        for (std::size_t i = 0; i < asset.nodes.size(); ++i)
            if (!asset.nodes[i].active) made[i]->SetActive(false);
    });
    return root;
}

}  // namespace engine
