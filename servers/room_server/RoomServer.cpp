#include "servers/room_server/RoomServer.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/server_callback.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <random>
#include <stdexcept>

#include "engine/Settings.h"
#include "protocol/GrpcBytes.h"
#include "protocol/HubFrames.h"
#include "protocol/ILocationHub.h"
#include "protocol/Resolvers.h"

namespace RoomServer {

using namespace TarnShared::Location;
using MessagePack::MessagePackSerializer;
using MessagePack::Nil;
using StreamingHub::ToByteBuffer;
using StreamingHub::ToBytes;

namespace {

constexpr const char* kConnectMethod = "/ILocationHub/Connect";
constexpr const char* kDefaultVersionHeader = "x-streaminghub-version";

const MessagePack::MessagePackSerializerOptions& Serializer() { return *HubSerializerOptions(); }

template <typename T>
Bytes Encode(const T& value) {
    return MessagePackSerializer::Serialize(value, Serializer());
}

template <typename T>
T Decode(ByteSpan body) {
    return MessagePackSerializer::Deserialize<T>(body, Serializer());
}

// A call the server refuses; answered with an error response.
struct RequestError : std::runtime_error {
    RequestError(grpc::StatusCode code, const std::string& detail)
        : std::runtime_error(detail), code(code) {}
    grpc::StatusCode code;
};

void RequireFinite(std::initializer_list<float> values, const char* what) {
    for (float v : values)
        if (!std::isfinite(v))
            throw RequestError(grpc::StatusCode::INVALID_ARGUMENT,
                               std::string("non-finite number in ") + what);
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct Room {
    std::mutex mutex;
    std::string name;
    std::string id;
    std::int32_t skyState = 1;
    float flameSize = 0.3f;
    std::vector<std::shared_ptr<Session>> members;  // in joining order
    std::unordered_map<std::string, Location> lastReports;
    std::vector<ItemLocation> items;  // the last change of each moved item, by first move
    std::optional<std::string> ejectChoice;
};

// One client's stream.
class Session final : public grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>,
                      public std::enable_shared_from_this<Session> {
  public:
    Session(RoomServer* server, grpc::GenericCallbackServerContext* context)
        : server_(server), context_(context) {}

    void Begin(std::shared_ptr<Session> self) {
        self_ = std::move(self);
        const auto misbehaviour = server_->CurrentMisbehaviour();
        if (!misbehaviour->noVersionHeader)
            context_->AddInitialMetadata(server_->versionHeader_,
                                         misbehaviour->versionValue.value_or("2"));
        StartSendInitialMetadata();
        // Behind a front proxy the header travels with the first message: send one at once.
        if (server_->options_.heartbeatMs > 0) SendHeartbeat(NowMs());
        StartRead(&readBuffer_);
    }

    // Queues a frame; never blocks. Past the queue bound the client is dropped.
    void Enqueue(const grpc::ByteBuffer& frame, std::size_t size) {
        bool start = false;
        bool overflow = false;
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            if (queuedBytes_ + size > server_->options_.maxQueuedBytesPerClient) {
                overflow = true;
            } else if (writing_) {
                queue_.push_back(frame);
                queuedBytes_ += size;
            } else {
                writing_ = true;
                current_ = frame;
                start = true;
            }
        }
        if (overflow) {
            server_->RequestFinish(shared_from_this(),
                                   static_cast<int>(grpc::StatusCode::RESOURCE_EXHAUSTED),
                                   "the client reads too slowly");
            return;
        }
        if (start) StartWrite(&current_);
    }
    void Enqueue(const Bytes& frame) { Enqueue(ToByteBuffer(frame), frame.size()); }

    // Finishes the stream once the queued frames are written, or at once, dropping them (a
    // write the client does not take is cancelled with the call).
    void EndStream(const grpc::Status& status, bool drain) {
        bool finishNow = false;
        bool cancel = false;
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            finishRequested_ = true;
            finishStatus_ = status;
            if (!drain) {
                queue_.clear();
                queuedBytes_ = 0;
                cancel = writing_;
            }
            if (!writing_) finishNow = finished_ = true;
        }
        if (cancel) context_->TryCancel();
        if (finishNow) Finish(status);
    }

    void SendHeartbeat(std::int64_t nowMs) {
        std::int16_t sequence;
        {
            std::lock_guard lock(heartbeatMutex_);
            sequence = static_cast<std::int16_t>(nextSequence_++);
            sentHeartbeats_.push_back(StreamingHub::MakeHeartbeatAnswer(sequence, nowMs));
            if (sentHeartbeats_.size() > 64) sentHeartbeats_.pop_front();
        }
        Enqueue(StreamingHub::MakeServerHeartbeat(sequence, nowMs));
    }

    std::string PlayerId() {
        std::lock_guard lock(stateMutex_);
        return playerId_;
    }

    // Set by the server under the room's lock.
    std::mutex stateMutex_;
    std::string playerId_;
    std::shared_ptr<Room> room_;

  private:
    void OnReadDone(bool ok) override {
        if (!ok) {
            // The client completed its side, or the call broke: leave, then end our side.
            server_->LeaveRoom(shared_from_this());
            EndStream(grpc::Status::OK, true);
            return;
        }
        Bytes frame = ToBytes(readBuffer_);
        readBuffer_.Clear();
        HandleFrame(frame);
        StartRead(&readBuffer_);
    }

    void OnWriteDone(bool ok) override {
        bool writeNext = false;
        bool finish = false;
        grpc::Status status;
        {
            std::lock_guard lock(writeMutex_);
            if (ok && !queue_.empty()) {
                current_ = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= current_.Length();
                writeNext = true;
            } else {
                writing_ = false;
                if (!ok) {
                    queue_.clear();
                    queuedBytes_ = 0;
                }
                if (finishRequested_ && !finished_) {
                    finish = finished_ = true;
                    status = finishStatus_;
                } else if (!ok && !finishRequested_) {
                    // The stream is gone; the read side will see it too.
                }
            }
        }
        if (writeNext) StartWrite(&current_);
        if (finish) Finish(status);
    }

    void OnCancel() override {
        bool finish = false;
        {
            std::lock_guard lock(writeMutex_);
            queue_.clear();
            queuedBytes_ = 0;
            if (!finishRequested_) finishRequested_ = true;
            if (!finished_ && !writing_) finish = finished_ = true;
            finishStatus_ = grpc::Status::CANCELLED;
        }
        if (finish) Finish(grpc::Status::CANCELLED);
    }

    void OnDone() override {
        std::shared_ptr<Session> self = std::move(self_);
        server_->Retire(std::move(self));
    }

    void HandleFrame(const Bytes& frame) {
        if (server_->options_.onClientFrame) server_->options_.onClientFrame(frame);
        try {
            switch (StreamingHub::ClassifyClientFrame(frame)) {
                case StreamingHub::ClientFrameKind::Request:
                    HandleCall(StreamingHub::ReadRequest(frame), true);
                    break;
                case StreamingHub::ClientFrameKind::FireAndForget:
                    HandleCall(StreamingHub::ReadFireAndForget(frame), false);
                    break;
                case StreamingHub::ClientFrameKind::ClientHeartbeat: {
                    const auto heartbeat = StreamingHub::ReadHeartbeat(frame);
                    Enqueue(StreamingHub::MakeClientHeartbeatAnswer(heartbeat.sequence,
                                                                    heartbeat.timestamp));
                    break;
                }
                case StreamingHub::ClientFrameKind::ServerHeartbeatAnswer: {
                    bool matched = false;
                    {
                        std::lock_guard lock(heartbeatMutex_);
                        for (auto it = sentHeartbeats_.begin(); it != sentHeartbeats_.end(); ++it)
                            if (*it == frame) {
                                sentHeartbeats_.erase(it);
                                matched = true;
                                break;
                            }
                    }
                    ++(matched ? server_->matchingHeartbeatAnswers_
                               : server_->foreignHeartbeatAnswers_);
                    break;
                }
            }
        } catch (const std::exception&) {
            // A frame that cannot be read carries no message id to answer: dropped.
        }
    }

    void HandleCall(const StreamingHub::RequestFrame& request, bool respond) {
        const auto misbehaviour = server_->CurrentMisbehaviour();
        if (misbehaviour->endStreamOn == request.methodId) {
            EndStream(grpc::Status::OK, true);
            return;
        }
        if (respond) {
            const auto before = misbehaviour->framesBefore.find(request.methodId);
            if (before != misbehaviour->framesBefore.end())
                for (const auto& raw : before->second) Enqueue(raw);
            const auto error = misbehaviour->errorOn.find(request.methodId);
            if (error != misbehaviour->errorOn.end()) {
                Enqueue(StreamingHub::MakeErrorResponse(request.messageId, error->second.statusCode,
                                                        error->second.detail,
                                                        error->second.message));
                return;
            }
        }
        try {
            const Bytes body = Dispatch(request.methodId, request.body, *misbehaviour);
            if (respond)
                Enqueue(StreamingHub::MakeResponse(request.messageId, request.methodId, body));
        } catch (const RequestError& e) {
            if (respond)
                Enqueue(StreamingHub::MakeErrorResponse(request.messageId,
                                                        static_cast<std::int32_t>(e.code),
                                                        std::string(e.what()), std::nullopt));
        } catch (const std::exception& e) {
            if (respond)
                Enqueue(StreamingHub::MakeErrorResponse(
                    request.messageId,
                    static_cast<std::int32_t>(grpc::StatusCode::INVALID_ARGUMENT),
                    std::string("cannot read the request: ") + e.what(), std::nullopt));
        }
    }

    // Runs one call and returns its response body. Relayed calls go to the whole room first.
    Bytes Dispatch(std::int32_t methodId, ByteSpan body, const Misbehaviour& misbehaviour) {
        switch (methodId) {
            case MethodIds::JoinAsync: {
                const auto args = Decode<StringStringStringTuple>(body);
                const auto& roomName = std::get<0>(args.items);
                if (!roomName)
                    throw RequestError(grpc::StatusCode::INVALID_ARGUMENT,
                                       "a room name is required");
                server_->LeaveRoom(shared_from_this());
                return Encode(Join(*roomName, std::get<1>(args.items), misbehaviour));
            }
            case MethodIds::LeaveAsync:
                Decode<Nil>(body);
                server_->LeaveRoom(shared_from_this());
                return Encode(Nil{});
            case MethodIds::UpdateLocationAsync: {
                auto location = Decode<Location>(body);
                RequireFinite(
                    {location.PositionX, location.PositionY, location.PositionZ, location.RotationX,
                     location.RotationY, location.RotationZ, location.MoveSpeed},
                    "the location");
                Relay(MethodIds::OnUpdateLocation, [&](Room& room, const std::string& me) {
                    location.PlayerId = me;
                    room.lastReports[me] = location;
                    return Encode(location);
                });
                return Encode(Nil{});
            }
            case MethodIds::StokeAsync: {
                const float flameSize = Decode<float>(body);
                RequireFinite({flameSize}, "the flame size");
                Relay(MethodIds::OnStoke, [&](Room& room, const std::string&) {
                    room.flameSize = flameSize;
                    return Encode(flameSize);
                });
                return Encode(Nil{});
            }
            case MethodIds::SkyStateAsync: {
                const std::int32_t state = Decode<std::int32_t>(body);
                Relay(MethodIds::OnSkyState, [&](Room& room, const std::string&) {
                    room.skyState = state;
                    return Encode(state);
                });
                return Encode(Nil{});
            }
            case MethodIds::ItemLocationAsync: {
                auto item = Decode<ItemLocation>(body);
                RequireFinite({item.PositionX, item.PositionY, item.PositionZ, item.RotationX,
                               item.RotationY, item.RotationZ},
                              "the item location");
                Relay(MethodIds::OnItemLocation, [&](Room& room, const std::string& me) {
                    item.PlayerId = me;
                    if (item.Name) {
                        auto it = std::find_if(
                            room.items.begin(), room.items.end(),
                            [&](const ItemLocation& i) { return i.Name == item.Name; });
                        if (it == room.items.end())
                            room.items.push_back(item);
                        else
                            *it = item;
                    }
                    return Encode(item);
                });
                return Encode(Nil{});
            }
            case MethodIds::FaceAngleAsync: {
                auto angle = Decode<FaceAngle>(body);
                RequireFinite({angle.Yaw, angle.Pitch}, "the face angle");
                Relay(MethodIds::OnFaceAngle, [&](Room&, const std::string& me) {
                    angle.PlayerId = me;
                    return Encode(angle);
                });
                return Encode(Nil{});
            }
            case MethodIds::SendMessageAsync: {
                const auto message = Decode<StringOrAbsent>(body);
                Relay(MethodIds::OnRecieveMessage, [&](Room&, const std::string& me) {
                    return Encode(StringStringTuple(me, message));
                });
                return Encode(Nil{});
            }
            case MethodIds::LightAsync: {
                const std::int32_t mode = Decode<std::int32_t>(body);
                Relay(MethodIds::OnLight, [&](Room&, const std::string& me) {
                    return Encode(StringInt32Tuple(me, mode));
                });
                return Encode(Nil{});
            }
            case MethodIds::GetForceEjectPlayerId: {
                const auto roomId = Decode<StringOrAbsent>(body);
                return Encode(roomId ? EjectChoice(*roomId) : StringOrAbsent());
            }
            default:
                throw RequestError(grpc::StatusCode::UNIMPLEMENTED,
                                   "unknown method id " + std::to_string(methodId));
        }
    }

    JoinResultPtr Join(const std::string& roomName, const StringOrAbsent& playerName,
                       const Misbehaviour& misbehaviour) {
        const std::string me = server_->NewId();
        auto self = shared_from_this();
        auto result = std::make_shared<JoinResult>();
        // Under the server's room table lock, so that the room cannot be retired meanwhile.
        std::lock_guard roomsLock(server_->roomsMutex_);
        auto& slot = server_->roomsByName_[roomName];
        if (!slot) {
            slot = std::make_shared<Room>();
            slot->name = roomName;
            slot->id = server_->NewId();
            server_->roomsById_[slot->id] = slot;
        }
        const std::shared_ptr<Room> room = slot;
        std::lock_guard roomLock(room->mutex);
        {
            std::lock_guard lock(stateMutex_);
            playerId_ = me;
            room_ = room;
        }
        for (const auto& member : room->members) {
            const auto report = room->lastReports.find(member->playerId_);
            if (report != room->lastReports.end())
                result->ExistingPlayers->push_back(report->second);
        }
        Location joined;
        joined.PlayerId = me;
        joined.Name = playerName;
        if (misbehaviour.includeSelfInExisting) result->ExistingPlayers->push_back(joined);
        *result->ExistingItems = room->items;
        result->PlayerId = me;
        result->RoomId = room->id;
        result->SkyState = room->skyState;
        result->FlameSize = room->flameSize;
        const Bytes frame = StreamingHub::MakeBroadcast(MethodIds::OnPlayerJoined, Encode(joined));
        const grpc::ByteBuffer buffer = ToByteBuffer(frame);
        for (const auto& member : room->members) member->Enqueue(buffer, frame.size());
        room->members.push_back(self);
        return result;
    }

    // Updates the room and sends the broadcast to every member, the sender included, under the
    // room's lock so that every member sees the room's events in one order.
    template <typename F>
    void Relay(std::int32_t callbackId, F&& update) {
        std::shared_ptr<Room> room;
        std::string me;
        {
            std::lock_guard lock(stateMutex_);
            room = room_;
            me = playerId_;
        }
        if (!room) return;  // not in a room: answered, nothing to relay
        std::lock_guard roomLock(room->mutex);
        const Bytes frame = StreamingHub::MakeBroadcast(callbackId, update(*room, me));
        const grpc::ByteBuffer buffer = ToByteBuffer(frame);
        for (const auto& member : room->members) member->Enqueue(buffer, frame.size());
    }

    StringOrAbsent EjectChoice(const std::string& roomId) {
        std::shared_ptr<Room> room = server_->FindRoomById(roomId);
        if (!room) return std::nullopt;
        std::lock_guard roomLock(room->mutex);
        if (room->members.empty()) return std::nullopt;
        if (!room->ejectChoice) {
            static thread_local std::mt19937_64 random{std::random_device{}()};
            std::uniform_int_distribution<std::size_t> pick(0, room->members.size() - 1);
            room->ejectChoice = room->members[pick(random)]->playerId_;
        }
        return room->ejectChoice;
    }

    RoomServer* server_;
    grpc::GenericCallbackServerContext* context_;
    std::shared_ptr<Session> self_;  // from the start until OnDone
    grpc::ByteBuffer readBuffer_;

    std::mutex writeMutex_;
    std::deque<grpc::ByteBuffer> queue_;
    std::size_t queuedBytes_ = 0;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool finishRequested_ = false;
    bool finished_ = false;
    grpc::Status finishStatus_;

    std::mutex heartbeatMutex_;
    std::uint16_t nextSequence_ = 0;
    std::deque<Bytes> sentHeartbeats_;  // the expected answers
};

class RoomServer::Service final : public grpc::CallbackGenericService {
  public:
    explicit Service(RoomServer* server) : server_(server) {}

    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext* context) override {
        if (context->method() != kConnectMethod) {
            class Unknown final : public grpc::ServerGenericBidiReactor {
              public:
                Unknown() {
                    Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
                }
                void OnDone() override { delete this; }
            };
            return new Unknown();
        }
        auto session = std::make_shared<Session>(server_, context);
        server_->Register(session);
        session->Begin(session);
        return session.get();
    }

  private:
    RoomServer* server_;
};

RoomServer::RoomServer(RoomServerOptions options)
    : options_(std::move(options)),
      misbehaviour_(std::make_shared<Misbehaviour>(options_.misbehaviour)) {
    versionHeader_ = options_.versionHeader;
    if (versionHeader_.empty()) {
        try {
            versionHeader_ = engine::Settings::Current().HubVersionHeader();
        } catch (const std::exception&) {
        }
        if (versionHeader_.empty()) versionHeader_ = kDefaultVersionHeader;
    }
    std::random_device device;
    idSalt_[0] = (static_cast<std::uint64_t>(device()) << 32) | device();
    idSalt_[1] = (static_cast<std::uint64_t>(device()) << 32) | device();
}

RoomServer::~RoomServer() { Stop(); }

void RoomServer::Start() {
    if (started_) return;
    const std::size_t colon = options_.listen.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen needs HOST:PORT");
    host_ = options_.listen.substr(0, colon);
    if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']')
        host_ = host_.substr(1, host_.size() - 2);
    std::shared_ptr<grpc::ServerCredentials> credentials;
    tls_ = !options_.tlsCertificatePem.empty() && !options_.tlsPrivateKeyPem.empty();
    if (tls_) {
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({options_.tlsPrivateKeyPem, options_.tlsCertificatePem});
        credentials = grpc::SslServerCredentials(ssl);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }
    service_ = std::make_unique<Service>(this);
    grpc::ServerBuilder builder;
    builder.AddListeningPort(options_.listen, credentials, &port_);
    builder.RegisterCallbackGenericService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
        server_.reset();
        throw std::runtime_error("cannot listen on " + options_.listen);
    }
    started_ = true;
    serverThread_ = std::thread([this] { ServerThread(); });
}

void RoomServer::Stop() {
    if (!started_) return;
    EndAllStreams();
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    {
        std::lock_guard lock(workMutex_);
        stopping_ = true;
    }
    workChanged_.notify_all();
    serverThread_.join();
    server_->Wait();
    server_.reset();
    started_ = false;
}

std::string RoomServer::Address() const {
    const bool ipv6 = host_.find(':') != std::string::npos;
    return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string RoomServer::Url() const { return (tls_ ? "https://" : "http://") + Address(); }

void RoomServer::SetMisbehaviour(Misbehaviour misbehaviour) {
    std::lock_guard lock(misbehaviourMutex_);
    misbehaviour_ = std::make_shared<Misbehaviour>(std::move(misbehaviour));
}

std::shared_ptr<const Misbehaviour> RoomServer::CurrentMisbehaviour() const {
    std::lock_guard lock(misbehaviourMutex_);
    return misbehaviour_;
}

namespace {
template <typename F>
void ForEachSession(std::mutex& mutex, std::vector<std::weak_ptr<Session>>& sessions, F&& f) {
    std::vector<std::shared_ptr<Session>> live;
    {
        std::lock_guard lock(mutex);
        for (const auto& weak : sessions)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (const auto& s : live) f(*s);
}
}  // namespace

void RoomServer::SendToAll(const Bytes& frame) {
    ForEachSession(sessionsMutex_, sessions_, [&](Session& s) { s.Enqueue(frame); });
}

void RoomServer::EndAllStreams() {
    ForEachSession(sessionsMutex_, sessions_,
                   [&](Session& s) { s.EndStream(grpc::Status::OK, true); });
}

std::size_t RoomServer::SessionCount() const {
    std::lock_guard lock(sessionsMutex_);
    std::size_t count = 0;
    for (const auto& weak : sessions_)
        if (!weak.expired()) ++count;
    return count;
}

std::size_t RoomServer::RoomCount() const {
    std::lock_guard lock(roomsMutex_);
    return roomsByName_.size();
}

void RoomServer::LeaveRoom(const std::shared_ptr<Session>& session) {
    std::shared_ptr<Room> room;
    std::string playerId;
    {
        std::lock_guard stateLock(session->stateMutex_);
        room = std::move(session->room_);
        session->room_.reset();
        playerId = session->playerId_;
    }
    if (!room) return;
    std::lock_guard lock(roomsMutex_);
    std::lock_guard roomLock(room->mutex);
    auto& members = room->members;
    members.erase(std::remove(members.begin(), members.end(), session), members.end());
    room->lastReports.erase(playerId);
    if (room->ejectChoice == playerId) room->ejectChoice.reset();
    if (members.empty()) {
        roomsByName_.erase(room->name);
        roomsById_.erase(room->id);
        return;
    }
    const Bytes frame =
        StreamingHub::MakeBroadcast(MethodIds::OnPlayerLeft, Encode(StringOrAbsent(playerId)));
    const grpc::ByteBuffer buffer = ToByteBuffer(frame);
    for (const auto& member : members) member->Enqueue(buffer, frame.size());
}

std::shared_ptr<Room> RoomServer::FindRoomById(const std::string& roomId) {
    std::lock_guard lock(roomsMutex_);
    const auto it = roomsById_.find(roomId);
    return it == roomsById_.end() ? nullptr : it->second;
}

void RoomServer::Register(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(sessionsMutex_);
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    sessions_.push_back(session);
}

void RoomServer::Retire(std::shared_ptr<Session> session) {
    {
        std::lock_guard lock(workMutex_);
        retired_.push_back(std::move(session));
    }
    workChanged_.notify_all();
}

void RoomServer::RequestFinish(std::shared_ptr<Session> session, int statusCode,
                               std::string message) {
    {
        std::lock_guard lock(workMutex_);
        toFinish_.push_back({std::move(session), {statusCode, std::move(message)}});
    }
    workChanged_.notify_all();
}

void RoomServer::ServerThread() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(options_.heartbeatMs);
    auto nextHeartbeat = Clock::now() + interval;
    std::unique_lock lock(workMutex_);
    for (;;) {
        const bool heartbeats = options_.heartbeatMs > 0;
        auto pending = [&] { return stopping_ || !retired_.empty() || !toFinish_.empty(); };
        if (heartbeats)
            workChanged_.wait_until(lock, nextHeartbeat, pending);
        else
            workChanged_.wait(lock, pending);
        auto retired = std::move(retired_);
        retired_.clear();
        auto toFinish = std::move(toFinish_);
        toFinish_.clear();
        const bool stopping = stopping_;
        lock.unlock();
        for (auto& [session, status] : toFinish)
            session->EndStream(
                grpc::Status(static_cast<grpc::StatusCode>(status.first), status.second), false);
        for (auto& session : retired) LeaveRoom(session);
        retired.clear();
        if (heartbeats && Clock::now() >= nextHeartbeat) {
            const std::int64_t now = NowMs();
            ForEachSession(sessionsMutex_, sessions_, [&](Session& s) { s.SendHeartbeat(now); });
            nextHeartbeat = Clock::now() + interval;
        }
        lock.lock();
        if (stopping && retired_.empty() && toFinish_.empty()) break;
    }
}

std::string RoomServer::NewId() {
    std::uint64_t counter;
    {
        std::lock_guard lock(idMutex_);
        counter = ++idCounter_;
    }
    // Unique by the counter; not guessable across runs through the salt.
    std::uint64_t mixed = (counter + idSalt_[0]) * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ull;
    mixed ^= idSalt_[1];
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%llu", static_cast<unsigned long long>(mixed),
                  static_cast<unsigned long long>(counter));
    return text;
}

}  // namespace RoomServer
