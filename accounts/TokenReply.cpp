#include "accounts/TokenReply.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace TarnSystem {

namespace {

using json = nlohmann::json;

std::optional<std::string> TextMember(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + name + "\" is not a text");
    return it->get<std::string>();
}

}  // namespace

TokenReply ReadTokenReply(const std::string& body) {
    json object;
    try {
        object = json::parse(body);
    } catch (const json::parse_error& e) {
        // The parser's own message can quote the reply, and the reply holds the secret.
        throw std::runtime_error("The token reply is not valid JSON (at byte " +
                                 std::to_string(e.byte) + ")");
    } catch (const json::exception&) {
        // Not only syntax errors: a number too large for a double is an out-of-range error
        // whose message quotes the number's text.
        throw std::runtime_error("The token reply is not valid JSON");
    }
    if (!object.is_object()) throw std::runtime_error("The token reply is not a JSON object");
    TokenReply reply;
    reply.token = TextMember(object, "token");
    reply.secret = TextMember(object, "secret");
    return reply;
}

}  // namespace TarnSystem
