// hollowfen-make-avatar: writes test avatars.
//
//   hollowfen-make-avatar --out FILE.vrm [--vrm0] [--name TEXT | --no-name] [--no-thumbnail]
//                         [--thumbnail-size WxH] [--padding-mb N] [--renderer NAME]...
//   hollowfen-make-avatar --seal --out MyAvatar_NAME.dat [same options] [--key-file FILE]
//   hollowfen-make-avatar --content DIR [--key-file FILE]
//   hollowfen-make-avatar --fuzz-seeds DIR
//
// --seal writes an own-avatar container. --content fills a web server's content folder with a
// few avatars (avatars/Avatar_*.vrm, and myavatars/MyAvatar_Sample.dat when a key is given).
// The key is the Base64 text of the avatar container key setting, read from --key-file or from
// HOLLOWFEN_AVATAR_CONTAINER_KEY; it is never printed.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "avatar_builder.h"

namespace {

namespace fs = std::filesystem;
using hollowfen::test::AvatarSpec;
using hollowfen::test::AvatarVersion;

// Ends the process with code 2, which tells a bad command line from a failed write (code 1). Being
// noreturn, it lets ParseInt end in a call to it without a return value.
[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "hollowfen-make-avatar: " << problem << "\n"
              << "usage: hollowfen-make-avatar --out FILE [--vrm0] [--name TEXT | --no-name]"
                 " [--no-thumbnail] [--thumbnail-size WxH] [--padding-mb N] [--renderer NAME]..."
                 " [--seal] [--key-file FILE]\n"
                 "       hollowfen-make-avatar --content DIR [--key-file FILE]\n"
                 "       hollowfen-make-avatar --fuzz-seeds DIR\n";
    std::exit(2);
}

// A key file wins over the environment variable. Only when neither is given does the caller get
// nullopt and decide whether a key is needed; a key that is given but cannot be used ends the
// program.
std::optional<std::vector<std::uint8_t>> ReadKey(const std::string& keyFile) {
    std::string text;
    if (!keyFile.empty()) {
        std::ifstream in(keyFile, std::ios::binary);
        if (!in) Usage("cannot read " + keyFile);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (const char* env = std::getenv("HOLLOWFEN_AVATAR_CONTAINER_KEY")) {
        text = env;
    } else {
        return std::nullopt;
    }
    // Text files usually end in a newline, which is not part of the Base64 text. Only the end is
    // trimmed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::vector<std::uint8_t> key;
    try {
        key = hollowfen::test::DecodeBase64(text);
    } catch (const std::exception&) {
        // The message leaves the text out, since even a mistyped key may be close to the real one.
        Usage("the key is not Base64");
    }
    // As Base64 with padding, 32 bytes are 44 characters.
    if (key.size() != 32) Usage("the key must decode to 32 bytes");
    return key;
}

// Accepts zero and above, and only if the whole text was used: for "12abc" stoi returns 12 with
// used at 2, which is not the size of 5. Negative, malformed and overflowing numbers all end in
// the Usage call at the bottom.
int ParseInt(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) return value;
    } catch (const std::exception&) {
    }
    Usage("bad " + what + ": " + text);
}

// Starting inputs for the fuzz targets, one folder per target (named as the target without its
// "fuzz_" prefix).
void WriteFuzzSeeds(const fs::path& dir) {
    using hollowfen::test::BuildAvatar;
    using hollowfen::test::WriteBytes;
    auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // The bytes arrive by value, so putting the mode in front changes a copy and not the caller's
    // data.
    auto prefixed = [](std::uint8_t mode, std::vector<std::uint8_t> rest) {
        rest.insert(rest.begin(), mode);
        return rest;
    };
    // Each entry changes only what its name stands for and leaves the rest at the defaults. In the
    // last, 30 * 12 is 360 bytes, room for 30 positions of three 4-byte floats.
    const std::vector<std::pair<std::string, AvatarSpec>> avatars = {
        {"vrm1", {}},
        {"vrm0", {.version = AvatarVersion::Vrm0}},
        {"jpeg", {.thumbnailJpeg = true}},
        {"plain", {.name = std::nullopt, .thumbnail = false}},
        {"shared", {.sharedPrimitives = 4, .sharedPositionBytes = 30 * 12}},
    };
    for (const auto& [name, spec] : avatars) {
        // Both targets get the same bytes, so the avatar is built once.
        std::vector<std::uint8_t> bytes = BuildAvatar(spec);
        WriteBytes(dir / "glb_readers" / (name + ".vrm"), bytes);
        WriteBytes(dir / "vrm_loader" / (name + ".vrm"), bytes);
    }
    WriteBytes(dir / "image" / "solid.png", hollowfen::test::SolidPng(8, 6, {1, 2, 3, 4}));
    WriteBytes(dir / "image" / "solid.jpg", hollowfen::test::SolidJpeg(8, 6, {1, 2, 3, 4}));
    // The container target takes a mode byte, then a key and a container, or a key setting.
    std::vector<std::uint8_t> key = hollowfen::test::RandomContainerKey();
    // The key goes in front of the container it seals, so the input carries what is needed to open
    // it. The key is random, so these seeds differ from run to run.
    std::vector<std::uint8_t> sealed = key;
    std::vector<std::uint8_t> container = hollowfen::test::SealContainer(BuildAvatar(), key);
    sealed.insert(sealed.end(), container.begin(), container.end());
    WriteBytes(dir / "container" / "sealed", prefixed(0, sealed));
    WriteBytes(dir / "container" / "key_setting", prefixed(1, text(hollowfen::test::Base64(key))));
    WriteBytes(
        dir / "settings" / "settings.json",
        text("{\"default_server_url\": \"https://localhost:7114\", \"avatar_container_key\": \"" +
             hollowfen::test::Base64(key) +
             "\", \"vrm_max_vertices\": \"100000\", \"vrm_max_nodes\": \"512\"}"));
    // The web replies target: a mode byte, then the reply's body.
    WriteBytes(dir / "web_replies" / "avatar_list",
               prefixed(0, text("[\"Avatar_Sample01.vrm\", \"MyAvatar_a.b.dat\"]")));
    WriteBytes(dir / "web_replies" / "token",
               prefixed(1, text("{\"token\": \"abc\", \"secret\": \"def\"}")));
}

}  // namespace

// Reads all options first, then takes one of three ways: fuzz seeds, a content folder or a single
// avatar. Returns 0 on success and 1 when building or writing throws; Usage exits with 2.
int main(int argc, char** argv) {
    AvatarSpec spec;
    std::string out;
    std::string content;
    std::string keyFile;
    std::string fuzzSeeds;
    bool seal = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i forward through the reference, so the loop does not read the value as an option;
        // call it once per option. With "--out a.vrm" at i = 1 it returns argv[2] and the loop
        // goes on at 3. The next argument is taken even if it starts with dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--out") {
            out = value();
        } else if (arg == "--content") {
            content = value();
        } else if (arg == "--fuzz-seeds") {
            fuzzSeeds = value();
        } else if (arg == "--vrm0") {
            spec.version = AvatarVersion::Vrm0;
        } else if (arg == "--name") {
            spec.name = value();
        } else if (arg == "--no-name") {
            // Of --name and --no-name, the later one on the command line wins.
            spec.name.reset();
        } else if (arg == "--no-thumbnail") {
            spec.thumbnail = false;
        } else if (arg == "--thumbnail-size") {
            std::string size = value();
            // "640x480" splits at the first x into 640 and 480. In "640x480x2" the second part is
            // "480x2", which ParseInt refuses.
            auto x = size.find('x');
            if (x == std::string::npos) Usage("bad --thumbnail-size: " + size);
            spec.thumbnailWidth = ParseInt(size.substr(0, x), "--thumbnail-size");
            spec.thumbnailHeight = ParseInt(size.substr(x + 1), "--thumbnail-size");
            // ParseInt lets 0 through, but an image needs at least one pixel each way.
            if (spec.thumbnailWidth < 1 || spec.thumbnailHeight < 1)
                Usage("bad --thumbnail-size: " + size);
        } else if (arg == "--padding-mb") {
            // A shift by 20 multiplies by 1048576, so 3 gives 3145728 bytes. The cast comes first
            // because shifting an int would overflow from 2048 on.
            spec.paddingBytes = static_cast<std::size_t>(ParseInt(value(), "--padding-mb")) << 20;
        } else if (arg == "--renderer") {
            // Adds to the list, so the option may be repeated and the order is kept.
            spec.extraRenderers.push_back(value());
        } else if (arg == "--seal") {
            seal = true;
        } else if (arg == "--key-file") {
            keyFile = value();
        } else {
            Usage("unknown option " + arg);
        }
    }
    // Decided before the check of --out and --content, so those are ignored when seeds are asked
    // for.
    if (!fuzzSeeds.empty()) {
        try {
            WriteFuzzSeeds(fuzzSeeds);
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "hollowfen-make-avatar: " << e.what() << "\n";
            return 1;
        }
    }
    // Equal means both missing or both given, and each is refused.
    if (out.empty() == content.empty()) Usage("give either --out or --content");

    try {
        if (!content.empty()) {
            fs::path dir = content;
            AvatarSpec first;
            first.name = "焚き火の旅人";
            first.thumbnailColor = {220, 110, 40, 255};
            hollowfen::test::WriteBytes(dir / "avatars" / "Avatar_Sample01.vrm",
                                        hollowfen::test::BuildAvatar(first));
            // The one VRM 0 avatar among the samples, so a server with this content offers both
            // versions.
            AvatarSpec second;
            second.version = AvatarVersion::Vrm0;
            second.name = "Forest Walker";
            second.thumbnailColor = {40, 140, 80, 255};
            hollowfen::test::WriteBytes(dir / "avatars" / "Avatar_Sample02.vrm",
                                        hollowfen::test::BuildAvatar(second));
            AvatarSpec third;
            third.name = "湖畔の読書家";
            third.thumbnailColor = {60, 90, 200, 255};
            hollowfen::test::WriteBytes(dir / "avatars" / "Avatar_Sample03.vrm",
                                        hollowfen::test::BuildAvatar(third));
            // Made even without a key, so the folder exists though it may stay empty.
            fs::create_directories(dir / "myavatars");
            // Here a missing key just skips the sealed sample, whereas --seal insists on one. A
            // bad key still ends the program, after the three plain avatars have been written.
            if (auto key = ReadKey(keyFile)) {
                AvatarSpec own;
                own.name = "マイアバター";
                own.thumbnailColor = {180, 60, 160, 255};
                hollowfen::test::WriteBytes(
                    dir / "myavatars" / "MyAvatar_Sample.dat",
                    hollowfen::test::SealContainer(hollowfen::test::BuildAvatar(own), *key));
            }
            std::cout << "wrote test avatars into " << dir.string() << "\n";
            return 0;
        }

        std::vector<std::uint8_t> bytes = hollowfen::test::BuildAvatar(spec);
        if (seal) {
            // Only the file name counts, not its folder. The check runs before the key is read and
            // before anything is written, so a wrong name leaves no file behind.
            std::string name = fs::path(out).filename().string();
            if (!name.starts_with("MyAvatar_") || !name.ends_with(".dat"))
                Usage("a sealed avatar is named MyAvatar_*.dat");
            auto key = ReadKey(keyFile);
            if (!key) Usage("--seal needs --key-file or HOLLOWFEN_AVATAR_CONTAINER_KEY");
            // Replaces the plain bytes, so the size printed below is that of the container.
            bytes = hollowfen::test::SealContainer(bytes, *key);
        }
        hollowfen::test::WriteBytes(out, bytes);
        std::cout << "wrote " << out << " (" << bytes.size() << " bytes)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-make-avatar: " << e.what() << "\n";
        return 1;
    }
}
