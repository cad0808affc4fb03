/*
 * Links a typed hub client to its Connection and finds the factory that makes such a client. A
 * request passes through an open check, a message id, the frame build and the registration of its
 * slot before it is queued, and an error in building or registering reaches the caller through the
 * slot. Client creation reads the streaming default from the registry, which start-up must have
 * filled, and lets the factory for the type pair do the construction.
 */
#include "protocol/StreamingHubClient.h"

#include <mutex>

#include "engine/EngineContext.h"
#include "protocol/HubConnection.h"

namespace StreamingHub {

using MessagePack::Bytes;

std::string VersionHeaderName(const engine::Settings& settings) {
    std::string name = settings.HubVersionHeader();
    return name.empty() ? std::string(kDefaultVersionHeader) : name;
}

// The serializer options are fixed here, so a later change of the default does not affect this
// client. The version header comes from the options, else from the settings, else from the
// built-in default.
StreamingHubClientBase::StreamingHubClientBase(std::string hubName,
                                               std::shared_ptr<CallInvoker> callInvoker,
                                               StreamingHubClientOptions options)
    : hubName_(std::move(hubName)),
      serializer_(options.SerializerOptions
                      ? options.SerializerOptions
                      : MessagePack::MessagePackSerializer::DefaultOptions()) {
    std::string header = options.VersionHeader.empty()
                             ? VersionHeaderName(engine::Settings::Current())
                             : options.VersionHeader;
    // The path uses the member because the parameter has been moved from; a hubName_ of Chat gives
    // /Chat/Connect.
    connection_ = std::make_shared<Connection>(
        std::move(callInvoker), "/" + hubName_ + "/Connect", std::move(header), serializer_,
        std::move(options.Logger), options.SendQueueLimit, std::move(options.SheddableMethods));
}

StreamingHubClientBase::~StreamingHubClientBase() { Shutdown(); }

void StreamingHubClientBase::Shutdown() {
    if (connection_) connection_->Detach();
}

// Copies the body, because the span only views bytes owned elsewhere and the returned function may
// run later. The client is passed in at that time, so the function itself keeps no client alive.
StreamingHubClientBase::DecodedBroadcast StreamingHubClientBase::DecodeBroadcast(
    std::int32_t methodId, MessagePack::ByteSpan body) {
    return [methodId, bytes = Bytes(body.begin(), body.end())](StreamingHubClientBase& client) {
        client.OnBroadcastEvent(methodId, bytes);
    };
}

engine::Task<void> StreamingHubClientBase::ConnectAsync() {
    // The client must already be owned by a shared_ptr, or the weak pointer is empty. Being weak,
    // it does not keep the client alive.
    engine::CompletionSource<void> connected = connection_->Start(hubName_, weak_from_this());
    co_await connected;
}

engine::Task<void> StreamingHubClientBase::DisposeAsync() {
    // The local copy keeps the connection alive while this coroutine is suspended, even if the
    // client is destroyed meanwhile.
    std::shared_ptr<Connection> connection = connection_;
    // Must precede the wait, which would otherwise last until the connection ended for some other
    // reason.
    connection->Cancel(true);
    co_await connection->disconnection_;
}

engine::Task<DisconnectionReason> StreamingHubClientBase::WaitForDisconnect() {
    std::shared_ptr<Connection> connection = connection_;
    co_return co_await connection->disconnection_;
}

// Reports errors through the slot. The build function receives the message id because the id has
// to be chosen before the frame is made.
void StreamingHubClientBase::SendRequest(std::int32_t methodId, std::shared_ptr<ResponseSlot> slot,
                                         const std::function<Bytes(std::int32_t)>& build) {
    Connection& connection = *connection_;
    if (std::exception_ptr error = connection.CheckOpen()) {
        slot->Fail(error);
        return;
    }
    const std::int32_t messageId = connection.NextMessageId();
    Bytes frame;
    // A throwing build fails this call alone; nothing has been registered or queued yet.
    try {
        frame = build(messageId);
    } catch (...) {
        slot->Fail(std::current_exception());
        return;
    }
    // Registered before queueing, so that even a very quick response finds its slot.
    if (std::exception_ptr error = connection.Register(messageId, slot)) {
        slot->Fail(error);
        return;
    }
    // The slot is failed here only if TakeWaiting still yields it, so that it is not completed
    // from two sides.
    if (!connection.Enqueue(frame, messageId, methodId)) {
        // The connection is ending. Once it is marked disconnected the call fails at once;
        // otherwise the end of the connection fails it with the task-canceled error.
        if (connection.IsDisconnected() && connection.TakeWaiting(messageId))
            slot->Fail(std::make_exception_ptr(
                RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText)));
    }
}

// No response is expected, so there is no message id and no slot. A null result means the frame
// was queued, not that it was delivered.
std::exception_ptr StreamingHubClientBase::SendFireAndForget(Bytes frame) {
    Connection& connection = *connection_;
    if (std::exception_ptr error = connection.CheckOpen()) return error;
    if (!connection.Enqueue(frame))
        return std::make_exception_ptr(
            RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText));
    return nullptr;
}

// --- factory providers ---------------------------------------------------------------------------

const IStreamingHubClientFactory* CompositeStreamingHubClientFactoryProvider::TryGetFactory(
    std::type_index hub, std::type_index receiver) const {
    // The first provider with a factory wins, so one appended later cannot override an earlier
    // answer for the same pair.
    for (const auto& provider : providers_)
        if (const auto* factory = provider->TryGetFactory(hub, receiver)) return factory;
    return nullptr;
}

const IClientFactory* CompositeClientFactoryProvider::TryGetFactory(std::type_index service) const {
    for (const auto& provider : providers_)
        if (const auto* factory = provider->TryGetFactory(service)) return factory;
    return nullptr;
}

namespace {

// The package's initial defaults: not composites, and they know no client.
class EmptyStreamingHubClientFactoryProvider final : public IStreamingHubClientFactoryProvider {
  public:
    const IStreamingHubClientFactory* TryGetFactory(std::type_index,
                                                    std::type_index) const override {
        return nullptr;
    }
};
class EmptyClientFactoryProvider final : public IClientFactoryProvider {
  public:
    const IClientFactory* TryGetFactory(std::type_index) const override { return nullptr; }
};

// What start-up registers: kept by the engine context, across its resets.
struct Registry {
    // Guards both pointers below; it is held only to copy or replace them, not while a provider is
    // being asked.
    std::mutex mutex;
    std::shared_ptr<const IClientFactoryProvider> unary =
        std::make_shared<EmptyClientFactoryProvider>();
    std::shared_ptr<const IStreamingHubClientFactoryProvider> streamingHub =
        std::make_shared<EmptyStreamingHubClientFactoryProvider>();
};
Registry& TheRegistry() { return engine::EngineContext::Current().Registration<Registry>(); }

}  // namespace

// Returns a shared copy, so a caller can go on using its provider after the default has been
// replaced.
std::shared_ptr<const IClientFactoryProvider> ClientFactoryProviderRegistry::UnaryDefault() {
    std::lock_guard lock(TheRegistry().mutex);
    return TheRegistry().unary;
}

void ClientFactoryProviderRegistry::SetUnaryDefault(
    std::shared_ptr<const IClientFactoryProvider> provider) {
    std::lock_guard lock(TheRegistry().mutex);
    TheRegistry().unary = std::move(provider);
}

std::shared_ptr<const IStreamingHubClientFactoryProvider>
ClientFactoryProviderRegistry::StreamingHubDefault() {
    std::lock_guard lock(TheRegistry().mutex);
    return TheRegistry().streamingHub;
}

void ClientFactoryProviderRegistry::SetStreamingHubDefault(
    std::shared_ptr<const IStreamingHubClientFactoryProvider> provider) {
    std::lock_guard lock(TheRegistry().mutex);
    TheRegistry().streamingHub = std::move(provider);
}

std::shared_ptr<StreamingHubClientBase> StreamingHubClient::Create(
    std::type_index hub, std::type_index receiverType, void* receiver,
    std::shared_ptr<CallInvoker> callInvoker, StreamingHubClientOptions options) {
    // Held until the end of the function, so the provider outlives the use of the raw factory
    // pointer.
    const auto provider = ClientFactoryProviderRegistry::StreamingHubDefault();
    const IStreamingHubClientFactory* factory = provider->TryGetFactory(hub, receiverType);
    // Reached for an unknown pair, for hub and receiver given in the wrong order, and for any pair
    // while the empty initial default is still in place.
    if (!factory)
        throw NotSupportedException(std::string("No StreamingHub client factory exists for (") +
                                    hub.name() + ", " + receiverType.name() + ").");
    // The receiver stays untyped up to here; the factory chosen by receiverType knows which type
    // to cast it to.
    return factory->Create(receiver, std::move(callInvoker), std::move(options));
}

}  // namespace StreamingHub
