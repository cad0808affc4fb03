/*
 * Keeps the rooms and answers each hub call: Handle finds the method's handler by id, and the
 * handler decodes the body, checks it, changes the room and returns the encoded response body.
 * Failed checks throw RequestError. Most room events pass through ChangeAndBroadcast, which
 * changes the state and relays the frame under one room lock, so the members are handed events in
 * the order of the changes. Where locks nest, the order is roomsMutex_, then Room::mutex, then a
 * member's membershipMutex; taking them the other way round could deadlock.
 */
#include "servers/room_server/RoomRules.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>

#include "protocol/GrpcBytes.h"
#include "protocol/HubFrames.h"
#include "protocol/Resolvers.h"
#include "servers/room_server/Misbehaviour.h"

namespace RoomServer {

using namespace TarnShared::Location;
using MessagePack::MessagePackSerializer;
using MessagePack::Nil;

// One live room, reachable by name and by id in two maps that must gain and lose it together. The
// mutex guards the state that changes; name and id are set once, when OnJoin creates the room.
// lastReports is keyed by player id, and a member has no entry until its first location report.
struct Room {
    std::mutex mutex;
    std::string name;
    std::string id;
    std::int32_t skyState = 1;
    float flameSize = 0.3f;
    std::vector<std::shared_ptr<RoomMember>> members;  // in joining order
    std::unordered_map<std::string, Location> lastReports;
    std::vector<ItemLocation> items;  // the last change of each moved item, by first move
    std::optional<std::string> ejectChoice;
};

namespace {

const MessagePack::MessagePackSerializerOptions& Serializer() { return *HubSerializerOptions(); }

template <typename T>
Bytes Encode(const T& value) {
    return MessagePackSerializer::Serialize(value, Serializer());
}

template <typename T>
T Decode(ByteSpan body) {
    return MessagePackSerializer::Deserialize<T>(body, Serializer());
}

// NaN and the infinities are refused before a handler touches the room, so such a number is
// neither stored for later joiners nor relayed to the members.
void RequireFinite(std::initializer_list<float> values, const char* what) {
    for (float v : values)
        if (!std::isfinite(v))
            throw RequestError(grpc::StatusCode::INVALID_ARGUMENT,
                               std::string("non-finite number in ") + what);
}

// The response body of the handlers that return no value, encoded on first use and copied from
// then on.
const Bytes& NilBody() {
    static const Bytes nil = Encode(Nil{});
    return nil;
}

// The sender's room and id, read under its membership lock.
std::pair<std::shared_ptr<Room>, std::string> MembershipOf(RoomMember& member) {
    std::lock_guard lock(member.membershipMutex);
    return {member.room, member.playerId};
}

}  // namespace

// Hand-written: the check is a few lines, and no library on the list offers it on its own.
bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        std::size_t extra;
        std::uint32_t point;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The sequence takes extra + 1 bytes, so a text cut off in the middle of a character is
        // refused here, before the loop could read past the end.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            point = (point << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone does not rule out every bad value. E0 80 80 decodes to 0, which is
        // overlong for three bytes, and F4 90 80 80 decodes to 0x110000, just above the last code
        // point. Surrogates are refused too.
        if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

RoomRules::RoomRules(RoomLimits limits, std::function<std::string()> newId)
    : limits_(limits), newId_(std::move(newId)) {
    // A method is callable only through its entry here; Handle answers an id without one with
    // UNIMPLEMENTED.
    handlers_ = {
        {MethodIds::JoinAsync, &RoomRules::OnJoin},
        {MethodIds::LeaveAsync, &RoomRules::OnLeave},
        {MethodIds::UpdateLocationAsync, &RoomRules::OnUpdateLocation},
        {MethodIds::StokeAsync, &RoomRules::OnStoke},
        {MethodIds::SkyStateAsync, &RoomRules::OnSkyState},
        {MethodIds::ItemLocationAsync, &RoomRules::OnItemLocation},
        {MethodIds::FaceAngleAsync, &RoomRules::OnFaceAngle},
        {MethodIds::SendMessageAsync, &RoomRules::OnSendMessage},
        {MethodIds::LightAsync, &RoomRules::OnLight},
        {MethodIds::GetForceEjectPlayerId, &RoomRules::OnGetForceEjectPlayerId},
    };
}

Bytes RoomRules::Handle(std::int32_t methodId, ByteSpan body,
                        const std::shared_ptr<RoomMember>& member,
                        const Misbehaviour& misbehaviour) {
    const auto handler = handlers_.find(methodId);
    if (handler == handlers_.end())
        throw RequestError(grpc::StatusCode::UNIMPLEMENTED,
                           "unknown method id " + std::to_string(methodId));
    return (this->*handler->second)(body, member, misbehaviour);
}

void RoomRules::CheckText(const std::optional<std::string>& text, std::size_t maxBytes,
                          const char* what) const {
    // Absent text passes, so a handler that needs a value must test for it itself, as OnJoin does
    // for the room name. The limit counts bytes, not characters.
    if (!text) return;
    if (text->size() > maxBytes)
        throw RequestError(
            grpc::StatusCode::INVALID_ARGUMENT,
            std::string(what) + " is longer than " + std::to_string(maxBytes) + " bytes");
    if (!IsValidUtf8(*text))
        throw RequestError(grpc::StatusCode::INVALID_ARGUMENT,
                           std::string(what) + " is not valid UTF-8");
}

Bytes RoomRules::OnJoin(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                        const Misbehaviour& misbehaviour) {
    const auto args = Decode<StringStringStringTuple>(body);
    const auto& roomName = std::get<0>(args.items);
    const auto& playerName = std::get<1>(args.items);
    if (!roomName)
        throw RequestError(grpc::StatusCode::INVALID_ARGUMENT, "a room name is required");
    CheckText(roomName, limits_.maxRoomNameBytes, "the room name");
    CheckText(playerName, limits_.maxPlayerNameBytes, "the player name");
    CheckText(std::get<2>(args.items), limits_.maxHandleBytes, "the login id");
    // The texts are checked first, so a bad name leaves the caller in its present room. From here
    // on it is out of that room, even if the new one is full. Leave takes roomsMutex_ itself, so
    // it has to finish before the lock below is taken. A sole member who rejoins the same name
    // gets a new room with a new id.
    Leave(member);

    const std::string me = newId_();
    auto result = std::make_shared<JoinResult>();
    // Under the room table's lock, so that the room cannot be retired meanwhile.
    std::lock_guard roomsLock(roomsMutex_);
    // operator[] adds an empty slot for an unknown name, which is filled at once and entered under
    // the new id as well.
    auto& slot = roomsByName_[*roomName];
    if (!slot) {
        slot = std::make_shared<Room>();
        slot->name = *roomName;
        slot->id = newId_();
        roomsById_[slot->id] = slot;
    }
    const std::shared_ptr<Room> room = slot;
    std::lock_guard roomLock(room->mutex);
    if (room->members.size() >= limits_.maxMembersPerRoom)
        throw RequestError(grpc::StatusCode::RESOURCE_EXHAUSTED, "the room is full");
    {
        std::lock_guard lock(member->membershipMutex);
        member->playerId = me;
        member->room = room;
    }
    // Members without a location report are not listed. The joiner is not in members yet, so its
    // own id does not appear here.
    for (const auto& other : room->members) {
        const auto report = room->lastReports.find(other->playerId);
        if (report != room->lastReports.end()) result->ExistingPlayers->push_back(report->second);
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
    // Sent before the joiner is added to members, so the others hear of the join and the joiner
    // itself does not; it learns its id from the result.
    Broadcast(*room, MethodIds::OnPlayerJoined, Encode(joined));
    room->members.push_back(member);
    return Encode(JoinResultPtr(result));
}

Bytes RoomRules::OnLeave(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                         const Misbehaviour&) {
    Decode<Nil>(body);
    Leave(member);
    return NilBody();
}

Bytes RoomRules::OnUpdateLocation(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                                  const Misbehaviour&) {
    auto location = Decode<Location>(body);
    RequireFinite({location.PositionX, location.PositionY, location.PositionZ, location.RotationX,
                   location.RotationY, location.RotationZ, location.MoveSpeed},
                  "the location");
    CheckText(location.Name, limits_.maxPlayerNameBytes, "the player name");
    CheckText(location.Avatar, limits_.maxHandleBytes, "the avatar");
    ChangeAndBroadcast(member, MethodIds::OnUpdateLocation, [&](Room& room, const std::string& me) {
        // The id comes from the membership, replacing whatever the client sent, so a report is
        // stored and relayed under its sender's own id.
        location.PlayerId = me;
        room.lastReports[me] = location;
        return Encode(location);
    });
    return NilBody();
}

Bytes RoomRules::OnStoke(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                         const Misbehaviour&) {
    const float flameSize = Decode<float>(body);
    RequireFinite({flameSize}, "the flame size");
    // The value is kept as well as relayed, because OnJoin hands the current flame size to later
    // joiners; OnSkyState does the same for the sky.
    ChangeAndBroadcast(member, MethodIds::OnStoke, [&](Room& room, const std::string&) {
        room.flameSize = flameSize;
        return Encode(flameSize);
    });
    return NilBody();
}

Bytes RoomRules::OnSkyState(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                            const Misbehaviour&) {
    const std::int32_t state = Decode<std::int32_t>(body);
    ChangeAndBroadcast(member, MethodIds::OnSkyState, [&](Room& room, const std::string&) {
        room.skyState = state;
        return Encode(state);
    });
    return NilBody();
}

Bytes RoomRules::OnItemLocation(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                                const Misbehaviour&) {
    auto item = Decode<ItemLocation>(body);
    RequireFinite({item.PositionX, item.PositionY, item.PositionZ, item.RotationX, item.RotationY,
                   item.RotationZ},
                  "the item location");
    CheckText(item.Name, limits_.maxItemNameBytes, "the item name");
    ChangeAndBroadcast(member, MethodIds::OnItemLocation, [&](Room& room, const std::string& me) {
        item.PlayerId = me;
        // A named item replaces its earlier entry or is appended; an item without a name is
        // relayed but not kept. The limit applies to new names only: with a limit of 2 and two
        // items kept, either can still be moved, while a third name is refused. The throw comes
        // before the broadcast, so the members see nothing of a refused item.
        if (item.Name) {
            auto it = std::find_if(room.items.begin(), room.items.end(),
                                   [&](const ItemLocation& i) { return i.Name == item.Name; });
            if (it != room.items.end()) {
                *it = item;
            } else if (room.items.size() >= limits_.maxItemsPerRoom) {
                throw RequestError(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                   "the room keeps no more items");
            } else {
                room.items.push_back(item);
            }
        }
        return Encode(item);
    });
    return NilBody();
}

Bytes RoomRules::OnFaceAngle(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                             const Misbehaviour&) {
    auto angle = Decode<FaceAngle>(body);
    RequireFinite({angle.Yaw, angle.Pitch}, "the face angle");
    // Nothing is stored for face angles, chat lines and lights: they reach the present members,
    // and a later joiner is not told of them.
    ChangeAndBroadcast(member, MethodIds::OnFaceAngle, [&](Room&, const std::string& me) {
        angle.PlayerId = me;
        return Encode(angle);
    });
    return NilBody();
}

Bytes RoomRules::OnSendMessage(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                               const Misbehaviour&) {
    const auto message = Decode<StringOrAbsent>(body);
    CheckText(message, limits_.maxChatBytes, "the chat line");
    ChangeAndBroadcast(member, MethodIds::OnRecieveMessage, [&](Room&, const std::string& me) {
        return Encode(StringStringTuple(me, message));
    });
    return NilBody();
}

Bytes RoomRules::OnLight(ByteSpan body, const std::shared_ptr<RoomMember>& member,
                         const Misbehaviour&) {
    const std::int32_t mode = Decode<std::int32_t>(body);
    ChangeAndBroadcast(member, MethodIds::OnLight, [&](Room&, const std::string& me) {
        return Encode(StringInt32Tuple(me, mode));
    });
    return NilBody();
}

Bytes RoomRules::OnGetForceEjectPlayerId(ByteSpan body, const std::shared_ptr<RoomMember>&,
                                         const Misbehaviour&) {
    const auto roomId = Decode<StringOrAbsent>(body);
    if (!roomId) return Encode(StringOrAbsent());
    std::shared_ptr<Room> room = FindRoomById(*roomId);
    if (!room) return Encode(StringOrAbsent());
    std::lock_guard roomLock(room->mutex);
    // The table lock was released when FindRoomById returned, so the last member may have left
    // since. Without this test, size() - 1 below would wrap around for an empty room.
    if (room->members.empty()) return Encode(StringOrAbsent());
    // The pick is made once and kept, so repeated questions get the same answer until that player
    // leaves and Leave clears it. The distribution includes both ends: three members give an index
    // from 0 to 2.
    if (!room->ejectChoice) {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, room->members.size() - 1);
        room->ejectChoice = room->members[pick(random)]->playerId;
    }
    return Encode(StringOrAbsent(room->ejectChoice));
}

void RoomRules::ChangeAndBroadcast(
    const std::shared_ptr<RoomMember>& member, std::int32_t callbackId,
    const std::function<Bytes(Room&, const std::string& me)>& change) {
    const auto [room, me] = MembershipOf(*member);
    if (!room) return;  // not in a room: answered, nothing to relay
    std::lock_guard roomLock(room->mutex);
    // change runs before Broadcast is entered, so an exception from it sends nothing. The sender
    // is among the members and gets its own event back.
    Broadcast(*room, callbackId, change(*room, me));
}

// The caller must hold the room's mutex, since members is read here. The frame is built once and
// the same buffer is handed to each member.
void RoomRules::Broadcast(const Room& room, std::int32_t callbackId, const Bytes& body) {
    const Bytes frame = StreamingHub::MakeBroadcast(callbackId, body);
    const grpc::ByteBuffer buffer = StreamingHub::ToByteBuffer(frame);
    for (const auto& member : room.members) member->Deliver(buffer, frame.size());
}

void RoomRules::Leave(const std::shared_ptr<RoomMember>& member) {
    std::shared_ptr<Room> room;
    std::string playerId;
    {
        // Taking the room out of the member makes a second Leave return early. This lock is
        // released before the two below are taken, because OnJoin and HasPlayer take a
        // membershipMutex while holding a room's mutex.
        std::lock_guard lock(member->membershipMutex);
        room = std::move(member->room);
        member->room.reset();
        playerId = member->playerId;
    }
    if (!room) return;
    std::lock_guard lock(roomsMutex_);
    std::lock_guard roomLock(room->mutex);
    auto& members = room->members;
    members.erase(std::remove(members.begin(), members.end(), member), members.end());
    room->lastReports.erase(playerId);
    if (room->ejectChoice == playerId) room->ejectChoice.reset();
    if (members.empty()) {
        // An empty room is forgotten: its sky, flame and items start afresh on the next join.
        roomsByName_.erase(room->name);
        // The local shared_ptr still holds the room, so its mutex outlives the lock on it, which
        // is released first. Nobody is left to be told, hence the return before the broadcast.
        roomsById_.erase(room->id);
        return;
    }
    Broadcast(*room, MethodIds::OnPlayerLeft, Encode(StringOrAbsent(playerId)));
}

std::shared_ptr<Room> RoomRules::FindRoomById(const std::string& roomId) {
    std::lock_guard lock(roomsMutex_);
    const auto it = roomsById_.find(roomId);
    return it == roomsById_.end() ? nullptr : it->second;
}

std::size_t RoomRules::RoomCount() const {
    std::lock_guard lock(roomsMutex_);
    return roomsByName_.size();
}

bool RoomRules::HasPlayer(const std::string& playerId,
                          const std::optional<std::string>& roomId) const {
    // The pointers are copied so that the table is not locked while the rooms are searched, and
    // they keep a room alive if it is retired meanwhile. An unknown room id leaves the list empty
    // and the answer false.
    std::vector<std::shared_ptr<Room>> rooms;
    {
        std::lock_guard lock(roomsMutex_);
        if (roomId) {
            if (auto it = roomsById_.find(*roomId); it != roomsById_.end())
                rooms.push_back(it->second);
        } else {
            for (const auto& [id, room] : roomsById_) rooms.push_back(room);
        }
    }
    for (const auto& room : rooms) {
        std::lock_guard roomLock(room->mutex);
        for (const auto& member : room->members) {
            std::lock_guard memberLock(member->membershipMutex);
            // Leave clears member->room before it takes the member off the list, so comparing the
            // room as well counts a player who is just leaving as gone.
            if (member->playerId == playerId && member->room == room) return true;
        }
    }
    return false;
}

}  // namespace RoomServer
