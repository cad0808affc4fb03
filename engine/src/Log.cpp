/*
 * Sends each message to stderr and then to the registered listeners, on the thread that logs it.
 * Listeners live in one process-wide registry as an immutable list that is replaced on every
 * change, so a write works on the list it picked up. LogCapture is such a listener: it records
 * messages from construction to destruction and answers queries about them. Escaped is separate:
 * callers apply it themselves to make text printable on one line.
 */
#include "engine/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace engine {
namespace {

struct Registry {
    std::mutex mutex;
    // Only counts up, so the id of a removed listener is not handed out again.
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
    // A view need not end in a null character, which %s relies on; the listeners take a
    // std::string as well.
    std::string text(message);
    if (r.stderrEnabled.load()) {
        // Keeps lines from different threads apart, and is released before any listener runs.
        std::lock_guard lock(r.stderrMutex);
        std::fprintf(stderr, "[%s] %s\n", LogLevelName(level), text.c_str());
    }
    std::shared_ptr<const std::vector<std::pair<int, Listener>>> listeners;
    {
        std::lock_guard lock(r.mutex);
        listeners = r.listeners;
    }
    // With no lock held, a listener may itself log or add and remove listeners. Such a change
    // replaces the registry's list, not this one, so it takes effect from the next write.
    for (const auto& [id, listener] : *listeners) listener(level, text);
}

int Log::AddListener(Listener listener) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The published list may be in use by a running Write, so the change goes into a copy.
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
    // An unknown id matches nothing and leaves the entries as they were.
    next->erase(std::remove_if(next->begin(), next->end(),
                               [id](const auto& entry) { return entry.first == id; }),
                next->end());
    r.listeners = std::move(next);
}

void Log::SetStderrEnabled(bool enabled) { registry().stderrEnabled = enabled; }

namespace {

// The length of the UTF-8 sequence that starts `text` at `at`, 0 when none does.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Must come before the loops below, which read up to the last byte of the sequence.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // The mask strips the length marker from the lead byte. For E2 82 AC the length is 3, the mask
    // 0x0F and the start value 2; the next two bytes make it 0x82 and then 0x20AC.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code = code << 6 | (byte(at + i) & 0x3F);
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, so it is
    // refused.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += prefix;
    // Highest digit first, padded with zeros: 0x9B in four digits gives 009B.
    for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
}

}  // namespace

std::string Log::Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        std::size_t length = Utf8Length(text, at);
        if (length == 0) {
            // Only this byte is consumed, so valid text right after a broken sequence is still
            // recognised.
            AppendHex(out, "\\x", c, 2);
            at += 1;
        } else if (c == '\n') {
            out += "\\n";
            at += 1;
        } else if (c == '\r') {
            out += "\\r";
            at += 1;
        } else if (c == '\t') {
            out += "\\t";
            at += 1;
        } else if (c < 0x20 || c == 0x7F) {
            AppendHex(out, "\\x", c, 2);
            at += 1;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
            // U+0080..U+009F, the C1 controls (0x9B starts an escape sequence on some terminals).
            AppendHex(out, "\\u", static_cast<unsigned char>(text[at + 1]), 4);
            // The second byte served as the code point because lead C2 contributes exactly 0x80:
            // C2 85 is U+0085.
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

LogCapture::LogCapture() {
    // Runs on whichever thread logs, hence the lock. The listener keeps this object's address, so
    // the object must stay in place while registered.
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
    // Count takes the lock; taking it here too would lock the same mutex twice. The match is on
    // the whole message.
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
