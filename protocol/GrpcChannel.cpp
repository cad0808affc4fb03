/*
 * Turns a server address string into a gRPC channel. ForAddress parses the address first, picks
 * TLS or plaintext credentials from the scheme, then hands the host and port, the credentials and
 * the keepalive arguments to gRPC. A malformed address or an unreadable configured CA bundle
 * throws before a channel is created. A CallInvoker builds its generic stub on the channel it is
 * given and shares ownership of it.
 */
#include "protocol/GrpcChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace StreamingHub {

std::string ServerAddress::Target() const {
    // Parsing strips the brackets from an IPv6 literal, so a colon in the host brings them back;
    // without them the port would read as one more address group. Host "::1" with port 443 gives
    // "[::1]:443".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ServerAddress ParseServerAddress(const std::string& address) {
    ServerAddress result;
    std::string rest;
    auto startsWith = [&](const char* prefix) {
        const std::string p(prefix);
        if (address.size() < p.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != p[i]) return false;
        return true;
    };
    if (startsWith("https://")) {
        result.tls = true;
        result.port = 443;
        rest = address.substr(8);
    } else if (startsWith("http://")) {
        result.tls = false;
        result.port = 80;
        rest = address.substr(7);
    } else {
        throw std::invalid_argument("server address must start with https:// or http://: " +
                                    address);
    }
    // With no path, query or fragment, end is npos and substr keeps the whole rest;
    // "room:5000/hub" leaves "room:5000".
    const std::size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    // Unchecked, "name@room" would pass the later tests as a host name.
    if (authority.find('@') != std::string::npos)
        throw std::invalid_argument("server address must not carry user information");
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) throw std::invalid_argument("bad IPv6 server address");
        // For "[::1]:5000" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port text starts at index 6.
        result.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') throw std::invalid_argument("bad server address");
            portText = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string::npos) {
            result.host = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
        } else {
            result.host = authority;
        }
    }
    if (result.host.empty()) throw std::invalid_argument("server address has no host: " + address);
    for (char ch : result.host)
        if (std::isspace(static_cast<unsigned char>(ch)))
            throw std::invalid_argument("server address host contains spaces: " + address);
    // With no port, or just a trailing colon, the scheme's default of 443 or 80 stays.
    if (!portText.empty()) {
        int port = 0;
        for (char ch : portText) {
            // Testing the range before each multiplication keeps port at 655359 or less, so a long
            // run of digits throws instead of overflowing the int.
            if (!std::isdigit(static_cast<unsigned char>(ch)) || port > 65535)
                throw std::invalid_argument("bad port in server address: " + address);
            port = port * 10 + (ch - '0');
        }
        if (port < 1 || port > 65535)
            throw std::invalid_argument("bad port in server address: " + address);
        result.port = port;
    }
    return result;
}

namespace {
// Returns an empty string both for a file that cannot be opened and for an empty one; callers
// treat the two alike.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

grpc::ChannelArguments KeepaliveArguments(const engine::Settings& settings) {
    // Bounded, so that the milliseconds fit gRPC's int arguments.
    constexpr std::size_t kMaxMs = 24u * 3600u * 1000u;
    // The minimum is taken as std::size_t, before the narrowing cast: a setting of 100000000
    // becomes 86400000, which is 24 hours.
    const int time = static_cast<int>(
        std::min(settings.GetCount(kHubKeepaliveMsSetting, kDefaultHubKeepaliveMs), kMaxMs));
    const int timeout = static_cast<int>(std::min(
        settings.GetCount(kHubKeepaliveTimeoutMsSetting, kDefaultHubKeepaliveTimeoutMs), kMaxMs));
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, time);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, timeout);
    // A stream that only receives still sends its pings: gRPC stops after two pings without
    // data of its own otherwise, and a quiet player's stalled link would go unnoticed.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    // gRPC also spaces out pings sent without data; matching that gap to the keepalive time stops
    // a longer minimum from delaying them.
    args.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS, time);
    return args;
}

std::string SystemRootCertificates() {
    // A path in OpenSSL's environment variable replaces its built-in one; the fixed path below is
    // tried when the chosen file yields nothing.
    const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
    std::string pem = ReadFile(fromEnvironment ? fromEnvironment : X509_get_default_cert_file());
    if (pem.empty()) pem = ReadFile("/etc/ssl/certs/ca-certificates.crt");
    return pem;
}

std::shared_ptr<GrpcChannel> GrpcChannel::ForAddress(const std::string& address) {
    return ForAddress(address, engine::Settings::Current());
}

std::shared_ptr<GrpcChannel> GrpcChannel::ForAddress(const std::string& address,
                                                     const engine::Settings& settings) {
    const ServerAddress parsed = ParseServerAddress(address);
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (parsed.tls) {
        grpc::SslCredentialsOptions ssl;
        const std::string bundle = settings.CaBundle();
        if (!bundle.empty()) {
            // A configured bundle that yields nothing is an error, not a reason to fall back to
            // the system roots, so a mistyped path cannot silently change which servers are
            // accepted.
            ssl.pem_root_certs = ReadFile(bundle);
            if (ssl.pem_root_certs.empty())
                throw std::runtime_error("cannot read the CA bundle " + bundle);
        } else {
            // Left empty, gRPC falls back to its own default roots.
            ssl.pem_root_certs = SystemRootCertificates();
        }
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    // gRPC connects lazily, so an unreachable server shows up on a later call and not here.
    return std::make_shared<GrpcChannel>(
        grpc::CreateCustomChannel(parsed.Target(), credentials, KeepaliveArguments(settings)),
        parsed.Target());
}

GrpcChannel::GrpcChannel(std::shared_ptr<grpc::Channel> channel, std::string target)
    : channel_(std::move(channel)), target_(std::move(target)) {}

engine::Task<void> GrpcChannel::ShutdownAsync() { co_return; }

// The stub is built from the member because the parameter has been moved from by then; this relies
// on channel_ being declared before stub_.
CallInvoker::CallInvoker(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)), stub_(std::make_unique<grpc::GenericStub>(channel_)) {}

CallInvoker::~CallInvoker() = default;

}  // namespace StreamingHub
