#include "avatar_files/CatalogueReply.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace TarnSystem {

std::vector<std::string> ReadAvatarFileList(const std::string& body) {
    using json = nlohmann::json;
    // The reply is a bare array; it becomes the member of an object to be read.
    json root = json::parse("{\"items\":" + body + "}");
    std::vector<std::string> names;
    auto items = root.find("items");
    if (items == root.end() || items->is_null()) return names;  // an absent array is empty
    if (!items->is_array()) throw std::runtime_error("\"items\" is not an array");
    for (const json& item : *items) {
        if (!item.is_string()) throw std::runtime_error("An avatar file name is not a text");
        names.push_back(item.get<std::string>());
    }
    return names;
}

}  // namespace TarnSystem
