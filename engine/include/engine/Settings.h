#pragma once
// The client's settings: server addresses, the avatar container key, the voice service and the
// CA bundle. Read from a JSON file (path in HOLLOWFEN_SETTINGS, else "settings.json" in the
// private data directory); any key can be overridden by the environment variable
// HOLLOWFEN_<KEY IN UPPER CASE>. Nothing secret is compiled in: a missing key reads as empty.
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace engine {

class Settings {
  public:
    // Keys of the settings every part of the client knows.
    static constexpr const char* kDefaultServerUrl = "default_server_url";
    static constexpr const char* kLanServerUrl = "lan_server_url";
    static constexpr const char* kLocalServerUrl = "local_server_url";
    static constexpr const char* kAvatarContainerKey = "avatar_container_key";
    static constexpr const char* kVoiceServer = "voice_server";
    static constexpr const char* kVoiceDomain = "voice_domain";
    static constexpr const char* kVoiceIssuer = "voice_issuer";
    static constexpr const char* kCaBundle = "ca_bundle";
    static constexpr const char* kHubVersionHeader = "hub_version_header";

    Settings();  // the defaults, no file, no environment
    explicit Settings(nlohmann::json values);

    // Reads the file (when it exists) and the environment. A file that is not a JSON object is
    // an error (thrown), so that a typo never silently runs with defaults.
    static Settings Load();
    static Settings LoadFile(const std::filesystem::path& path);

    // The process's settings; loaded on first use. Tests replace them with Set.
    static const Settings& Current();
    static void Set(Settings settings);

    std::string GetString(const std::string& key, const std::string& fallback = "") const;
    // A setting that holds a positive whole number (a size or a limit), or `fallback` when it is
    // absent or empty. Throws std::invalid_argument, naming the key, for any other text.
    std::size_t GetCount(const std::string& key, std::size_t fallback) const;
    std::optional<std::string> Find(const std::string& key) const;
    void SetValue(const std::string& key, std::string value);

    std::string DefaultServerUrl() const { return GetString(kDefaultServerUrl); }
    std::string LanServerUrl() const { return GetString(kLanServerUrl); }
    std::string LocalServerUrl() const { return GetString(kLocalServerUrl); }
    std::string AvatarContainerKey() const { return GetString(kAvatarContainerKey); }
    std::string VoiceServer() const { return GetString(kVoiceServer); }
    std::string VoiceDomain() const { return GetString(kVoiceDomain); }
    std::string VoiceIssuer() const { return GetString(kVoiceIssuer); }
    // Empty: the system's trusted roots.
    std::string CaBundle() const { return GetString(kCaBundle); }
    std::string HubVersionHeader() const { return GetString(kHubVersionHeader); }

    const nlohmann::json& Values() const { return values_; }

  private:
    void ApplyEnvironment();
    nlohmann::json values_;
};

}  // namespace engine
