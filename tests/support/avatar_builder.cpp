/*
 * Builds VRM avatars in memory for tests, together with the thumbnails, keys, Base64 text and
 * sealed containers that go with them. BuildAvatar walks one fixed bone table and fills two things
 * side by side: a glTF JSON tree, and a Bin that gathers the binary data and hands back indexes
 * for the JSON to use. The JSON names nodes, meshes, joints and materials by position, so the
 * order in which they are pushed is part of the result. AssembleGlb and AssembleGlbText then pad
 * both parts and frame them as one GLB.
 */
#include "avatar_builder.h"

#include <jpeglib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <stdexcept>

#include "engine/Png.h"
#include "engine/Rendering.h"

namespace hollowfen::test {

namespace {

using json = nlohmann::json;

// One row of the skeleton table. A row has an offset but no rotation, which lets BuildAvatar get
// world positions by adding and inverse bind matrices by negating.
struct BoneDef {
    const char* name;
    const char* parent;  // nullptr: under the model's root
    glm::vec3 offset;    // from the parent, engine axes (x right, y up, z forward)
};

// A standing figure about 1.6 m tall facing +z; the avatar's left is -x.
const std::vector<BoneDef>& Bones() {
    // Parents must come before their children: BuildAvatar looks a parent up in maps it is still
    // filling, and a name not yet there would read as node 0 at the origin. A row's position is
    // also its joint index in the skin. The offsets put the head at y = 0.9 + 0.1 + 0.12 + 0.12 +
    // 0.12 + 0.08 = 1.44.
    static const std::vector<BoneDef> bones = {
        {"hips", nullptr, {0.0f, 0.9f, 0.0f}},
        {"spine", "hips", {0.0f, 0.1f, 0.0f}},
        {"chest", "spine", {0.0f, 0.12f, 0.0f}},
        {"upperChest", "chest", {0.0f, 0.12f, 0.0f}},
        {"neck", "upperChest", {0.0f, 0.12f, 0.0f}},
        {"head", "neck", {0.0f, 0.08f, 0.0f}},
        {"leftEye", "head", {-0.03f, 0.06f, 0.08f}},
        {"rightEye", "head", {0.03f, 0.06f, 0.08f}},
        {"jaw", "head", {0.0f, 0.02f, 0.05f}},
        {"leftShoulder", "upperChest", {-0.05f, 0.1f, 0.0f}},
        {"leftUpperArm", "leftShoulder", {-0.1f, 0.0f, 0.0f}},
        {"leftLowerArm", "leftUpperArm", {-0.25f, 0.0f, 0.0f}},
        {"leftHand", "leftLowerArm", {-0.25f, 0.0f, 0.0f}},
        {"rightShoulder", "upperChest", {0.05f, 0.1f, 0.0f}},
        {"rightUpperArm", "rightShoulder", {0.1f, 0.0f, 0.0f}},
        {"rightLowerArm", "rightUpperArm", {0.25f, 0.0f, 0.0f}},
        {"rightHand", "rightLowerArm", {0.25f, 0.0f, 0.0f}},
        {"leftUpperLeg", "hips", {-0.09f, -0.05f, 0.0f}},
        {"leftLowerLeg", "leftUpperLeg", {0.0f, -0.4f, 0.0f}},
        {"leftFoot", "leftLowerLeg", {0.0f, -0.4f, 0.0f}},
        {"leftToes", "leftFoot", {0.0f, -0.05f, 0.1f}},
        {"rightUpperLeg", "hips", {0.09f, -0.05f, 0.0f}},
        {"rightLowerLeg", "rightUpperLeg", {0.0f, -0.4f, 0.0f}},
        {"rightFoot", "rightLowerLeg", {0.0f, -0.4f, 0.0f}},
        {"rightToes", "rightFoot", {0.0f, -0.05f, 0.1f}},
    };
    return bones;
}

// Collects the binary data along with the glTF buffer views and accessors that describe it.
// Entries are only appended, so an index once handed out stays right.
class Bin {
  public:
    // Appends `bytes` at a 4-byte boundary and answers the new buffer view's index.
    int View(std::span<const std::uint8_t> bytes) {
        while (data_.size() % 4) data_.push_back(0);
        // The offset is taken after the padding and before the insert, so it points at the view's
        // first byte. With 10 bytes stored, two zeros go in and the view starts at 12.
        json view = {{"buffer", 0}, {"byteOffset", data_.size()}, {"byteLength", bytes.size()}};
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        views_.push_back(view);
        return static_cast<int>(views_.size() - 1);
    }
    // Stores the values in a view of their own and describes them with one accessor. `count` is in
    // elements of `type`, not entries of the vector: 9 floats as VEC3 count 3. The bytes are
    // copied as they lie in memory, which relies on a little-endian machine, since glTF data is
    // little-endian.
    template <typename T>
    int Accessor(const std::vector<T>& values, int componentType, const char* type,
                 std::size_t count, json extra = json::object()) {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(values.data()),
                                            values.size() * sizeof(T));
        json accessor = {{"bufferView", View(bytes)},
                         {"componentType", componentType},
                         {"type", type},
                         {"count", count}};
        // `extra` brings members that only some accessors need, such as the min and max of
        // positions.
        accessor.update(extra);
        accessors_.push_back(accessor);
        return static_cast<int>(accessors_.size() - 1);
    }
    std::vector<std::uint8_t>& data() { return data_; }
    json& views() { return views_; }
    json& accessors() { return accessors_; }

  private:
    std::vector<std::uint8_t> data_;
    json views_ = json::array();
    json accessors_ = json::array();
};

// glTF component type codes; they must match the element type of the vector given to Accessor.
constexpr int kFloat = 5126;
constexpr int kUnsignedShort = 5123;

// Engine axes to the file's: VRM 1.0 mirrors x, 0.x mirrors z.
glm::vec3 ToFile(AvatarVersion version, glm::vec3 v) {
    // Flipping one axis turns the engine's left-handed axes into right-handed ones. The left eye
    // at (-0.03, 1.5, 0.08) becomes (0.03, 1.5, 0.08) in 1.0 and (-0.03, 1.5, -0.08) in 0.x, so
    // the figure faces +z in one and -z in the other. Normals go through the same flip.
    if (version == AvatarVersion::Vrm1)
        v.x = -v.x;
    else
        v.z = -v.z;
    return v;
}

json Vec(const glm::vec3& v) { return json::array({v.x, v.y, v.z}); }

// Flat arrays: each vertex has three floats in positions and in normals, and four entries in
// joints and in weights. They must grow in step, as PrimitiveJson takes the vertex count from
// positions alone.
struct Primitive {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint16_t> joints;
    std::vector<float> weights;
    std::vector<std::uint16_t> indices;
};

// One small triangle at each bone, held by that bone alone.
void AddBoneTriangle(Primitive& p, AvatarVersion version, glm::vec3 at, std::uint16_t bone) {
    // Indices count vertices of the whole primitive, so a new triangle starts after those already
    // there: 9 stored floats make this 3.
    auto first = static_cast<std::uint16_t>(p.positions.size() / 3);
    const glm::vec3 corners[3] = {{-0.02f, 0.0f, 0.0f}, {0.02f, 0.0f, 0.0f}, {0.0f, 0.03f, 0.0f}};
    for (const glm::vec3& c : corners) {
        glm::vec3 v = ToFile(version, at + c);
        p.positions.insert(p.positions.end(), {v.x, v.y, v.z});
        glm::vec3 n = ToFile(version, {0.0f, 0.0f, 1.0f});
        p.normals.insert(p.normals.end(), {n.x, n.y, n.z});
        // glTF wants four slots per vertex; the unused ones get weight 0.
        p.joints.insert(p.joints.end(), {bone, 0, 0, 0});
        p.weights.insert(p.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Counter-clockwise seen from the front in the file's right-handed axes.
    if (version == AvatarVersion::Vrm1)
        p.indices.insert(p.indices.end(), {first, static_cast<std::uint16_t>(first + 1),
                                           static_cast<std::uint16_t>(first + 2)});
    else
        p.indices.insert(p.indices.end(), {first, static_cast<std::uint16_t>(first + 2),
                                           static_cast<std::uint16_t>(first + 1)});
}

// A tube of grid x grid vertices around the segment from the bone's parent to the bone, held
// by both (more by the nearer one), for bodies of a realistic size.
void AddBoneTube(Primitive& p, AvatarVersion version, glm::vec3 from, glm::vec3 to,
                 std::uint16_t bone, std::uint16_t parent, int grid) {
    // `grid` must be at least 2, since t divides by grid - 1; BuildAvatar comes here only for
    // grids above 1. The 17 upper-body bones share one primitive, so 16-bit indices allow a grid
    // of up to 62 (17 * 62 * 62 = 65,348 vertices).
    const auto first = static_cast<std::uint32_t>(p.positions.size() / 3);
    const glm::vec3 axis = to - from;
    // The helper axis must not run along the segment, or the cross product would vanish. A mostly
    // upright segment takes x, the others take y.
    const glm::vec3 side =
        std::abs(axis.y) > 0.5f * glm::length(axis) ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    // u and w span the plane of the rings. The tiny addition keeps the cross product above zero
    // even for a segment of no length, which normalize would turn into NaN.
    const glm::vec3 u = glm::normalize(glm::cross(axis + glm::vec3(1e-6f), side));
    const glm::vec3 w = glm::normalize(glm::cross(axis + glm::vec3(1e-6f), u));
    for (int i = 0; i < grid; ++i) {
        // t runs from 0 at the parent to 1 at the bone and doubles as the bone's weight: with a
        // grid of 35, row 0 is held by the parent alone, row 17 half and half, row 34 by the bone
        // alone.
        const float t = static_cast<float>(i) / static_cast<float>(grid - 1);
        for (int j = 0; j < grid; ++j) {
            // Dividing by grid, not grid - 1, stops one step short of the full circle, so no
            // vertex is doubled; the modulo in the index loop closes the ring.
            const float a = 6.2831853f * static_cast<float>(j) / static_cast<float>(grid);
            const glm::vec3 n = std::cos(a) * u + std::sin(a) * w;
            const glm::vec3 v = ToFile(version, from + t * axis + 0.04f * n);
            const glm::vec3 fn = ToFile(version, n);
            p.positions.insert(p.positions.end(), {v.x, v.y, v.z});
            p.normals.insert(p.normals.end(), {fn.x, fn.y, fn.z});
            p.joints.insert(p.joints.end(), {bone, parent, 0, 0});
            p.weights.insert(p.weights.end(), {t, 1.0f - t, 0.0f, 0.0f});
        }
    }
    const auto g = static_cast<std::uint32_t>(grid);
    // Two triangles per cell: a and b are neighbours on ring i, c and d their counterparts on ring
    // i + 1. A grid of 35 has 34 * 35 cells and so 7,140 indices.
    for (std::uint32_t i = 0; i + 1 < g; ++i)
        for (std::uint32_t j = 0; j < g; ++j) {
            const auto a = static_cast<std::uint16_t>(first + i * g + j);
            const auto b = static_cast<std::uint16_t>(first + i * g + (j + 1) % g);
            const auto c = static_cast<std::uint16_t>(a + g);
            const auto d = static_cast<std::uint16_t>(b + g);
            p.indices.insert(p.indices.end(), {a, b, c, b, d, c});
        }
}

// Writes the arrays into the bin and answers the JSON that refers to them. Without `skinned`,
// joints and weights are left out although the primitive holds them.
json PrimitiveJson(Bin& bin, const Primitive& p, int material, bool skinned) {
    std::size_t count = p.positions.size() / 3;
    // glTF requires min and max on position accessors. The positions are in the file's axes
    // already, so the bounds are too.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p.positions[i * 3 + static_cast<std::size_t>(c)]);
            hi[c] = std::max(hi[c], p.positions[i * 3 + static_cast<std::size_t>(c)]);
        }
    json attributes = {
        {"POSITION",
         bin.Accessor(p.positions, kFloat, "VEC3", count, {{"min", Vec(lo)}, {"max", Vec(hi)}})},
        {"NORMAL", bin.Accessor(p.normals, kFloat, "VEC3", count)},
    };
    if (skinned) {
        attributes["JOINTS_0"] = bin.Accessor(p.joints, kUnsignedShort, "VEC4", count);
        attributes["WEIGHTS_0"] = bin.Accessor(p.weights, kFloat, "VEC4", count);
    }
    return {{"attributes", attributes},
            {"indices", bin.Accessor(p.indices, kUnsignedShort, "SCALAR", p.indices.size())},
            {"material", material},
            {"mode", 4}};
}

// A grid of vertices shared by every primitive of one mesh; each primitive draws its own run of
// the grid's triangles.
void AddSharedMesh(Bin& bin, json& meshes, int primitives, std::size_t positionBytes) {
    // A vertex takes 12 bytes and the size is rounded down to whole vertices: 1,000 bytes give 83.
    // At least three are made so that triangle 0 exists.
    std::size_t count = std::max<std::size_t>(positionBytes / 12, 3);
    std::vector<float> positions(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        positions[i * 3] = static_cast<float>(i % 1024) * 0.001f;
        positions[i * 3 + 1] = static_cast<float>(i / 1024) * 0.001f;
        positions[i * 3 + 2] = 0.0f;
    }
    int position = bin.Accessor(positions, kFloat, "VEC3", count,
                                {{"min", {0.0, 0.0, 0.0}}, {"max", {1.0, 1.0, 0.0}}});
    positions = {};
    std::size_t triangles = count / 3;
    json list = json::array();
    for (int p = 0; p < primitives; ++p) {
        // Multiplying before dividing leaves no gap or overlap between slices. 100 vertices make
        // 33 triangles, and four primitives start at 0, 8, 16 and 24, the last one taking 9.
        std::size_t from =
            triangles * static_cast<std::size_t>(p) / static_cast<std::size_t>(primitives);
        std::size_t to =
            triangles * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(primitives);
        // 32-bit here, since a large position buffer has more vertices than 16 bits can number.
        std::vector<std::uint32_t> indices;
        indices.reserve((to - from) * 3);
        for (std::size_t t = from; t < to; ++t)
            for (std::size_t k = 0; k < 3; ++k)
                indices.push_back(static_cast<std::uint32_t>(t * 3 + k));
        // With more primitives than triangles some slices are empty. They draw triangle 0 instead,
        // as a glTF accessor needs at least one element.
        if (indices.empty()) indices = {0, 1, 2};
        list.push_back({{"attributes", {{"POSITION", position}}},
                        {"indices", bin.Accessor(indices, 5125, "SCALAR", indices.size())},
                        {"material", p % 2},
                        {"mode", 4}});
    }
    meshes.push_back({{"name", "Shared"}, {"primitives", list}});
}

// Reads four bytes, lowest first, the order GLB uses: 10 01 00 00 in hex is 272. The caller must
// make sure that at + 3 is inside the span.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The counterpart of U32. Shifting makes the result independent of the machine's byte order.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

const std::vector<std::string>& AvatarBoneNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& b : Bones()) out.push_back(b.name);
        return out;
    }();
    return names;
}

// Some indexes are written before their targets exist, so the blocks must keep their order: meshes
// Body 0, Face 1 and Shared 2, materials Skin 0 and Cloth 1. Whatever adds to the bin has to run
// before its views and accessors are copied into the document at the end.
std::vector<std::uint8_t> BuildAvatar(const AvatarSpec& spec) {
    const AvatarVersion v = spec.version;
    const auto& bones = Bones();
    Bin bin;

    // Nodes: 0 the model's root, 1 the body, then the bones, then the face renderers.
    json nodes = json::array();
    nodes.push_back({{"name", "Root"}, {"children", json::array({1})}});
    nodes.push_back({{"name", "Body"}, {"mesh", 0}, {"skin", 0}});
    std::map<std::string, int> boneNode;
    std::map<std::string, glm::vec3> world;
    // The 25 bones become nodes 2 to 26. A node stores its offset from the parent in the file's
    // axes, while `world` keeps summed positions in engine axes for the meshes and the bind pose.
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const BoneDef& b = bones[i];
        int index = static_cast<int>(nodes.size());
        boneNode[b.name] = index;
        world[b.name] = (b.parent ? world[b.parent] : glm::vec3(0.0f)) + b.offset;
        nodes.push_back(
            {{"name", std::string("J_") + b.name}, {"translation", Vec(ToFile(v, b.offset))}});
        if (b.parent)
            nodes[static_cast<std::size_t>(boneNode[b.parent])]["children"].push_back(index);
        else
            nodes[0]["children"].push_back(index);
    }
    // Chains of four plain nodes under the head.
    for (int i = 0; i < spec.extraBones; ++i) {
        int index = static_cast<int>(nodes.size());
        // Every fourth node starts a new chain at the head and the others hang from the node made
        // just before: i = 4 gives node 31 under the head, i = 5 gives node 32 under node 31.
        const int parent = i % 4 == 0 ? boneNode["head"] : index - 1;
        nodes.push_back(
            {{"name", "J_Sec_" + std::to_string(i)},
             {"translation", Vec(ToFile(v, {0.01f * static_cast<float>(i % 7), -0.03f, -0.02f}))}});
        nodes[static_cast<std::size_t>(parent)]["children"].push_back(index);
    }
    std::vector<std::string> faces = {"Face"};
    faces.insert(faces.end(), spec.extraRenderers.begin(), spec.extraRenderers.end());
    // All face renderers share mesh 1, so an extra one adds a node but no vertex data.
    for (const auto& face : faces) {
        int index = static_cast<int>(nodes.size());
        nodes.push_back({{"name", face}, {"mesh", 1}});
        nodes[static_cast<std::size_t>(boneNode["head"])]["children"].push_back(index);
    }

    // The body: the upper body with the toon material, the legs with the other one.
    Primitive upper, legs;
    for (std::size_t i = 0; i < bones.size(); ++i) {
        std::string name = bones[i].name;
        // Matching parts of names catches the upper and lower legs, feet and toes of both sides, 8
        // of the 25 bones.
        bool leg = name.find("Leg") != std::string::npos ||
                   name.find("Foot") != std::string::npos || name.find("Toes") != std::string::npos;
        if (spec.bodyGrid > 1) {
            const char* parentName = bones[i].parent;
            // The hips have no parent, so their tube starts 0.1 below them to have a length.
            const glm::vec3 from =
                parentName ? world[parentName] : world[name] - glm::vec3(0, 0.1f, 0);
            std::uint16_t parent = static_cast<std::uint16_t>(i);
            // Finds the parent's row, which is its joint index because the joints list below
            // follows the table's order.
            for (std::size_t k = 0; k < bones.size(); ++k)
                if (parentName && bones[k].name == std::string(parentName))
                    parent = static_cast<std::uint16_t>(k);
            AddBoneTube(leg ? legs : upper, v, from, world[name], static_cast<std::uint16_t>(i),
                        parent, spec.bodyGrid);
        } else {
            AddBoneTriangle(leg ? legs : upper, v, world[name], static_cast<std::uint16_t>(i));
        }
    }
    json meshes = json::array();
    meshes.push_back({{"name", "Body"},
                      {"primitives", json::array({PrimitiveJson(bin, upper, 0, true),
                                                  PrimitiveJson(bin, legs, 1, true)})}});
    // The face: two triangles in front of the head.
    Primitive face;
    glm::vec3 head = world["head"] + glm::vec3(0.0f, 0.05f, 0.09f);
    // The bone number is a filler, as this mesh is written without joints.
    AddBoneTriangle(face, v, head, 0);
    AddBoneTriangle(face, v, head + glm::vec3(0.0f, 0.03f, 0.0f), 0);
    meshes.push_back(
        {{"name", "Face"}, {"primitives", json::array({PrimitiveJson(bin, face, 0, false)})}});
    if (spec.sharedPrimitives > 0) {
        AddSharedMesh(bin, meshes, spec.sharedPrimitives, spec.sharedPositionBytes);
        int index = static_cast<int>(nodes.size());
        nodes.push_back({{"name", "Shared"}, {"mesh", static_cast<int>(meshes.size() - 1)}});
        nodes[0]["children"].push_back(index);
    }

    // Bind pose: each bone's world-to-local matrix, in the file's axes.
    std::vector<float> inverseBind;
    json joints = json::array();
    // Joints and matrices pair up by position, so both are filled in the same loop.
    for (const auto& b : bones) {
        glm::vec3 w = ToFile(v, world[b.name]);
        // Bones have no rotation or scale, so the inverse is just the negated world position. glTF
        // stores matrices by column, which puts the translation in entries 12 to 14: 0, -1.44, 0
        // for the head.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w.x, -w.y, -w.z, 1};
        inverseBind.insert(inverseBind.end(), m, m + 16);
        joints.push_back(boneNode[b.name]);
    }
    json skins = json::array(
        {{{"joints", joints},
          {"skeleton", boneNode["hips"]},
          {"inverseBindMatrices", bin.Accessor(inverseBind, kFloat, "MAT4", bones.size())}}});

    json materials = json::array();
    json skin = {{"name", "Skin"},
                 {"pbrMetallicRoughness", {{"baseColorFactor", {1.0, 0.9, 0.8, 1.0}}}}};
    json cloth = {{"name", "Cloth"},
                  {"pbrMetallicRoughness",
                   {{"baseColorFactor", {0.2, 0.3, 0.6, 1.0}},
                    {"metallicFactor", 0.0},
                    {"roughnessFactor", 0.8}}}};
    // In 1.0 the toon settings sit on the material itself; 0.x has them in materialProperties
    // further down.
    if (v == AvatarVersion::Vrm1)
        skin["extensions"] = {{"VRMC_materials_mtoon",
                               {{"specVersion", "1.0"}, {"shadeColorFactor", {0.6, 0.4, 0.4}}}}};
    materials.push_back(skin);
    materials.push_back(cloth);

    json images = json::array();
    json textures = json::array();
    if (spec.thumbnail) {
        std::vector<std::uint8_t> picture =
            spec.thumbnailJpeg
                ? SolidJpeg(spec.thumbnailWidth, spec.thumbnailHeight, spec.thumbnailColor)
                : SolidPng(spec.thumbnailWidth, spec.thumbnailHeight, spec.thumbnailColor);
        images.push_back({{"name", "thumbnail"},
                          {"bufferView", bin.View(picture)},
                          {"mimeType", spec.thumbnailJpeg ? "image/jpeg" : "image/png"}});
        // 1.0 names the picture by image index, 0.x by texture index, hence the texture entry.
        textures.push_back({{"source", 0}});
    }
    if (spec.paddingBytes > 0) {
        // Nothing refers to this view, so its index is dropped. The bytes vary instead of
        // repeating one value; the first three are 0, 158 and 60.
        std::vector<std::uint8_t> padding(spec.paddingBytes);
        for (std::size_t i = 0; i < padding.size(); ++i)
            padding[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        bin.View(padding);
    }

    // 1.0 keys the bones by name in an object; 0.x has a list whose entries carry the name.
    json humanBones = v == AvatarVersion::Vrm1 ? json::object() : json::array();
    for (const auto& b : bones) {
        if (v == AvatarVersion::Vrm1)
            humanBones[b.name] = {{"node", boneNode[b.name]}};
        else
            humanBones.push_back(
                {{"bone", b.name}, {"node", boneNode[b.name]}, {"useDefaultValues", true}});
    }

    json gltf = {{"asset", {{"version", "2.0"}, {"generator", "hollowfen-make-avatar"}}},
                 {"scene", 0},
                 {"scenes", json::array({{{"nodes", json::array({0})}}})},
                 {"nodes", nodes},
                 {"meshes", meshes},
                 {"skins", skins},
                 {"materials", materials}};
    // glTF allows no empty arrays here, so without a thumbnail both members are left out.
    if (!images.empty()) {
        gltf["images"] = images;
        gltf["textures"] = textures;
    }
    if (v == AvatarVersion::Vrm1) {
        json meta = {{"version", "1.0"},
                     {"authors", json::array({"Hollowfen"})},
                     {"licenseUrl", "https://vrm.dev/licenses/1.0/"},
                     {"avatarPermission", "onlyAuthor"},
                     {"commercialUsage", "personalNonProfit"}};
        if (spec.name) meta["name"] = *spec.name;
        if (spec.thumbnail) meta["thumbnailImage"] = 0;
        gltf["extensionsUsed"] = json::array({"VRMC_vrm", "VRMC_materials_mtoon"});
        gltf["extensions"] = {
            {"VRMC_vrm",
             {{"specVersion", "1.0"}, {"meta", meta}, {"humanoid", {{"humanBones", humanBones}}}}}};
    } else {
        json meta = {
            {"version", "1.0"}, {"author", "Hollowfen"}, {"allowedUserName", "OnlyAuthor"}};
        if (spec.name) meta["title"] = *spec.name;
        // 0.x always gets this member, with -1 for no picture, while 1.0 leaves its member out.
        meta["texture"] = spec.thumbnail ? 0 : -1;
        // These entries match the glTF materials by position, so they must stay in the order Skin,
        // Cloth.
        json properties = json::array(
            {{{"name", "Skin"},
              {"shader", "VRM/MToon"},
              {"renderQueue", 2000},
              {"floatProperties", json::object()},
              {"vectorProperties",
               {{"_Color", {1.0, 0.9, 0.8, 1.0}}, {"_ShadeColor", {0.6, 0.4, 0.4, 1.0}}}},
              {"keywordMap", {{"MTOON_OUTLINE_NONE", true}}},
              {"tagMap", {{"RenderType", "Opaque"}}}},
             {{"name", "Cloth"},
              {"shader", "VRM_USE_GLTFSHADER"},
              {"renderQueue", 2000},
              {"floatProperties", json::object()},
              {"vectorProperties", json::object()},
              {"keywordMap", json::object()},
              {"tagMap", json::object()}}});
        gltf["extensionsUsed"] = json::array({"VRM"});
        gltf["extensions"] = {{"VRM",
                               {{"exporterVersion", "hollowfen-make-avatar"},
                                {"specVersion", "0.0"},
                                {"meta", meta},
                                {"humanoid", {{"humanBones", humanBones}}},
                                {"materialProperties", properties}}}};
    }
    // A placeholder: AssembleGlb puts in the real length, since this buffer has no uri.
    gltf["buffers"] = json::array({{{"byteLength", 0}}});
    gltf["bufferViews"] = bin.views();
    gltf["accessors"] = bin.accessors();
    return AssembleGlb(gltf, bin.data());
}

// Works on copies, so the caller's document keeps its own byteLength. dump() throws on strings
// that are not UTF-8; such text has to go to AssembleGlbText directly.
std::vector<std::uint8_t> AssembleGlb(const json& gltfIn, std::span<const std::uint8_t> binIn) {
    json gltf = gltfIn;
    std::vector<std::uint8_t> bin(binIn.begin(), binIn.end());
    while (bin.size() % 4) bin.push_back(0);
    // The checks let documents that are malformed on purpose pass through unchanged, where
    // indexing a value of the wrong type would throw. A buffer with a uri keeps its data elsewhere
    // and so its stated length.
    if (gltf.contains("buffers") && gltf["buffers"].is_array() && !gltf["buffers"].empty() &&
        gltf["buffers"][0].is_object() && !gltf["buffers"][0].contains("uri"))
        gltf["buffers"][0]["byteLength"] = binIn.size();
    return AssembleGlbText(gltf.dump(), bin);
}

// Chunks must end on a 4-byte boundary. The JSON is filled up with spaces, which a parser skips,
// and the binary data with zeros. The text itself is never parsed here.
std::vector<std::uint8_t> AssembleGlbText(std::string text, std::span<const std::uint8_t> binIn) {
    std::vector<std::uint8_t> bin(binIn.begin(), binIn.end());
    while (bin.size() % 4) bin.push_back(0);
    while (text.size() % 4) text.push_back(' ');
    std::vector<std::uint8_t> out;
    // The file header takes 12 bytes and each chunk header 8. Text of 5 bytes and 3 binary bytes
    // are padded to 8 and 4, giving 12 + 8 + 8 + 8 + 4 = 40. With no binary data its whole chunk
    // is left out.
    std::size_t total = 12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size());
    PutU32(out, 0x46546C67);
    PutU32(out, 2);
    PutU32(out, static_cast<std::uint32_t>(total));
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    PutU32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        PutU32(out, static_cast<std::uint32_t>(bin.size()));
        PutU32(out, 0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

// The JSON chunk comes first: its length lies at byte 12 and its text starts at byte 20, after the
// file header and the chunk's own. Malformed text makes json::parse throw.
json GlbJson(std::span<const std::uint8_t> glb) {
    if (glb.size() < 20) throw std::invalid_argument("not a GLB file");
    std::uint32_t length = U32(glb, 12);
    // Widened to size_t before adding, so that a length near the 32-bit limit does not wrap round
    // where size_t has 64 bits.
    if (20 + static_cast<std::size_t>(length) > glb.size())
        throw std::invalid_argument("not a GLB file");
    return json::parse(glb.begin() + 20, glb.begin() + 20 + length);
}

std::vector<std::uint8_t> SolidPng(int width, int height, std::array<std::uint8_t, 4> rgba) {
    engine::Texture2D texture(width, height, false);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], rgba.data(), 4);
    texture.SetPixels(width, height, std::move(pixels));
    std::vector<std::uint8_t> png = engine::Png::Encode(texture);
    // An empty result counts as failure, so callers never get a thumbnail of no bytes.
    if (png.empty()) throw std::runtime_error("PNG encoding failed");
    return png;
}

std::vector<std::uint8_t> SolidJpeg(int width, int height, std::array<std::uint8_t, 4> rgba) {
    // The encoder's default error handler ends the process, which is fine for a test tool.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    // jpeg_set_defaults chooses its settings from the input colour space, so these fields have to
    // be set first.
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) std::memcpy(&row[i], rgba.data(), 3);
    // One row buffer serves the whole picture. jpeg_write_scanlines moves next_scanline on, which
    // ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffer and size are final only after jpeg_finish_compress. The memory comes from malloc and
    // outlives the compressor, so it is copied and then freed here.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// 32 bytes is the length SealContainer insists on. RAND_bytes reports success as exactly 1.
std::vector<std::uint8_t> RandomContainerKey() {
    std::vector<std::uint8_t> key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("no random bytes");
    return key;
}

std::string Base64(std::span<const std::uint8_t> bytes) {
    // Every 3 bytes started give 4 characters, and EVP_EncodeBlock adds a closing NUL that needs
    // room too. A 32-byte key takes 44 + 1 characters; the returned count leaves the NUL out, so
    // the resize cuts it off.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
    if (text.size() % 4) throw std::invalid_argument("not Base64");
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) throw std::invalid_argument("not Base64");
    // EVP_DecodeBlock counts the bytes that '=' stands for as zeros in its result. 44 characters
    // with one '=' decode to 33 bytes, of which 32 are kept.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding++;
    if (text.size() > 1 && text[text.size() - 2] == '=') padding++;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

std::vector<std::uint8_t> SealContainer(std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> key) {
    if (key.size() != 32) throw std::invalid_argument("the key must be 32 bytes");
    // Nonce, ciphertext and tag share one buffer. GCM does not lengthen the data, so 100 bytes of
    // plaintext give 128: nonce at 0, ciphertext at 12, tag at 112.
    std::vector<std::uint8_t> out(12 + plaintext.size() + 16);
    if (RAND_bytes(out.data(), 12) != 1) throw std::runtime_error("no random bytes");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int len = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
    // because the length must be known by that time. The nonce is read straight from the front of
    // `out`.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data());
    if (ok && !plaintext.empty())
        ok = EVP_EncryptUpdate(ctx.get(), out.data() + 12, &len, plaintext.data(),
                               static_cast<int>(plaintext.size()));
    // The tag exists only after the final step, which adds no bytes in GCM. A failure anywhere
    // leaves `ok` false and skips the remaining calls.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + len, &len) &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16,
                             out.data() + 12 + plaintext.size());
    if (!ok) throw std::runtime_error("sealing failed");
    return out;
}

// Creates missing parent directories and replaces an existing file. A bare file name has no parent
// to create.
void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Stream buffer iterators read raw bytes without skipping white space. An empty file gives an
// empty vector, one that cannot be opened throws.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

}  // namespace hollowfen::test
