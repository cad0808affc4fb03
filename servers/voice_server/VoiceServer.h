#pragma once
// The voice server, for tests and local play. One gRPC bidirectional stream per client on
// /VoiceService/Connect carries the messages of voice/wire/VoiceWire.h.
//
// - Sign-in and every channel join need a voice token from the web server (same secret): it must
//   name that action, that user and (for a join) that channel, be unexpired and unused. A player
//   id has at most one live sign-in.
// - Channels are made on the first join and dropped when the last member leaves.
// - Every Opus frame a member transmits goes to the other members of its transmitting channel
//   with the sender's last position there; members learn of joins and leaves as participant
//   events.
// - Each receiver has a bounded queue: a receiver that reads too slowly loses voice frames, and
//   nobody else waits for it.
//
// Threads: gRPC's callback threads; one lock over sign-ins and channels, one per session's queue.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace grpc {
class Server;
}

namespace VoiceServer {

struct VoiceServerOptions {
    std::string listen = "127.0.0.1:0";
    std::string tlsCertificatePem;  // both given: TLS
    std::string tlsPrivateKeyPem;
    std::string secret;  // the voice token secret shared with the web server; required
    // Voice frames waiting for one receiver; past this the receiver's newest frames are dropped.
    std::size_t maxQueuedFrames = 50;
    // Any messages waiting for one receiver; past this its stream is ended.
    std::size_t maxQueuedMessages = 2000;
    std::function<std::int64_t()> clock;  // Unix seconds; empty: the system clock
};

class Session;

class VoiceServer {
  public:
    explicit VoiceServer(VoiceServerOptions options);
    ~VoiceServer();
    VoiceServer(const VoiceServer&) = delete;
    VoiceServer& operator=(const VoiceServer&) = delete;

    void Start();  // throws std::runtime_error when the address cannot be bound
    void Stop();

    std::string Address() const;  // HOST:PORT
    int Port() const { return port_; }

    std::size_t ChannelCount() const;
    std::size_t ForwardedFrames() const { return forwarded_.load(); }
    std::size_t DroppedFrames() const { return dropped_.load(); }
    std::size_t RejectedMessages() const { return rejected_.load(); }

  private:
    friend class Session;
    class Service;
    struct Channel {
        std::set<std::shared_ptr<Session>> members;
    };

    // Each answers the error text, empty on success.
    std::string SignIn(const std::shared_ptr<Session>& s, const std::string& user,
                       const std::string& token);
    std::string Join(const std::shared_ptr<Session>& s, const std::string& channel,
                     const std::string& token);
    void LeaveAll(const std::shared_ptr<Session>& s);
    void SignOut(const std::shared_ptr<Session>& s);
    void SetTransmit(const std::shared_ptr<Session>& s, const std::string& channel);
    void SetPosition(const std::shared_ptr<Session>& s, const std::string& channel,
                     const std::array<float, 3>& position);
    void Forward(const std::shared_ptr<Session>& s, std::uint32_t sequence,
                 std::vector<std::uint8_t> opus);
    // A token of that action for that user (and channel), unexpired, not seen before.
    std::string CheckToken(const std::string& token, const std::string& action,
                           const std::string& user, const std::string& channel);
    std::int64_t Now() const;

    VoiceServerOptions options_;
    std::string host_;
    int port_ = 0;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    bool started_ = false;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Session>> signedIn_;  // by user address
    std::map<std::string, Channel> channels_;                             // by channel address
    std::multimap<std::int64_t, std::string> nonceExpiry_;
    std::set<std::string> usedNonces_;

    std::atomic<std::size_t> forwarded_{0};
    std::atomic<std::size_t> dropped_{0};
    std::atomic<std::size_t> rejected_{0};
};

}  // namespace VoiceServer
