#include "engine/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

namespace engine {
namespace {

struct Registry {
    std::mutex mutex;
    int nextId = 1;
    // Copied on write so that writers can call listeners without holding the lock.
    std::shared_ptr<const std::vector<std::pair<int, Log::Listener>>> listeners =
        std::make_shared<std::vector<std::pair<int, Log::Listener>>>();
    std::atomic<bool> stderrEnabled{true};
    std::mutex stderrMutex;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: logging may run during exit
    return *r;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "Log";
        case LogLevel::Warning:
            return "Warning";
        case LogLevel::Error:
            return "Error";
    }
    return "Log";
}

void Log::Info(std::string_view message) { Write(LogLevel::Info, message); }
void Log::Warning(std::string_view message) { Write(LogLevel::Warning, message); }
void Log::Error(std::string_view message) { Write(LogLevel::Error, message); }

void Log::Write(LogLevel level, std::string_view message) {
    Registry& r = registry();
    std::string text(message);
    if (r.stderrEnabled.load()) {
        std::lock_guard lock(r.stderrMutex);
        std::fprintf(stderr, "[%s] %s\n", LogLevelName(level), text.c_str());
    }
    std::shared_ptr<const std::vector<std::pair<int, Listener>>> listeners;
    {
        std::lock_guard lock(r.mutex);
        listeners = r.listeners;
    }
    for (const auto& [id, listener] : *listeners) listener(level, text);
}

int Log::AddListener(Listener listener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<std::vector<std::pair<int, Listener>>>(*r.listeners);
    int id = r.nextId++;
    next->emplace_back(id, std::move(listener));
    r.listeners = std::move(next);
    return id;
}

void Log::RemoveListener(int id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto next = std::make_shared<std::vector<std::pair<int, Listener>>>(*r.listeners);
    next->erase(std::remove_if(next->begin(), next->end(),
                               [id](const auto& entry) { return entry.first == id; }),
                next->end());
    r.listeners = std::move(next);
}

void Log::SetStderrEnabled(bool enabled) { registry().stderrEnabled = enabled; }

LogCapture::LogCapture() {
    id_ = Log::AddListener([this](LogLevel level, const std::string& message) {
        std::lock_guard lock(mutex_);
        entries_.push_back({level, message});
    });
}

LogCapture::~LogCapture() { Log::RemoveListener(id_); }

std::vector<LogCapture::Entry> LogCapture::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::Messages(LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.level == level) out.push_back(e.message);
    return out;
}

bool LogCapture::Contains(LogLevel level, std::string_view text) const {
    return Count(level, text) > 0;
}

bool LogCapture::ContainsSubstring(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.level == level && e.message.find(text) != std::string::npos;
    });
}

std::size_t LogCapture::Count(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.level == level && e.message == text; }));
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace engine
