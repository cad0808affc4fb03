/*
 * Holds texture pixels, material properties and the materials of a renderer. A texture is built
 * and refilled with exactly width * height * 4 bytes. A Renderer begins with the materials it was
 * given and replaces them with its own copies at the first materials() call.
 */
#include "engine/Rendering.h"

#include <stdexcept>

namespace engine {

Texture2D::Texture2D(int width, int height, bool mipmaps)
    : width_(width), height_(height), mipmaps_(mipmaps) {
    // Must come before the casts below, where a negative size would become a huge one.
    if (width <= 0 || height <= 0) throw std::invalid_argument("A texture needs a positive size");
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
}

void Texture2D::SetPixels(int width, int height, std::vector<std::uint8_t> rgba) {
    // A 2 x 3 picture needs exactly 24 bytes. The throw comes before any member changes, so the
    // texture keeps its old picture.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("The pixels do not match the texture's size");
    width_ = width;
    height_ = height;
    pixels_ = std::move(rgba);
}

Material::Material(std::string shader) : shaderName(std::move(shader)) {}

bool Material::HasColor(const std::string& property) const { return colors_.count(property); }

// A missing property reads as all zeros; HasColor tells it apart from a stored zero.
glm::vec4 Material::GetColor(const std::string& property) const {
    auto it = colors_.find(property);
    return it == colors_.end() ? glm::vec4(0.0f) : it->second;
}

void Material::SetColor(const std::string& property, const glm::vec4& color) {
    colors_[property] = color;
}

bool Material::HasFloat(const std::string& property) const { return floats_.count(property); }

float Material::GetFloat(const std::string& property) const {
    auto it = floats_.find(property);
    return it == floats_.end() ? 0.0f : it->second;
}

void Material::SetFloat(const std::string& property, float value) { floats_[property] = value; }

void Renderer::SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
    materials_ = std::move(materials);
    // The new list is shared again, so the next materials() call has to copy it.
    instanced_ = false;
}

// Copies the materials once so that edits made through this list stay with this renderer. Null
// slots stay null, and later calls return the same copies.
const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
    if (!instanced_) {
        for (auto& material : materials_)
            if (material) material = std::make_shared<Material>(*material);
        instanced_ = true;
    }
    return materials_;
}

std::shared_ptr<Material> Renderer::sharedMaterial() const {
    return materials_.empty() ? nullptr : materials_.front();
}

}  // namespace engine
