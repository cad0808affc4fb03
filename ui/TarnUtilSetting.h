#pragma once
// The user's preferences in "user_settings.json" in the app's private data directory: read once,
// on first use, and written whole whenever a preference changes.
//
// The file is one JSON object with the members "_handleName" (string), "_quarity" (integer),
// "_volumeMaster", "_volumeEnv", "_volumeMic", "_volumeChat" (numbers, slider positions 0..100)
// and "_roomName" (string), in that order, pretty-printed UTF-8. A member the file lacks keeps its
// default; a member of another type makes the whole file unreadable. An unreadable file leaves
// every default in force and is moved aside (to "user_settings.json.bad-<UTC time>"), so that the
// next save does not destroy what the user may still want from it. A save writes a temporary file
// beside the settings file and renames it into place, so a crash never leaves half a file.
//
// Main thread only.
#include <filesystem>
#include <string>

#include "ui/TarnUtilQuarity.h"

namespace TarnSystem {

class TarnUtilSetting {
  public:
    // The record of the settings file. Each property reads with no argument and is set with
    // one; setting a value that differs from the stored one stores it and saves the file, an
    // equal value changes nothing.
    class UserSettings {
      public:
        const std::string& HandleName() const { return _handleName; }
        void HandleName(const std::string& value);
        TarnUtilQuarity::Quarity Quority() const { return _quarity; }
        void Quority(TarnUtilQuarity::Quarity value);
        float VolumeMaster() const { return _volumeMaster; }
        void VolumeMaster(float value);
        float VolumeEnv() const { return _volumeEnv; }
        void VolumeEnv(float value);
        float VolumeMic() const { return _volumeMic; }
        void VolumeMic(float value);
        float VolumeChat() const { return _volumeChat; }
        void VolumeChat(float value);
        const std::string& RoomName() const { return _roomName; }
        void RoomName(const std::string& value);

      private:
        friend class TarnUtilSetting;
        std::string _handleName;
        TarnUtilQuarity::Quarity _quarity = TarnUtilQuarity::Quarity::Low;
        float _volumeMaster = 25.0f;
        float _volumeEnv = 10.0f;
        float _volumeMic = 100.0f;
        float _volumeChat = 100.0f;
        std::string _roomName = "Free";
    };

    static constexpr const char* kFileName = "user_settings.json";

    // Made and loaded by the first call; never destroyed.
    static TarnUtilSetting* getInstance();

    TarnUtilSetting(const TarnUtilSetting&) = delete;
    TarnUtilSetting& operator=(const TarnUtilSetting&) = delete;

    // The current preferences; replaced only by loading.
    UserSettings Settings;

    // Writes the current preferences to the file; a failure is logged and the values stay in
    // memory for the next save.
    void Save();

    // The file's content for a record, and the record for a file's content; Parse throws
    // std::exception with a message on text that is not such a record.
    static std::string ToJson(const UserSettings& settings);
    static UserSettings Parse(const std::string& text);

  private:
    friend class TarnUtilSettingTestAccess;
    TarnUtilSetting() = default;
    void Load();
    void KeepAside() const;

    static TarnUtilSetting* _instance;
    std::filesystem::path _filePath;
};

}  // namespace TarnSystem
