/*
 * Turns typed hub calls into request messages and incoming message bodies back into typed results
 * and receiver callbacks. A request pairs a method id with one serialized value; its response
 * comes back through OnResponseEvent, which picks the result type from the same id. Broadcasts go
 * through DecodeBroadcast, which decodes the body first and returns a function that later calls
 * the receiver. A nested view sends the same requests through the parent client without asking for
 * an answer. The id, the argument type and the result type must agree between the request methods
 * and the two switches.
 */
#include "protocol/LocationHubClient.h"

namespace TarnShared::Location {

using MessagePack::ByteSpan;
using MessagePack::MessagePackSerializer;
using MessagePack::Nil;

// The receiver is kept as a raw pointer that this class does not delete, so it must outlive the
// client. Null is accepted: DecodeBroadcast then yields no callback at all.
LocationHubClient::LocationHubClient(ILocationHubReceiver* receiver,
                                     std::shared_ptr<StreamingHub::CallInvoker> callInvoker,
                                     StreamingHub::StreamingHubClientOptions options)
    : StreamingHubClientBase(kHubName, std::move(callInvoker), std::move(options)),
      receiver_(receiver) {}

// Shutdown is called here, while the derived part still exists. Once the base destructor runs,
// virtual calls no longer reach overrides such as OnResponseEvent.
LocationHubClient::~LocationHubClient() { Shutdown(); }

// A request carries one value, so the three strings travel as one tuple, in parameter order. The
// second template argument must match the type that OnResponseEvent uses for this id, here
// JoinResultPtr.
engine::Task<JoinResultPtr> LocationHubClient::JoinAsync(StringOrAbsent roomName,
                                                         StringOrAbsent playerName,
                                                         StringOrAbsent loginUserId) {
    return WriteMessageWithResponseAsync<StringStringStringTuple, JoinResultPtr>(
        MethodIds::JoinAsync, StringStringStringTuple(std::move(roomName), std::move(playerName),
                                                      std::move(loginUserId)));
}

// Nil fills the place of the argument, since the call has none; void means that only completion or
// failure is reported.
engine::Task<void> LocationHubClient::LeaveAsync() {
    return WriteMessageWithResponseAsync<Nil, void>(MethodIds::LeaveAsync, Nil{});
}

engine::Task<void> LocationHubClient::UpdateLocationAsync(Location location) {
    return WriteMessageWithResponseAsync<Location, void>(MethodIds::UpdateLocationAsync, location);
}

// A single argument is sent bare, not wrapped in a one-element tuple as the three strings of
// JoinAsync are.
engine::Task<void> LocationHubClient::StokeAsync(float flameSize) {
    return WriteMessageWithResponseAsync<float, void>(MethodIds::StokeAsync, flameSize);
}

engine::Task<void> LocationHubClient::SkyStateAsync(std::int32_t state) {
    return WriteMessageWithResponseAsync<std::int32_t, void>(MethodIds::SkyStateAsync, state);
}

engine::Task<void> LocationHubClient::ItemLocationAsync(ItemLocation itemLocation) {
    return WriteMessageWithResponseAsync<ItemLocation, void>(MethodIds::ItemLocationAsync,
                                                             itemLocation);
}

engine::Task<void> LocationHubClient::FaceAngleAsync(FaceAngle angle) {
    return WriteMessageWithResponseAsync<FaceAngle, void>(MethodIds::FaceAngleAsync, angle);
}

engine::Task<void> LocationHubClient::SendMessageAsync(StringOrAbsent message) {
    return WriteMessageWithResponseAsync<StringOrAbsent, void>(MethodIds::SendMessageAsync,
                                                               message);
}

// Besides JoinAsync, this is the one request whose response carries a value, so it has its own
// case in OnResponseEvent.
engine::Task<StringOrAbsent> LocationHubClient::GetForceEjectPlayerId(StringOrAbsent roomId) {
    return WriteMessageWithResponseAsync<StringOrAbsent, StringOrAbsent>(
        MethodIds::GetForceEjectPlayerId, roomId);
}

engine::Task<void> LocationHubClient::LightAsync(std::int32_t mode) {
    return WriteMessageWithResponseAsync<std::int32_t, void>(MethodIds::LightAsync, mode);
}

// Needs the client to be owned by a shared_ptr, because shared_from_this depends on it. The view
// holds a strong reference, so the client is not destroyed while a view is still kept somewhere.
// Each call makes a new view.
std::shared_ptr<ILocationHub> LocationHubClient::FireAndForget() {
    return std::make_shared<FireAndForgetClient>(
        std::static_pointer_cast<LocationHubClient>(shared_from_this()));
}

// The base class name is needed: an unqualified call would pick this override again and recurse
// without end. The same holds for WaitForDisconnect.
engine::Task<void> LocationHubClient::DisposeAsync() {
    return StreamingHubClientBase::DisposeAsync();
}

engine::Task<StreamingHub::DisconnectionReason> LocationHubClient::WaitForDisconnect() {
    return StreamingHubClientBase::WaitForDisconnect();
}

// This contract has no client-result methods: nothing is called and nothing is sent back.
void LocationHubClient::OnClientResultEvent(std::int32_t, ByteSpan) {}

// Completes a waiting call with a body decoded as the type its request method asked for. A new hub
// method needs a case here as well as a request method, or its answers end in the default branch
// and fail the call.
void LocationHubClient::OnResponseEvent(std::int32_t methodId, ResponseSlot& slot, ByteSpan body) {
    switch (methodId) {
        case MethodIds::JoinAsync:
            SetResultFor<JoinResultPtr>(slot, body);
            break;
        case MethodIds::GetForceEjectPlayerId:
            SetResultFor<StringOrAbsent>(slot, body);
            break;
        case MethodIds::LeaveAsync:
        case MethodIds::UpdateLocationAsync:
        case MethodIds::StokeAsync:
        case MethodIds::SkyStateAsync:
        case MethodIds::ItemLocationAsync:
        case MethodIds::FaceAngleAsync:
        case MethodIds::SendMessageAsync:
        case MethodIds::LightAsync:
            SetResultFor<void>(slot, body);
            break;
        default:
            // The call has left the table of waiting calls; nothing else would complete it.
            slot.Fail(std::make_exception_ptr(MessagePack::InvalidOperationException(
                "Unknown method id in a response: " + std::to_string(methodId))));
            break;
    }
}

// Decodes and delivers in one step on the calling thread. An empty function, returned for a null
// receiver or an unknown id, tests false and the message is dropped.
void LocationHubClient::OnBroadcastEvent(std::int32_t methodId, ByteSpan body) {
    if (DecodedBroadcast call = DecodeBroadcast(methodId, body)) call(*this);
}

namespace {
// The receiver's callback with its decoded arguments, called on the dispatch queue.
template <typename F>
std::function<void(StreamingHub::StreamingHubClientBase&)> Deliver(F call) {
    // The lambda is mutable because most callbacks move their stored value out, so the function is
    // meant to be called once. The downcast holds because DecodeBroadcast of this class is what
    // creates these functions, for its own client.
    return [call = std::move(call)](StreamingHub::StreamingHubClientBase& client) mutable {
        call(static_cast<LocationHubClient&>(client).Receiver());
    };
}
}  // namespace

// Decoding happens here, not in the returned function. The body is only a view of bytes, so the
// function owns decoded values and can run after the buffer is gone. Malformed bodies therefore
// throw from this method, before any receiver code runs.
StreamingHub::StreamingHubClientBase::DecodedBroadcast LocationHubClient::DecodeBroadcast(
    std::int32_t methodId, ByteSpan body) {
    // Checked before decoding, so without a receiver the body is not even parsed. It also
    // guarantees that Receiver() has an object to refer to when a returned function runs.
    if (!receiver_) return nullptr;
    const auto& options = Serializer();
    switch (methodId) {
        case MethodIds::OnPlayerJoined:
            return Deliver(
                [v = MessagePackSerializer::Deserialize<Location>(body, options)](
                    ILocationHubReceiver& r) mutable { r.OnPlayerJoined(std::move(v)); });
        case MethodIds::OnUpdateLocation:
            return Deliver(
                [v = MessagePackSerializer::Deserialize<Location>(body, options)](
                    ILocationHubReceiver& r) mutable { r.OnUpdateLocation(std::move(v)); });
        case MethodIds::OnPlayerLeft:
            return Deliver([v = MessagePackSerializer::Deserialize<StringOrAbsent>(body, options)](
                               ILocationHubReceiver& r) mutable { r.OnPlayerLeft(std::move(v)); });
        case MethodIds::OnStoke:
            return Deliver([v = MessagePackSerializer::Deserialize<float>(body, options)](
                               ILocationHubReceiver& r) { r.OnStoke(v); });
        case MethodIds::OnSkyState:
            return Deliver([v = MessagePackSerializer::Deserialize<std::int32_t>(body, options)](
                               ILocationHubReceiver& r) { r.OnSkyState(v); });
        case MethodIds::OnItemLocation:
            return Deliver(
                [v = MessagePackSerializer::Deserialize<ItemLocation>(body, options)](
                    ILocationHubReceiver& r) mutable { r.OnItemLocation(std::move(v)); });
        case MethodIds::OnFaceAngle:
            return Deliver([v = MessagePackSerializer::Deserialize<FaceAngle>(body, options)](
                               ILocationHubReceiver& r) mutable { r.OnFaceAngle(std::move(v)); });
        // A callback with two parameters arrives as one tuple, the counterpart of the tuple that
        // JoinAsync sends.
        case MethodIds::OnRecieveMessage:
            return Deliver([args = MessagePackSerializer::Deserialize<StringStringTuple>(
                                body, options)](ILocationHubReceiver& r) mutable {
                // Moving args.items twice is fine: std::move is only a cast, and each std::get
                // takes just its own element, so the second string is intact whichever argument is
                // evaluated first.
                r.OnRecieveMessage(std::get<0>(std::move(args.items)),
                                   std::get<1>(std::move(args.items)));
            });
        case MethodIds::OnLight:
            return Deliver([args = MessagePackSerializer::Deserialize<StringInt32Tuple>(
                                body, options)](ILocationHubReceiver& r) mutable {
                r.OnLight(std::get<0>(std::move(args.items)), std::get<1>(args.items));
            });
        // Unlike an unknown id in a response, no caller is waiting here, so there is nothing to
        // fail.
        default:
            return nullptr;  // not a callback of this contract
    }
}

// --- fire-and-forget view ------------------------------------------------------------------------

engine::Task<JoinResultPtr> LocationHubClient::FireAndForgetClient::JoinAsync(
    StringOrAbsent roomName, StringOrAbsent playerName, StringOrAbsent loginUserId) {
    // Awaited rather than returned, because the parent's task carries no value while this method
    // must produce one.
    co_await parent_->WriteMessageFireAndForgetAsync(
        MethodIds::JoinAsync, StringStringStringTuple(std::move(roomName), std::move(playerName),
                                                      std::move(loginUserId)));
    // Null here says that no answer was requested, not that joining failed. Code that needs the
    // result must call JoinAsync on the client itself.
    co_return nullptr;
}

engine::Task<void> LocationHubClient::FireAndForgetClient::LeaveAsync() {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::LeaveAsync, Nil{});
}

engine::Task<void> LocationHubClient::FireAndForgetClient::UpdateLocationAsync(Location location) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::UpdateLocationAsync, location);
}

engine::Task<void> LocationHubClient::FireAndForgetClient::StokeAsync(float flameSize) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::StokeAsync, flameSize);
}

engine::Task<void> LocationHubClient::FireAndForgetClient::SkyStateAsync(std::int32_t state) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::SkyStateAsync, state);
}

engine::Task<void> LocationHubClient::FireAndForgetClient::ItemLocationAsync(
    ItemLocation itemLocation) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::ItemLocationAsync, itemLocation);
}

engine::Task<void> LocationHubClient::FireAndForgetClient::FaceAngleAsync(FaceAngle angle) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::FaceAngleAsync, angle);
}

engine::Task<void> LocationHubClient::FireAndForgetClient::SendMessageAsync(
    StringOrAbsent message) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::SendMessageAsync, message);
}

engine::Task<StringOrAbsent> LocationHubClient::FireAndForgetClient::GetForceEjectPlayerId(
    StringOrAbsent roomId) {
    co_await parent_->WriteMessageFireAndForgetAsync(MethodIds::GetForceEjectPlayerId, roomId);
    // As in JoinAsync, the absent value tells nothing about the room; the server's answer is not
    // awaited.
    co_return std::nullopt;
}

engine::Task<void> LocationHubClient::FireAndForgetClient::LightAsync(std::int32_t mode) {
    return parent_->WriteMessageFireAndForgetAsync(MethodIds::LightAsync, mode);
}

// Works because LocationHubClient::FireAndForget creates the view with make_shared; a view built
// on the stack would make shared_from_this throw.
std::shared_ptr<ILocationHub> LocationHubClient::FireAndForgetClient::FireAndForget() {
    return shared_from_this();
}

engine::Task<void> LocationHubClient::FireAndForgetClient::DisposeAsync() {
    throw StreamingHub::NotSupportedException("A fire-and-forget client cannot be disposed.");
    // Never reached, but its presence makes the function a coroutine. The exception is then
    // handled by the task's promise instead of leaving as an ordinary throw from a plain function.
    co_return;
}

engine::Task<StreamingHub::DisconnectionReason>
LocationHubClient::FireAndForgetClient::WaitForDisconnect() {
    throw StreamingHub::NotSupportedException(
        "A fire-and-forget client cannot wait for disconnection.");
    co_return StreamingHub::DisconnectionReason{};
}

}  // namespace TarnShared::Location
