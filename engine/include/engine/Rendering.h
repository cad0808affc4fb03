#pragma once
// Renderer records: textures, meshes, materials and the components that draw them. Nothing is
// drawn headless; the loaders fill these and the client's code and tests read and change them.
#include <cstdint>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/GameObject.h"

namespace engine {

// A 2D picture with 8-bit RGBA pixels, rows from the top.
class Texture2D {
  public:
    Texture2D(int width, int height, bool mipmaps);

    int width() const { return width_; }
    int height() const { return height_; }
    bool mipmaps() const { return mipmaps_; }
    // width * height * 4 bytes.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // Takes another size and its pixels (as an image decoder does); the size must match the
    // pixel count.
    void SetPixels(int width, int height, std::vector<std::uint8_t> rgba);

  private:
    int width_;
    int height_;
    bool mipmaps_;
    std::vector<std::uint8_t> pixels_;
};

// Triangle mesh data, already in the engine's axes. Each submesh is drawn with the material in
// the same slot of its renderer.
class Mesh {
  public:
    std::string name;
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;  // empty or one per vertex
    std::vector<glm::vec2> uv;       // empty or one per vertex
    // Skinning: empty or one per vertex; indices into the renderer's bone list.
    std::vector<glm::uvec4> boneIndices;
    std::vector<glm::vec4> boneWeights;
    // One per bone of the skinned renderer: the bone's world-to-local matrix in the bind pose.
    std::vector<glm::mat4> bindposes;
    std::vector<std::vector<std::uint32_t>> submeshes;  // triangle lists
    // Whether code may read the data on the CPU (navigation builds skip meshes that are not).
    bool isReadable = true;

    int subMeshCount() const { return static_cast<int>(submeshes.size()); }
};

class Material {
  public:
    explicit Material(std::string shaderName);

    std::string name;
    std::string shaderName;

    bool HasColor(const std::string& property) const;
    // Unset properties read as (0, 0, 0, 0).
    glm::vec4 GetColor(const std::string& property) const;
    void SetColor(const std::string& property, const glm::vec4& color);
    bool HasFloat(const std::string& property) const;
    float GetFloat(const std::string& property) const;  // unset: 0
    void SetFloat(const std::string& property, float value);

    void EnableKeyword(const std::string& keyword) { keywords_.insert(keyword); }
    void DisableKeyword(const std::string& keyword) { keywords_.erase(keyword); }
    bool IsKeywordEnabled(const std::string& keyword) const { return keywords_.count(keyword); }
    const std::set<std::string>& keywords() const { return keywords_; }

  private:
    std::map<std::string, glm::vec4> colors_;
    std::map<std::string, float> floats_;
    std::set<std::string> keywords_;
};

// Draws while enabled on an active object. Materials are shared between renderers until a
// renderer asks for its own: `materials()` swaps each shared material for a private copy once,
// so that a change made through it stays on this renderer.
class Renderer : public Component {
  public:
    const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
    void SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials);
    const std::vector<std::shared_ptr<Material>>& materials();
    // The first slot (nullptr when there is none).
    std::shared_ptr<Material> sharedMaterial() const;

  protected:
    bool HasUpdate() const override { return false; }

  private:
    std::vector<std::shared_ptr<Material>> materials_;
    bool instanced_ = false;
};

// Mesh data is shared between renderers (and between models loaded from one file) and never
// changed once made.
class MeshFilter : public Component {
  public:
    std::shared_ptr<const Mesh> sharedMesh;

  protected:
    bool HasUpdate() const override { return false; }
};

// Draws the mesh of the object's MeshFilter.
class MeshRenderer : public Renderer {};

class SkinnedMeshRenderer : public Renderer {
  public:
    std::shared_ptr<const Mesh> sharedMesh;
    std::vector<Ref<Transform>> bones;  // in the order the mesh's bone indices use
    Ref<Transform> rootBone;
    // Keeps the skinning running while the renderer is off screen.
    bool updateWhenOffscreen = false;
    // Recalculates the skinning matrices for every render, not once per frame.
    bool forceMatrixRecalculationPerRender = false;
};

}  // namespace engine
