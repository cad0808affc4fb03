#pragma once
// Hub method ids: FNV-1a (32 bits) over the UTF-8 bytes of the method name, read as signed.
#include <cstdint>
#include <string_view>

namespace StreamingHub {

constexpr std::int32_t MethodId(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char ch : name) {
        hash ^= static_cast<std::uint8_t>(ch);
        hash *= 16777619u;
    }
    return static_cast<std::int32_t>(hash);
}

}  // namespace StreamingHub
