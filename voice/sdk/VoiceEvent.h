#pragma once
// An event of the voice client layer: handlers subscribed and unsubscribed by the id Subscribe
// answers, raised on the main thread. A handler may unsubscribe itself (or others) while raised.
#include <functional>
#include <utility>
#include <vector>

namespace VoiceSdk {

template <typename... Args>
class VoiceEvent {
  public:
    using Handler = std::function<void(Args...)>;
    int Subscribe(Handler handler) {
        handlers_.emplace_back(++nextId_, std::move(handler));
        return nextId_;
    }
    bool Unsubscribe(int id) {
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it)
            if (it->first == id) {
                handlers_.erase(it);
                return true;
            }
        return false;
    }
    std::size_t Count() const { return handlers_.size(); }
    void Raise(Args... args) {
        const auto copy = handlers_;  // handlers may change the list
        for (const auto& [id, handler] : copy)
            if (Contains(id)) handler(args...);
    }

  private:
    bool Contains(int id) const {
        for (const auto& entry : handlers_)
            if (entry.first == id) return true;
        return false;
    }
    std::vector<std::pair<int, Handler>> handlers_;
    int nextId_ = 0;
};

}  // namespace VoiceSdk
