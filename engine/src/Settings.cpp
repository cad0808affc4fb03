/*
 * Holds named settings as one JSON object built in layers: built-in defaults, then the settings
 * file, then environment variables, each layer overwriting the one before. Load runs those layers
 * in that order. Current does so on first use and keeps the result process-wide unless Set puts
 * another in its place. Values stay as JSON and become text or numbers only when Find, GetString
 * or GetCount reads them.
 */
#include "engine/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/DeviceServices.h"

namespace engine {
namespace {

nlohmann::json Defaults() {
    // Addresses only; keys and secrets have no default and read as empty.
    return {
        {Settings::kDefaultServerUrl, "https://hollowfen.example"},
        {Settings::kLanServerUrl, "https://hollowfen-dev.local:7114"},
        {Settings::kLocalServerUrl, "https://localhost:7114"},
        {Settings::kAvatarContainerKey, ""},
        {Settings::kVoiceServer, ""},
        {Settings::kVoiceDomain, ""},
        {Settings::kVoiceIssuer, ""},
        {Settings::kCaBundle, ""},
        {Settings::kHubVersionHeader, "x-streaminghub-version"},
    };
}

// A key spelled fooBar would be looked up as HOLLOWFEN_FOOBAR, so keys that differ only in case
// share one variable.
std::string EnvironmentName(const std::string& key) {
    std::string name = "HOLLOWFEN_";
    for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Allocated once and never destroyed, so code that runs during static destruction can still use
// it.
std::mutex& currentMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::unique_ptr<Settings>& currentSettings() {
    static auto* s = new std::unique_ptr<Settings>();
    return *s;
}

}  // namespace

Settings::Settings() : values_(Defaults()) {}

Settings::Settings(nlohmann::json values) : values_(Defaults()) {
    if (!values.is_object()) throw std::runtime_error("settings must be a JSON object");
    // A null in `values` also replaces the default, and Find then reports the key as unset.
    for (auto& [key, value] : values.items()) values_[key] = value;
}

Settings Settings::LoadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the settings file " + path.string());
    nlohmann::json values;
    try {
        values = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("the settings file " + path.string() +
                                 " is not valid JSON: " + e.what());
    }
    // The constructor makes the same check, but here the message can name the file.
    if (!values.is_object())
        throw std::runtime_error("the settings file " + path.string() + " is not a JSON object");
    Settings settings(std::move(values));
    return settings;
}

Settings Settings::Load() {
    Settings settings;
    std::filesystem::path path;
    if (const char* env = std::getenv("HOLLOWFEN_SETTINGS"); env && *env)
        path = env;
    else
        path = DefaultPrivateDataDir() / "settings.json";
    std::error_code ec;
    // A path that does not exist leaves the defaults in place; a file that exists must parse.
    if (std::filesystem::exists(path, ec)) settings = LoadFile(path);
    settings.ApplyEnvironment();
    return settings;
}

void Settings::ApplyEnvironment() {
    std::vector<std::string> keys;
    // Only keys from the defaults or the file can be overridden. A variable that is set but empty
    // still counts and stores an empty string.
    for (auto& [key, value] : values_.items()) keys.push_back(key);
    for (const auto& key : keys)
        if (const char* env = std::getenv(EnvironmentName(key).c_str())) values_[key] = env;
}

const Settings& Settings::Current() {
    std::lock_guard lock(currentMutex());
    auto& current = currentSettings();
    // Runs under the lock, which is not recursive, so nothing inside Load may call Current or Set.
    // If Load throws, nothing is stored and the next call tries again.
    if (!current) current = std::make_unique<Settings>(Load());
    return *current;
}

void Settings::Set(Settings settings) {
    std::lock_guard lock(currentMutex());
    currentSettings() = std::make_unique<Settings>(std::move(settings));
}

std::optional<std::string> Settings::Find(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Goes through text, so a JSON 500 and the string "500" read alike. Empty text gives the fallback;
// 0, -3, 12a or a number too large for size_t throws.
std::size_t Settings::GetCount(const std::string& key, std::size_t fallback) const {
    std::string text = GetString(key);
    if (text.empty()) return fallback;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        throw std::invalid_argument("The setting " + key + " is not a positive whole number");
    return value;
}

std::string Settings::GetString(const std::string& key, const std::string& fallback) const {
    return Find(key).value_or(fallback);
}

void Settings::SetValue(const std::string& key, std::string value) {
    values_[key] = std::move(value);
}

}  // namespace engine
