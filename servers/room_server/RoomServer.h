#pragma once
// The room server, for tests and local play: it accepts /ILocationHub/Connect, keeps rooms by
// name, assigns player and room ids, answers every call, relays room events to the whole room
// (sender included), sends heartbeats and chooses the player the bonfire ending ejects.
//
// Threads: gRPC's callback threads read and write the streams; one server thread sends the
// heartbeats and finishes sessions that ended. Each room has its own lock, so one room's traffic
// never waits for another's; every client has its own send queue, so a slow client only delays
// itself (and is dropped once its queue passes a bound).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/MessagePack.h"

namespace grpc {
class Server;
}

namespace RoomServer {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

struct ErrorReply {
    std::int32_t statusCode = 13;  // Internal
    std::optional<std::string> detail;
    std::optional<std::string> message;
};

// Ways to misbehave, for tests of the client's failure handling.
struct Misbehaviour {
    bool noVersionHeader = false;
    std::optional<std::string> versionValue;     // sent instead of "2"
    std::map<std::int32_t, ErrorReply> errorOn;  // method id: answered with this error response
    // Method id: raw frames sent to the caller just before that call's response.
    std::map<std::int32_t, std::vector<Bytes>> framesBefore;
    std::optional<std::int32_t> endStreamOn;  // method id: the caller's stream ends, unanswered
    bool includeSelfInExisting = false;       // the joiner's own id among the existing players
};

struct RoomServerOptions {
    std::string listen = "127.0.0.1:0";
    // PEM texts; TLS when both are given.
    std::string tlsCertificatePem;
    std::string tlsPrivateKeyPem;
    int heartbeatMs = 5000;     // 0: no heartbeats
    std::string versionHeader;  // empty: the hub_version_header setting
    Misbehaviour misbehaviour;
    std::size_t maxQueuedBytesPerClient = 64u << 20;
    // Every frame a client sends, as received (tests).
    std::function<void(ByteSpan frame)> onClientFrame;
};

class Session;
struct Room;

class RoomServer {
  public:
    explicit RoomServer(RoomServerOptions options);
    ~RoomServer();
    RoomServer(const RoomServer&) = delete;
    RoomServer& operator=(const RoomServer&) = delete;

    // Starts listening; throws std::runtime_error when the address cannot be bound.
    void Start();
    // Ends every stream and stops the server. Called by the destructor too.
    void Stop();

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    std::string Address() const;  // "HOST:PORT"
    // "https://HOST:PORT" or "http://HOST:PORT".
    std::string Url() const;

    void SetMisbehaviour(Misbehaviour misbehaviour);
    std::shared_ptr<const Misbehaviour> CurrentMisbehaviour() const;

    // Sends a raw frame to every connected client.
    void SendToAll(const Bytes& frame);
    // Ends every client's stream with status OK.
    void EndAllStreams();

    std::size_t SessionCount() const;
    std::size_t RoomCount() const;
    // Heartbeat answers that echoed a heartbeat this server sent, byte for byte.
    std::size_t MatchingHeartbeatAnswers() const { return matchingHeartbeatAnswers_.load(); }
    std::size_t ForeignHeartbeatAnswers() const { return foreignHeartbeatAnswers_.load(); }

  private:
    friend class Session;
    class Service;

    // Room membership, under roomsMutex_ then the room's lock.
    void LeaveRoom(const std::shared_ptr<Session>& session);
    std::shared_ptr<Room> FindRoomById(const std::string& roomId);

    void Register(const std::shared_ptr<Session>& session);
    void Retire(std::shared_ptr<Session> session);  // from OnDone: handled on the server thread
    void RequestFinish(std::shared_ptr<Session> session, int statusCode, std::string message);
    void ServerThread();

    std::string NewId();

    RoomServerOptions options_;
    std::string versionHeader_;
    std::string host_;
    int port_ = 0;
    bool tls_ = false;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;

    mutable std::mutex misbehaviourMutex_;
    std::shared_ptr<const Misbehaviour> misbehaviour_;

    mutable std::mutex roomsMutex_;
    std::unordered_map<std::string, std::shared_ptr<Room>> roomsByName_;
    std::unordered_map<std::string, std::shared_ptr<Room>> roomsById_;

    mutable std::mutex sessionsMutex_;
    std::vector<std::weak_ptr<Session>> sessions_;

    std::mutex workMutex_;
    std::condition_variable workChanged_;
    std::vector<std::shared_ptr<Session>> retired_;
    std::vector<std::pair<std::shared_ptr<Session>, std::pair<int, std::string>>> toFinish_;
    bool stopping_ = false;
    bool started_ = false;
    std::thread serverThread_;

    std::mutex idMutex_;
    std::uint64_t idCounter_ = 0;
    std::uint64_t idSalt_[2] = {0, 0};

    std::atomic<std::size_t> matchingHeartbeatAnswers_{0};
    std::atomic<std::size_t> foreignHeartbeatAnswers_{0};
};

}  // namespace RoomServer
