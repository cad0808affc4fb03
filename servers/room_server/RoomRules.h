#pragma once
// The room rules: rooms by name, who is in which, what each call does to its room and the one
// broadcast that tells the room. They know nothing of streams: a member is anything a frame can
// be delivered to (the transport's stream in RoomServer.cpp).
//
// Locks: the room table's lock, then a room's lock, then a member's membership lock. Each room has
// its own lock, so one room's traffic never waits for another's, and every broadcast is sent
// under it, so every member sees the room's events in one order.
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/ILocationHub.h"
#include "protocol/MessagePack.h"

namespace RoomServer {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

// What one room keeps and what one call may carry. Each bound keeps a room's state, and so the
// join reply that copies it, far below the client's 4 MiB message limit: at the full count of
// members and items, each with names of the longest size, the reply stays under 1 MiB.
struct RoomLimits {
    std::size_t maxItemsPerRoom = 256;    // the camp has tens of movable things
    std::size_t maxMembersPerRoom = 500;  // a room's players
    std::size_t maxRoomNameBytes = 128;
    std::size_t maxPlayerNameBytes = 128;  // a display name
    std::size_t maxHandleBytes = 256;      // avatar identifiers and login ids (file-name sized)
    std::size_t maxItemNameBytes = 128;    // a scene object's name
    std::size_t maxChatBytes = 16 * 1024;  // one chat line, a long pasted text included
};

// A call the server refuses; answered with an error response.
struct RequestError : std::runtime_error {
    RequestError(grpc::StatusCode code, const std::string& detail)
        : std::runtime_error(detail), code(code) {}
    grpc::StatusCode code;
};

struct Room;

// One stream as the rules see it.
class RoomMember {
  public:
    virtual void Deliver(const grpc::ByteBuffer& frame, std::size_t size) = 0;

    // Kept by the rules.
    std::mutex membershipMutex;
    std::string playerId;
    std::shared_ptr<Room> room;

  protected:
    ~RoomMember() = default;
};

struct Misbehaviour;

class RoomRules {
  public:
    RoomRules(RoomLimits limits, std::function<std::string()> newId);

    // Runs one call and returns its response body; throws RequestError (or a decoding error)
    // for a call it refuses.
    Bytes Handle(std::int32_t methodId, ByteSpan body, const std::shared_ptr<RoomMember>& member,
                 const Misbehaviour& misbehaviour);
    // Takes the member out of its room, if any (the room hears OnPlayerLeft).
    void Leave(const std::shared_ptr<RoomMember>& member);
    std::size_t RoomCount() const;
    // Whether a member with that player id is in a room (in the room of that id, when given).
    bool HasPlayer(const std::string& playerId, const std::optional<std::string>& roomId) const;

  private:
    using Handler = Bytes (RoomRules::*)(ByteSpan, const std::shared_ptr<RoomMember>&,
                                         const Misbehaviour&);
    // One handler per method.
    Bytes OnJoin(ByteSpan body, const std::shared_ptr<RoomMember>& member, const Misbehaviour&);
    Bytes OnLeave(ByteSpan body, const std::shared_ptr<RoomMember>& member, const Misbehaviour&);
    Bytes OnUpdateLocation(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                           const Misbehaviour&);
    Bytes OnStoke(ByteSpan body, const std::shared_ptr<RoomMember>& member, const Misbehaviour&);
    Bytes OnSkyState(ByteSpan body, const std::shared_ptr<RoomMember>& member, const Misbehaviour&);
    Bytes OnItemLocation(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                         const Misbehaviour&);
    Bytes OnFaceAngle(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                      const Misbehaviour&);
    Bytes OnSendMessage(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                        const Misbehaviour&);
    Bytes OnLight(ByteSpan body, const std::shared_ptr<RoomMember>& member, const Misbehaviour&);
    Bytes OnGetForceEjectPlayerId(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                                  const Misbehaviour&);

    // Changes the sender's room and tells the whole room, the sender included, under the room's
    // lock. Not in a room: nothing happens (the call is still answered).
    void ChangeAndBroadcast(const std::shared_ptr<RoomMember>& member, std::int32_t callbackId,
                            const std::function<Bytes(Room&, const std::string& me)>& change);
    // Sends one broadcast to every member of the room; the room's lock is held.
    static void Broadcast(const Room& room, std::int32_t callbackId, const Bytes& body);

    // The room of that id, or null. A query of which player ids a room holds reads from here.
    std::shared_ptr<Room> FindRoomById(const std::string& roomId);

    void CheckText(const std::optional<std::string>& text, std::size_t maxBytes,
                   const char* what) const;

    RoomLimits limits_;
    std::function<std::string()> newId_;
    std::unordered_map<std::int32_t, Handler> handlers_;

    mutable std::mutex roomsMutex_;
    std::unordered_map<std::string, std::shared_ptr<Room>> roomsByName_;
    std::unordered_map<std::string, std::shared_ptr<Room>> roomsById_;
};

// True when the bytes are well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const std::string& text);

}  // namespace RoomServer
