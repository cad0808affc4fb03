#include "actors/TarnStateManager.h"

namespace TarnSystem {

std::map<std::uint64_t, TarnStateManager*>& TarnStateManager::_instanceList() {
    // Made on first use and never destroyed, like the records it holds.
    static auto* list = new std::map<std::uint64_t, TarnStateManager*>();
    return *list;
}

TarnStateManager* TarnStateManager::getInstance(const engine::Animator* animator) {
    // A missing animator shares one record of its own rather than failing the caller.
    std::uint64_t key = animator != nullptr ? animator->GetInstanceID() : 0;
    auto& list = _instanceList();
    auto it = list.find(key);
    if (it == list.end()) it = list.emplace(key, new TarnStateManager()).first;
    return it->second;
}

}  // namespace TarnSystem
