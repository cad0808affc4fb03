#pragma once
// The room server, for tests and local play: it accepts /ILocationHub/Connect, keeps rooms by
// name, assigns player and room ids, answers every call, relays room events to the whole room
// (sender included), sends heartbeats and chooses the player the bonfire ending ejects.
//
// This file and RoomServer.cpp are the stream transport; what a call does to a room is the room
// rules' (RoomRules.h).
//
// Threads: gRPC's asynchronous generic service with a few completion-queue threads. Each stream
// belongs to one queue, where its reads, writes and end are handled; a call is run and relayed to
// its room right on the thread that read it. Every stream has one write in flight and its own
// queue behind it, started from whichever thread has a frame for it, so a slow client only
// delays itself. One server thread sends the heartbeats and ends the streams of slow readers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/MessagePack.h"
#include "servers/room_server/Misbehaviour.h"
#include "servers/room_server/RoomRules.h"

namespace grpc {
class Server;
class ServerCompletionQueue;
class AsyncGenericService;
}  // namespace grpc

namespace RoomServer {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

struct RoomServerOptions {
    std::string listen = "127.0.0.1:0";
    // PEM texts; TLS when both are given.
    std::string tlsCertificatePem;
    std::string tlsPrivateKeyPem;
    int heartbeatMs = 5000;     // 0: no heartbeats
    std::string versionHeader;  // empty: the hub_version_header setting
    Misbehaviour misbehaviour;
    RoomLimits limits;
    // A client whose own queue passes this is cut off: at 10 reports a second from each of a
    // few hundred room mates, it holds well over ten seconds of a full room's traffic.
    std::size_t maxQueuedBytesPerClient = 16u << 20;
    // Past this for all clients together, the client with the longest queue (the slowest
    // reader) is cut off, then the next, until the total is below it again.
    std::size_t maxQueuedBytesTotal = 256u << 20;
    // Streams at once, and streams at once on one connection (a client needs one; the front
    // opens one upstream connection per stream).
    std::size_t maxStreams = 4096;
    int maxStreamsPerConnection = 16;
    int completionQueueThreads = 4;
    // Every frame a client sends, as received (tests).
    std::function<void(ByteSpan frame)> onClientFrame;
};

class Session;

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
    // Bytes waiting in every client's queue together.
    std::size_t QueuedBytes() const { return static_cast<std::size_t>(queuedBytesTotal_.load()); }
    std::size_t RoomCount() const { return rules_.RoomCount(); }
    // Whether a client with that player id is in a room (in the room of that id, when given):
    // what the web server asks before it signs a voice token.
    bool HasPlayer(const std::string& playerId, const std::optional<std::string>& roomId) const {
        return rules_.HasPlayer(playerId, roomId);
    }
    // Heartbeat answers that echoed a heartbeat this server sent, byte for byte.
    std::size_t MatchingHeartbeatAnswers() const { return matchingHeartbeatAnswers_.load(); }
    std::size_t ForeignHeartbeatAnswers() const { return foreignHeartbeatAnswers_.load(); }

  private:
    friend class Session;

    // False when the server holds as many streams as it takes.
    bool Register(const std::shared_ptr<Session>& session);
    void Unregister(Session* session);
    std::vector<std::shared_ptr<Session>> LiveSessions() const;
    // Runs `start` (which starts a gRPC operation) unless the queues are shut down.
    template <typename F>
    bool StartOperation(F&& start);
    void AwaitNextCall(grpc::ServerCompletionQueue* queue);
    // Cut off on the server thread: the stream's end must not run inside a room's lock.
    void RequestCutOff(std::shared_ptr<Session> session, std::string message);
    void QueuedBytesChanged(std::ptrdiff_t delta);
    void CutOffSlowestReaders();
    void ServerThread();
    void QueueThread(grpc::ServerCompletionQueue* queue);
    std::string NewId();

    RoomServerOptions options_;
    std::string versionHeader_;
    std::string host_;
    int port_ = 0;
    bool tls_ = false;
    RoomRules rules_;
    std::unique_ptr<grpc::AsyncGenericService> service_;
    std::unique_ptr<grpc::Server> server_;
    std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
    std::vector<std::thread> queueThreads_;
    // Taken shared by everything that starts a gRPC operation, and exclusively to shut the
    // queues down, so that no operation starts on a queue that is shut down.
    std::shared_mutex operationsMutex_;
    bool queuesShutDown_ = false;

    mutable std::mutex misbehaviourMutex_;
    std::shared_ptr<const Misbehaviour> misbehaviour_;

    mutable std::mutex sessionsMutex_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::atomic<std::ptrdiff_t> queuedBytesTotal_{0};

    std::mutex workMutex_;
    std::condition_variable workChanged_;
    std::vector<std::pair<std::shared_ptr<Session>, std::string>> toCutOff_;
    bool totalOverLimit_ = false;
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
