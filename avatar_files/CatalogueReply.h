#pragma once
// The avatar list reply of the web server: a JSON array of server file names, read as the
// member "items" of an object. Bytes in, names out, errors thrown; nothing else is touched.
#include <string>
#include <vector>

namespace TarnSystem {

// The names of "{\"items\":" + body + "}"; an absent or null array is empty. Throws when the
// text does not parse or an entry is not a text.
std::vector<std::string> ReadAvatarFileList(const std::string& body);

}  // namespace TarnSystem
