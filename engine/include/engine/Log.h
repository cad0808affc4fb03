#pragma once
// Three-level log with a thread-safe message event. Sinks are listeners: stderr is one, a test's
// capture is another. Listeners run on the thread that logged, outside the log's lock, so a
// listener may itself log.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

const char* LogLevelName(LogLevel level);  // "Log", "Warning", "Error"

class Log {
  public:
    using Listener = std::function<void(LogLevel, const std::string&)>;

    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    static void Write(LogLevel level, std::string_view message);

    // The log-message event. Returns an id for RemoveListener.
    static int AddListener(Listener listener);
    static void RemoveListener(int id);

    // The stderr sink is on by default; tests that capture may turn it off.
    static void SetStderrEnabled(bool enabled);

    // Text from a file or a peer (a name, a file name, an identifier) as it goes into a log
    // line: control characters (C0, DEL, C1) as \n, \r, \t or \xHH / \u00HH and bytes that
    // are not UTF-8 as \xHH, so that such text cannot forge log lines or drive a terminal.
    // Only the logged copy changes; the text itself is used as it is.
    static std::string Escaped(std::string_view text);
};

// Collects every line logged while it lives (from any thread).
class LogCapture {
  public:
    struct Entry {
        LogLevel level;
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> Entries() const;
    // Messages of one level, in order.
    std::vector<std::string> Messages(LogLevel level) const;
    bool Contains(LogLevel level, std::string_view text) const;  // exact line
    bool ContainsSubstring(LogLevel level, std::string_view text) const;
    std::size_t Count(LogLevel level, std::string_view text) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    int id_;
};

}  // namespace engine
