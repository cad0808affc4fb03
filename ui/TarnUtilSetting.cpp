/*
 * Loads the preferences on first use, holds them in one shared record and writes the whole record
 * back whenever a value changes. Loading goes from ReadFile through Parse into Settings; any
 * exception on that path leads to defaults and KeepAside. A setter goes through Change, which
 * stores the value first and then has Save serialise the record with ToJson and put it in place
 * with WriteReplacing. The file path is set only in Load, so the record must be reached through
 * getInstance before anything is saved.
 */
#include "ui/TarnUtilSetting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "engine/DeviceServices.h"
#include "engine/Log.h"

namespace TarnSystem {

namespace fs = std::filesystem;

namespace {

// More than any settings file holds; a larger one is not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// The float as the shortest decimal that reads back as it, so that a volume of 33.3 is written
// as 33.3 and not as the double nearest the float.
double Decimal(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Stays as the plain widened value if the float cannot be formatted.
    double out = value;
    if (ec == std::errc()) std::from_chars(buffer, end, out);
    return out;
}

// Like the two readers below, leaves the field alone when the member is absent, which is how
// defaults survive. A wrong type throws through Parse to Load, so one bad member rejects the whole
// file.
void ReadString(const nlohmann::json& object, const char* key, std::string& field) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_string()) throw std::runtime_error(std::string(key) + " is not a string");
    field = it->get<std::string>();
}

void ReadVolume(const nlohmann::json& object, const char* key, float& field) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (!it->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
    const double value = it->get<double>();
    // Tested after narrowing: 1e39 is finite as a double but has no finite float, so it is
    // refused.
    if (!std::isfinite(static_cast<float>(value)))
        throw std::runtime_error(std::string(key) + " is out of range");
    field = static_cast<float>(value);
}

void ReadQuarity(const nlohmann::json& object, const char* key, TarnUtilQuarity::Quarity& field) {
    auto it = object.find(key);
    if (it == object.end()) return;
    // The parser stores 1.0 as a floating-point number, so only 1 written without a fraction
    // passes.
    if (!it->is_number_integer()) throw std::runtime_error(std::string(key) + " is not an integer");
    // Either sign: a large unsigned value is compared as such, not wrapped.
    const bool fits = it->is_number_unsigned()
                          ? it->get<std::uint64_t>() <=
                                static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                          : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) throw std::runtime_error(std::string(key) + " is out of range");
    // The range is checked but not the meaning: 7 passes and is kept as a level that is neither
    // Low nor High, while 2147483648 was refused above.
    field = static_cast<TarnUtilQuarity::Quarity>(static_cast<int>(it->get<std::int64_t>()));
}

std::string ReadFile(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error("The file cannot be read: " + ec.message());
    // Checked before the read, so an oversized file costs no memory. A file of exactly 1048576
    // bytes is still accepted.
    if (size > kMaxFileBytes) throw std::runtime_error("The file is too large");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail flag without end-of-file, so it ends here and does not pass as
    // an empty text.
    if (!in && !in.eof()) throw std::runtime_error("The file cannot be read");
    return text;
}

// Takes the error from errno, so a caller that cleans up first must put errno back before calling.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Written beside its place, flushed to the disk and renamed over it: a crash or a full disk
// leaves either the old file or the new one, never a part of one.
void WriteReplacing(const fs::path& path, const std::string& text) {
    // On the first save the data directory may not exist yet.
    fs::create_directories(path.parent_path());
    const fs::path temp = path.string() + ".tmp";
    // Truncation discards what an interrupted earlier save left under the same temporary name.
    // Mode 0600 lets only the owner read and write it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ThrowErrno(temp.filename().string());
    std::size_t written = 0;
    // One write may take only part of the text. If 200 of 300 bytes are taken, the next round
    // starts at offset 200 with 100 left.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Closing and unlinking can overwrite errno, so the cause of the failed write is kept
            // across them.
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = error;
            ThrowErrno(temp.filename().string());
        }
        written += static_cast<std::size_t>(n);
    }
    // The flush has to come before the rename; otherwise the new name could reach the disk ahead
    // of the content it stands for.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        ThrowErrno(temp.filename().string());
    }
    // The non-throwing form leaves room to remove the temporary file before the error is reported.
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp);
        throw std::system_error(ec, path.filename().string());
    }
}

std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &parts);
    return buffer;
}

template <typename T>
void Change(T& field, const T& value) {
    // Comparing first spares a disk write when a control reports the value it already has.
    if (field == value) return;
    field = value;
    TarnUtilSetting::getInstance()->Save();
}

}  // namespace

TarnUtilSetting* TarnUtilSetting::_instance = nullptr;

TarnUtilSetting* TarnUtilSetting::getInstance() {
    if (_instance == nullptr) {
        _instance = new TarnUtilSetting();
        // The pointer is already set while loading runs, so a getInstance call made during Load
        // returns this object and does not build a second one.
        _instance->Load();
    }
    return _instance;
}

void TarnUtilSetting::Load() {
    // Set before the early return below, because Save needs the path even when there is no file
    // yet.
    _filePath = engine::DeviceServices::Current().PrivateDataDir() / kFileName;
    std::error_code ec;
    // Looks at the entry itself without following a link, so a dangling link counts as present,
    // fails to read and is moved aside.
    if (!fs::exists(fs::symlink_status(_filePath, ec))) return;
    try {
        // Parse returns a complete record or throws, so Settings never holds half a file.
        Settings = Parse(ReadFile(_filePath));
        engine::Log::Info("設定をロードしました。");
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("ロードに失敗したため初期化します: ") +
                           engine::Log::Escaped(e.what()));
        Settings = UserSettings();
        KeepAside();
    }
}

void TarnUtilSetting::KeepAside() const {
    const std::string base = _filePath.string() + ".bad-" + UtcStamp();
    fs::path aside = base;
    std::error_code ec;
    // Renaming replaces an existing target, so a free name is looked for: the stamped name, then
    // the same with -2, -3 and so on.
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n)
        aside = base + "-" + std::to_string(n);
    fs::rename(_filePath, aside, ec);
    if (ec)
        engine::Log::Error("The unreadable settings file cannot be moved aside: " + ec.message());
    else
        engine::Log::Warning("The unreadable settings file is kept as " +
                             aside.filename().string());
}

void TarnUtilSetting::Save() {
    // Failures end here, so a setter called from the screen does not throw because the disk is
    // full.
    try {
        WriteReplacing(_filePath, ToJson(Settings));
        engine::Log::Info("設定を自動保存しました。");
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("保存に失敗しました: ") + e.what());
    }
}

std::string TarnUtilSetting::ToJson(const UserSettings& s) {
    // The ordered variant keeps the insertion order below; the plain JSON type would sort the
    // keys.
    nlohmann::ordered_json j;
    j["_handleName"] = s._handleName;
    j["_quarity"] = static_cast<int>(s._quarity);
    j["_volumeMaster"] = Decimal(s._volumeMaster);
    j["_volumeEnv"] = Decimal(s._volumeEnv);
    j["_volumeMic"] = Decimal(s._volumeMic);
    j["_volumeChat"] = Decimal(s._volumeChat);
    j["_roomName"] = s._roomName;
    // Text that is not UTF-8 (it never comes from the text fields) is written with replacement
    // characters rather than failing every save from then on.
    return j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

TarnUtilSetting::UserSettings TarnUtilSetting::Parse(const std::string& text) {
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object()) throw std::runtime_error("The settings are not a JSON object");
    // Starts from the defaults and fills the fields directly. The setters would call Save, which
    // during Load would write the defaults over the file being read.
    UserSettings s;
    ReadString(j, "_handleName", s._handleName);
    ReadQuarity(j, "_quarity", s._quarity);
    ReadVolume(j, "_volumeMaster", s._volumeMaster);
    ReadVolume(j, "_volumeEnv", s._volumeEnv);
    ReadVolume(j, "_volumeMic", s._volumeMic);
    ReadVolume(j, "_volumeChat", s._volumeChat);
    ReadString(j, "_roomName", s._roomName);
    return s;
}

void TarnUtilSetting::UserSettings::HandleName(const std::string& value) {
    Change(_handleName, value);
}
void TarnUtilSetting::UserSettings::Quority(TarnUtilQuarity::Quarity value) {
    Change(_quarity, value);
}
// Each differing value costs a full write and flush on the calling thread, so a slider that
// reports every step saves at every step.
void TarnUtilSetting::UserSettings::VolumeMaster(float value) { Change(_volumeMaster, value); }
void TarnUtilSetting::UserSettings::VolumeEnv(float value) { Change(_volumeEnv, value); }
void TarnUtilSetting::UserSettings::VolumeMic(float value) { Change(_volumeMic, value); }
void TarnUtilSetting::UserSettings::VolumeChat(float value) { Change(_volumeChat, value); }
void TarnUtilSetting::UserSettings::RoomName(const std::string& value) { Change(_roomName, value); }

}  // namespace TarnSystem
