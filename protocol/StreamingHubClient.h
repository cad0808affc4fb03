#pragma once
// The client side of a streaming hub: one gRPC bidirectional call per connection carrying the
// frames of HubFrames.h, the waiting calls, the send queue, the receive loop, server heartbeats,
// and the hand-over of room events to the main thread.
//
// Threads: the call runs on a completion queue drained by the connection's own thread, which
// reads and decodes every frame. A response completes its waiting call there (the awaiting code
// resumes on the main thread); broadcasts, server heartbeats and the other typed frames are
// posted to the dispatch queue captured at connect, in batches of what arrived together, so they
// run between frames in arrival order. A connection opened off the main thread has no dispatch
// queue and handles them on the receive thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/Task.h"
#include "protocol/Formatters.h"
#include "protocol/GrpcChannel.h"
#include "protocol/HubErrors.h"
#include "protocol/HubFrames.h"

namespace StreamingHub {

inline constexpr const char* kDefaultVersionHeader = "x-streaminghub-version";
inline constexpr const char* kHubVersion = "2";

// The version header's name: the setting hub_version_header, else the default.
std::string VersionHeaderName(const engine::Settings& settings);

struct StreamingHubClientOptions {
    // Null: the process-wide default serializer settings, taken when the connection opens.
    std::shared_ptr<const MessagePack::MessagePackSerializerOptions> SerializerOptions;
    // Receives the failures of single frames, which are dropped. Null: they are discarded.
    std::function<void(std::string_view message)> Logger;
    // Empty: VersionHeaderName(engine::Settings::Current()).
    std::string VersionHeader;
    // Frames waiting behind the one being written, at most; 0: no bound. When a frame would go
    // beyond it, the oldest waiting frame of a sheddable method is dropped and its call fails
    // with SendQueueFullException. Frames of other methods (calls whose answer someone awaits)
    // and heartbeat answers are never dropped, so they may still go beyond it.
    std::size_t SendQueueLimit = 0;
    // The methods whose calls nobody awaits: what a full queue may drop.
    std::vector<std::int32_t> SheddableMethods;
};

class StreamingHubClientBase : public std::enable_shared_from_this<StreamingHubClientBase> {
  public:
    StreamingHubClientBase(const StreamingHubClientBase&) = delete;
    StreamingHubClientBase& operator=(const StreamingHubClientBase&) = delete;
    virtual ~StreamingHubClientBase();

    // Opens the connection: starts the call, checks the version header, then runs the loops.
    engine::Task<void> ConnectAsync();
    // Ends the connection; completes when it has ended.
    engine::Task<void> DisposeAsync();
    // Completes with the reason once the connection has ended.
    engine::Task<DisconnectionReason> WaitForDisconnect();

    const std::string& HubName() const { return hubName_; }
    const MessagePack::MessagePackSerializerOptions& Serializer() const { return *serializer_; }

  protected:
    StreamingHubClientBase(std::string hubName, std::shared_ptr<CallInvoker> callInvoker,
                           StreamingHubClientOptions options);

    // Ends the call and waits until gRPC has let go of it, so that no callback reaches a
    // half-destroyed client. The most derived destructor calls it first.
    void Shutdown();

    // A waiting call's completion, of the call's result type.
    class ResponseSlot {
      public:
        virtual ~ResponseSlot() = default;
        virtual void Fail(std::exception_ptr error) = 0;
    };
    template <typename T>
    class TypedResponseSlot final : public ResponseSlot {
      public:
        engine::CompletionSource<T> source;
        void Fail(std::exception_ptr error) override { source.SetException(std::move(error)); }
    };

    // Sends [message id, method id, body] and waits for the response of that message id.
    template <typename TRequest, typename TResponse>
    engine::Task<TResponse> WriteMessageWithResponseAsync(std::int32_t methodId,
                                                          const TRequest& message) {
        auto slot = std::make_shared<TypedResponseSlot<TResponse>>();
        engine::CompletionSource<TResponse> source = slot->source;
        const auto& serializer = *serializer_;
        SendRequest(methodId, slot, [&](std::int32_t messageId) {
            return MakeRequest(messageId, methodId, message, serializer);
        });
        return source.AsTask();
    }

    // Sends [method id, body]; no response is expected. The task completes once it is queued.
    template <typename TRequest>
    engine::Task<void> WriteMessageFireAndForgetAsync(std::int32_t methodId,
                                                      const TRequest& message) {
        engine::CompletionSource<void> source;
        if (std::exception_ptr error =
                SendFireAndForget(MakeFireAndForget(methodId, message, *serializer_)))
            source.SetException(error);
        else
            source.SetResult();
        return source.AsTask();
    }

    // Completes a waiting call with a decoded response body. A slot of another result type, or a
    // body that does not decode, fails the call. For T = void the body must be nil.
    template <typename T>
    void SetResultFor(ResponseSlot& slot, MessagePack::ByteSpan body) const {
        auto* typed = dynamic_cast<TypedResponseSlot<T>*>(&slot);
        if (!typed) {
            slot.Fail(std::make_exception_ptr(MessagePack::InvalidOperationException(
                "The response's method does not match the waiting call's result type.")));
            return;
        }
        try {
            if constexpr (std::is_void_v<T>) {
                MessagePack::MessagePackSerializer::Deserialize<MessagePack::Nil>(body,
                                                                                  *serializer_);
                typed->source.SetResult();
            } else {
                typed->source.SetResult(
                    MessagePack::MessagePackSerializer::Deserialize<T>(body, *serializer_));
            }
        } catch (...) {
            typed->source.SetException(std::current_exception());
        }
    }

    // What the generated client supplies. Responses are dispatched on the receive thread;
    // broadcasts and client-result requests on the dispatch queue.
    virtual void OnClientResultEvent(std::int32_t methodId, MessagePack::ByteSpan frame) = 0;
    virtual void OnResponseEvent(std::int32_t methodId, ResponseSlot& slot,
                                 MessagePack::ByteSpan body) = 0;
    virtual void OnBroadcastEvent(std::int32_t methodId, MessagePack::ByteSpan body) = 0;
    // A broadcast decoded on the receive thread: what it calls on the dispatch queue, or null
    // for a method that is not a broadcast of the contract. A body that does not decode throws
    // here; the failure is then reported on the dispatch queue in the broadcast's place. The
    // default keeps the bytes and hands them to OnBroadcastEvent there.
    using DecodedBroadcast = std::function<void(StreamingHubClientBase& client)>;
    virtual DecodedBroadcast DecodeBroadcast(std::int32_t methodId, MessagePack::ByteSpan body);

  private:
    class Connection;
    friend class Connection;

    void SendRequest(std::int32_t methodId, std::shared_ptr<ResponseSlot> slot,
                     const std::function<MessagePack::Bytes(std::int32_t)>& build);
    std::exception_ptr SendFireAndForget(MessagePack::Bytes frame);

    std::string hubName_;
    std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer_;
    std::shared_ptr<Connection> connection_;
};

// Factories that make a hub client for a (hub, receiver) pair, and the registry the connect asks.
class IStreamingHubClientFactory {
  public:
    virtual ~IStreamingHubClientFactory() = default;
    virtual std::shared_ptr<StreamingHubClientBase> Create(
        void* receiver, std::shared_ptr<CallInvoker> callInvoker,
        StreamingHubClientOptions options) const = 0;
};

class IStreamingHubClientFactoryProvider {
  public:
    virtual ~IStreamingHubClientFactoryProvider() = default;
    // The factory for the pair, or nullptr.
    virtual const IStreamingHubClientFactory* TryGetFactory(std::type_index hub,
                                                            std::type_index receiver) const = 0;
};

// Unary (non-hub) clients: the hub contract has none, but the registry exists for both kinds.
class IClientFactory {
  public:
    virtual ~IClientFactory() = default;
};
class IClientFactoryProvider {
  public:
    virtual ~IClientFactoryProvider() = default;
    virtual const IClientFactory* TryGetFactory(std::type_index service) const = 0;
};

// An immutable list of providers asked in order; the first answer wins.
class CompositeStreamingHubClientFactoryProvider final : public IStreamingHubClientFactoryProvider {
  public:
    explicit CompositeStreamingHubClientFactoryProvider(
        std::vector<std::shared_ptr<const IStreamingHubClientFactoryProvider>> providers)
        : providers_(std::move(providers)) {}
    const IStreamingHubClientFactory* TryGetFactory(std::type_index hub,
                                                    std::type_index receiver) const override;
    const std::vector<std::shared_ptr<const IStreamingHubClientFactoryProvider>>& Providers()
        const {
        return providers_;
    }

  private:
    std::vector<std::shared_ptr<const IStreamingHubClientFactoryProvider>> providers_;
};

class CompositeClientFactoryProvider final : public IClientFactoryProvider {
  public:
    explicit CompositeClientFactoryProvider(
        std::vector<std::shared_ptr<const IClientFactoryProvider>> providers)
        : providers_(std::move(providers)) {}
    const IClientFactory* TryGetFactory(std::type_index service) const override;
    const std::vector<std::shared_ptr<const IClientFactoryProvider>>& Providers() const {
        return providers_;
    }

  private:
    std::vector<std::shared_ptr<const IClientFactoryProvider>> providers_;
};

// The process-wide default providers. Their initial values are not composites and know no
// client.
class ClientFactoryProviderRegistry {
  public:
    static std::shared_ptr<const IClientFactoryProvider> UnaryDefault();
    static void SetUnaryDefault(std::shared_ptr<const IClientFactoryProvider> provider);
    static std::shared_ptr<const IStreamingHubClientFactoryProvider> StreamingHubDefault();
    static void SetStreamingHubDefault(
        std::shared_ptr<const IStreamingHubClientFactoryProvider> provider);
};

class StreamingHubClient {
  public:
    // The client for the pair through the registered factory, not connected yet: a caller that
    // may have to give up while it connects keeps it (DisposeAsync then ends the connect), and
    // opens it with Connect. Fails like ConnectAsync when no factory exists for the pair.
    template <typename THub, typename TReceiver>
    static std::shared_ptr<THub> CreateClient(std::shared_ptr<CallInvoker> callInvoker,
                                              TReceiver* receiver,
                                              StreamingHubClientOptions options = {}) {
        std::shared_ptr<StreamingHubClientBase> client =
            Create(typeid(THub), typeid(TReceiver), static_cast<void*>(receiver),
                   std::move(callInvoker), std::move(options));
        auto hub = std::dynamic_pointer_cast<THub>(client);
        if (!hub) throw std::logic_error("the client factory made a client of another hub");
        return hub;
    }
    // Opens a client made by CreateClient; completes once it is connected.
    template <typename THub>
    static engine::Task<void> Connect(std::shared_ptr<THub> hub) {
        auto client = std::dynamic_pointer_cast<StreamingHubClientBase>(hub);
        if (!client) throw std::logic_error("not a streaming hub client");
        co_await client->ConnectAsync();
    }

    // Opens a hub connection for the pair through the registered factory and hands back the
    // client once it is connected. Fails when no factory exists for the pair, or the connection
    // cannot be opened.
    template <typename THub, typename TReceiver>
    static engine::Task<std::shared_ptr<THub>> ConnectAsync(
        std::shared_ptr<CallInvoker> callInvoker, TReceiver* receiver,
        StreamingHubClientOptions options = {}) {
        std::shared_ptr<THub> hub =
            CreateClient<THub, TReceiver>(std::move(callInvoker), receiver, std::move(options));
        engine::Task<void> connecting = Connect(hub);
        co_await connecting;
        co_return hub;
    }
    template <typename THub, typename TReceiver>
    static engine::Task<std::shared_ptr<THub>> ConnectAsync(
        const GrpcChannel& channel, TReceiver* receiver, StreamingHubClientOptions options = {}) {
        return ConnectAsync<THub, TReceiver>(std::make_shared<CallInvoker>(channel), receiver,
                                             std::move(options));
    }

  private:
    static std::shared_ptr<StreamingHubClientBase> Create(std::type_index hub,
                                                          std::type_index receiverType,
                                                          void* receiver,
                                                          std::shared_ptr<CallInvoker> callInvoker,
                                                          StreamingHubClientOptions options);
};

}  // namespace StreamingHub
