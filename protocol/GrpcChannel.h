#pragma once
// The gRPC channel to a room server, from the server address the user chose. "https://" opens a
// TLS channel that validates the server certificate against the system's trusted roots, or the
// CA bundle setting when one is given; "http://" opens a plaintext channel (development servers
// only). Any path after the host is not part of the channel.
#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/channel_arguments.h>

#include <cstddef>
#include <memory>
#include <string>

#include "engine/Settings.h"
#include "engine/Task.h"

namespace StreamingHub {

struct ServerAddress {
    bool tls = true;
    std::string host;  // without brackets for IPv6
    int port = 443;
    std::string Target() const;  // "host:port", IPv6 in brackets
};

// Throws std::invalid_argument for an address that is not http(s)://host[:port][/...].
ServerAddress ParseServerAddress(const std::string& address);

class GrpcChannel {
  public:
    static std::shared_ptr<GrpcChannel> ForAddress(const std::string& address);
    static std::shared_ptr<GrpcChannel> ForAddress(const std::string& address,
                                                   const engine::Settings& settings);
    // Over an existing channel (tests and benchmarks).
    explicit GrpcChannel(std::shared_ptr<grpc::Channel> channel, std::string target = "");

    const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }
    const std::string& Target() const { return target_; }

    // Completes at once and closes nothing: calls already open on the channel go on.
    engine::Task<void> ShutdownAsync();

  private:
    std::shared_ptr<grpc::Channel> channel_;
    std::string target_;
};

// Keepalive of the room connection: a ping every hub_keepalive_ms (default 10 s) that must be
// answered within hub_keepalive_timeout_ms (default 10 s), else gRPC closes the connection and
// its call ends; so a link that stops forwarding without closing is noticed within about 20 s.
inline constexpr const char* kHubKeepaliveMsSetting = "hub_keepalive_ms";
inline constexpr const char* kHubKeepaliveTimeoutMsSetting = "hub_keepalive_timeout_ms";
inline constexpr std::size_t kDefaultHubKeepaliveMs = 10000;
inline constexpr std::size_t kDefaultHubKeepaliveTimeoutMs = 10000;
grpc::ChannelArguments KeepaliveArguments(const engine::Settings& settings);

// The system's trusted roots as PEM (empty when they cannot be read).
std::string SystemRootCertificates();

// The channel's call invoker: what a hub client starts its call through.
class CallInvoker {
  public:
    explicit CallInvoker(std::shared_ptr<grpc::Channel> channel);
    explicit CallInvoker(const GrpcChannel& channel) : CallInvoker(channel.Channel()) {}
    ~CallInvoker();

    grpc::GenericStub& Stub() const { return *stub_; }
    const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }

  private:
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<grpc::GenericStub> stub_;
};

}  // namespace StreamingHub
