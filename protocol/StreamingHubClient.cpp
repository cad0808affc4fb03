#include "protocol/StreamingHubClient.h"

#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/MainThreadQueue.h"
#include "protocol/GrpcBytes.h"

namespace StreamingHub {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

std::string VersionHeaderName(const engine::Settings& settings) {
    std::string name = settings.HubVersionHeader();
    return name.empty() ? std::string(kDefaultVersionHeader) : name;
}

namespace {

std::string StatusText(grpc::StatusCode code, const std::string& detail) {
    return std::string("Status(StatusCode=\"") + StatusCodeName(code) + "\", Detail=\"" + detail +
           "\")";
}

bool IsBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char ch : *text)
        if (!std::isspace(static_cast<unsigned char>(ch))) return false;
    return true;
}

// Set while a thread runs a callback of a connection, so that a client destroyed from inside one
// of its own callbacks does not wait for itself.
thread_local const void* currentConnection = nullptr;

}  // namespace

RpcException::RpcException(grpc::StatusCode statusCode, std::string detail)
    : std::runtime_error(StatusText(statusCode, detail)),
      statusCode_(statusCode),
      detail_(std::move(detail)) {}

const char* StatusCodeName(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK:
            return "OK";
        case grpc::StatusCode::CANCELLED:
            return "Cancelled";
        case grpc::StatusCode::UNKNOWN:
            return "Unknown";
        case grpc::StatusCode::INVALID_ARGUMENT:
            return "InvalidArgument";
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return "DeadlineExceeded";
        case grpc::StatusCode::NOT_FOUND:
            return "NotFound";
        case grpc::StatusCode::ALREADY_EXISTS:
            return "AlreadyExists";
        case grpc::StatusCode::PERMISSION_DENIED:
            return "PermissionDenied";
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return "ResourceExhausted";
        case grpc::StatusCode::FAILED_PRECONDITION:
            return "FailedPrecondition";
        case grpc::StatusCode::ABORTED:
            return "Aborted";
        case grpc::StatusCode::OUT_OF_RANGE:
            return "OutOfRange";
        case grpc::StatusCode::UNIMPLEMENTED:
            return "Unimplemented";
        case grpc::StatusCode::INTERNAL:
            return "Internal";
        case grpc::StatusCode::UNAVAILABLE:
            return "Unavailable";
        case grpc::StatusCode::DATA_LOSS:
            return "DataLoss";
        case grpc::StatusCode::UNAUTHENTICATED:
            return "Unauthenticated";
        default:
            return "Unknown";
    }
}

// One hub connection: the gRPC call and everything that lives as long as it.
class StreamingHubClientBase::Connection final
    : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>,
      public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::shared_ptr<CallInvoker> invoker, std::string method, std::string versionHeader,
               std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer,
               std::function<void(std::string_view)> logger)
        : invoker_(std::move(invoker)),
          method_(std::move(method)),
          versionHeader_(std::move(versionHeader)),
          serializer_(std::move(serializer)),
          logger_(std::move(logger)) {}

    // --- opening -------------------------------------------------------------------------------
    engine::CompletionSource<void> Start(const std::string& hubName,
                                         std::weak_ptr<StreamingHubClientBase> owner) {
        std::lock_guard lock(mutex_);
        owner_ = std::move(owner);
        if (phase_ != Phase::Idle) {
            engine::CompletionSource<void> failed;
            failed.SetException(std::make_exception_ptr(
                std::logic_error("a hub connection can be opened only once")));
            return failed;
        }
        hubName_ = hubName;
        phase_ = Phase::Connecting;
        dispatch_ =
            engine::MainThreadQueue::IsMainThread() ? &engine::MainThreadQueue::Main() : nullptr;
        self_ = shared_from_this();
        started_ = true;
        invoker_->Stub().PrepareBidiStreamingCall(&context_, method_, grpc::StubOptions(), this);
        StartCall();
        return connected_;
    }

    void OnReadInitialMetadataDone(bool ok) override {
        CallbackScope scope(this);
        std::optional<std::string> version;
        if (ok) {
            const auto& metadata = context_.GetServerInitialMetadata();
            const auto it = metadata.find(versionHeader_);
            if (it != metadata.end()) version.emplace(it->second.data(), it->second.size());
        }
        if (version && *version != kHubVersion) {
            const std::string inner = "The streaming hub version of the server is '" + *version +
                                      "', but the client expects '" + kHubVersion + "'.";
            FailConnect(std::make_exception_ptr(HubConnectionException(
                grpc::StatusCode::INTERNAL, inner,
                "Failed to connect to the streaming hub '" + hubName_ + "' (StatusCode=" +
                    StatusCodeName(grpc::StatusCode::INTERNAL) + "): " + inner)));
            context_.TryCancel();
            return;
        }
        if (version) {
            {
                std::lock_guard lock(mutex_);
                phase_ = Phase::Connected;
                accepting_ = true;
                heartbeats_ = true;
            }
            connected_.SetResult();
            StartRead(&readBuffer_);
            return;
        }
        // No version header (a trailers-only answer looks the same): the first read tells a
        // server error from a server that sent no version.
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::AwaitingFirstRead;
        }
        StartRead(&readBuffer_);
    }

    void FailConnect(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::ConnectFailed) return;
            phase_ = Phase::ConnectFailed;
            disconnected_ = true;
        }
        connected_.SetException(std::move(error));
    }

    // --- receiving -----------------------------------------------------------------------------
    void OnReadDone(bool ok) override {
        CallbackScope scope(this);
        Phase phase;
        {
            std::lock_guard lock(mutex_);
            phase = phase_;
        }
        if (phase == Phase::AwaitingFirstRead) {
            if (ok) {
                const std::string text = std::string("The server sent no streaming hub version (") +
                                         versionHeader_ + "); the client expects '" + kHubVersion +
                                         "'.";
                FailConnect(std::make_exception_ptr(
                    HubConnectionException(grpc::StatusCode::INTERNAL, text, text)));
                context_.TryCancel();
            }
            // On a failed read the final status carries the server's error (OnDone).
            return;
        }
        if (phase != Phase::Connected) return;
        if (!ok) {
            BeginEnding();
            return;
        }
        Bytes frame = ToBytes(readBuffer_);
        readBuffer_.Clear();
        HandleFrame(std::move(frame));
        StartRead(&readBuffer_);
    }

    void HandleFrame(Bytes frame) {
        try {
            switch (ClassifyServerFrame(frame)) {
                case ServerFrameKind::Broadcast: {
                    const std::int32_t methodId = ReadBroadcast(frame).methodId;
                    Dispatch(
                        [methodId](Connection& c, const Bytes& bytes) {
                            c.DispatchBroadcast(methodId, ReadBroadcast(bytes).body);
                        },
                        std::move(frame));
                    break;
                }
                case ServerFrameKind::Response: {
                    const ResponseFrame response = ReadResponse(frame);
                    std::shared_ptr<ResponseSlot> slot = TakeWaiting(response.messageId);
                    if (!slot) break;  // not waiting (already answered, or never sent)
                    if (const auto owner = owner_.lock())
                        owner->OnResponseEvent(response.methodId, *slot, response.body);
                    else
                        slot->Fail(std::make_exception_ptr(TaskCanceledException()));
                    break;
                }
                case ServerFrameKind::ErrorResponse: {
                    const ErrorResponseFrame error = ReadErrorResponse(frame);
                    std::shared_ptr<ResponseSlot> slot = TakeWaiting(error.messageId);
                    if (!slot) break;
                    const auto code = static_cast<grpc::StatusCode>(error.statusCode);
                    const std::string detail = error.detail.value_or("");
                    if (IsBlank(error.message))
                        slot->Fail(std::make_exception_ptr(RpcException(code, detail)));
                    else
                        slot->Fail(std::make_exception_ptr(
                            RpcException(code, detail, detail + "\n" + *error.message)));
                    break;
                }
                case ServerFrameKind::ServerHeartbeat:
                    Dispatch([](Connection& c, const Bytes& bytes) { c.AnswerHeartbeat(bytes); },
                             std::move(frame));
                    break;
                case ServerFrameKind::ClientHeartbeatAnswer:
                    // This client sends no heartbeats: the answer is read and changes nothing.
                    Dispatch([](Connection& c,
                                const Bytes& bytes) { c.Guarded([&] { ReadHeartbeat(bytes); }); },
                             std::move(frame));
                    break;
                case ServerFrameKind::ClientResultRequest:
                    Dispatch(
                        [](Connection& c, const Bytes& bytes) {
                            c.Guarded([&] {
                                const std::int32_t methodId = ReadClientResultMethodId(bytes);
                                if (const auto owner = c.owner_.lock())
                                    owner->OnClientResultEvent(methodId, bytes);
                            });
                        },
                        std::move(frame));
                    break;
            }
        } catch (const std::exception& e) {
            Drop(e.what());
        }
    }

    // Runs on the dispatch queue (or here, without one). The bytes live until the handler ran.
    template <typename F>
    void Dispatch(F handler, Bytes frame) {
        if (dispatch_) {
            dispatch_->Post([self = shared_from_this(), handler = std::move(handler),
                             frame = std::move(frame)]() { handler(*self, frame); });
        } else {
            try {
                handler(*this, frame);
            } catch (const std::exception& e) {
                Drop(e.what());
            }
        }
    }

    // A broadcast that fails to decode, or whose receiver throws, ends this one handler; the
    // dispatch queue reports it.
    // The owner is held for the handler's duration, so a receiver that drops the client from
    // inside a callback destroys it only after the handler returns.
    void DispatchBroadcast(std::int32_t methodId, ByteSpan body) {
        if (const auto owner = owner_.lock()) owner->OnBroadcastEvent(methodId, body);
    }

    void AnswerHeartbeat(const Bytes& frame) {
        Guarded([&] {
            const HeartbeatFrame heartbeat = ReadHeartbeat(frame);
            bool active;
            {
                std::lock_guard lock(mutex_);
                active = heartbeats_;
            }
            if (active) Enqueue(MakeHeartbeatAnswer(heartbeat.sequence, heartbeat.timestamp));
        });
    }

    template <typename F>
    void Guarded(F&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            Drop(e.what());
        }
    }

    void Drop(std::string_view message) {
        if (logger_) logger_(message);
    }

    // --- waiting calls -------------------------------------------------------------------------
    std::exception_ptr Register(std::int32_t messageId, std::shared_ptr<ResponseSlot> slot) {
        std::lock_guard lock(mutex_);
        if (disposed_) return std::make_exception_ptr(ObjectDisposedException(kDisposedText));
        if (disconnected_ || phase_ != Phase::Connected)
            return std::make_exception_ptr(
                RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText));
        waiting_.emplace(messageId, std::move(slot));
        return nullptr;
    }

    std::shared_ptr<ResponseSlot> TakeWaiting(std::int32_t messageId) {
        std::lock_guard lock(mutex_);
        const auto it = waiting_.find(messageId);
        if (it == waiting_.end()) return nullptr;
        auto slot = std::move(it->second);
        waiting_.erase(it);
        return slot;
    }

    std::int32_t NextMessageId() { return messageId_.fetch_add(1) + 1; }

    std::exception_ptr CheckOpen() {
        std::lock_guard lock(mutex_);
        if (disposed_) return std::make_exception_ptr(ObjectDisposedException(kDisposedText));
        if (disconnected_ || phase_ != Phase::Connected)
            return std::make_exception_ptr(
                RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText));
        return nullptr;
    }

    bool IsDisconnected() {
        std::lock_guard lock(mutex_);
        return disconnected_;
    }

    // --- writing -------------------------------------------------------------------------------
    // Queues a frame; never blocks. False when the queue no longer accepts frames.
    bool Enqueue(const Bytes& frame) {
        grpc::ByteBuffer buffer = ToByteBuffer(frame);
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) return false;
            if (writing_) {
                sendQueue_.push_back(std::move(buffer));
                return true;
            }
            writing_ = true;
            currentWrite_ = std::move(buffer);
        }
        // Started outside the lock: gRPC may run the completion on this thread.
        StartWrite(&currentWrite_);
        return true;
    }

    void OnWriteDone(bool ok) override {
        CallbackScope scope(this);
        bool writeNext = false;
        bool finishWrites = false;
        {
            std::lock_guard lock(mutex_);
            if (ok && !sendQueue_.empty() && accepting_) {
                currentWrite_ = std::move(sendQueue_.front());
                sendQueue_.pop_front();
                writeNext = true;
            } else {
                writing_ = false;
                sendQueue_.clear();
                if (!accepting_ && !writesDone_) finishWrites = writesDone_ = true;
            }
        }
        if (writeNext) StartWrite(&currentWrite_);
        if (finishWrites) StartWritesDone();
    }

    // --- ending --------------------------------------------------------------------------------
    // The read side has ended: later calls fail at once, heartbeats stop, the send queue closes
    // and the client completes its side of the call.
    void BeginEnding() {
        bool finishWrites = false;
        {
            std::lock_guard lock(mutex_);
            if (ending_) return;
            ending_ = true;
            disconnected_ = true;
            heartbeats_ = false;
            accepting_ = false;
            sendQueue_.clear();
            if (!writing_ && !writesDone_) finishWrites = writesDone_ = true;
        }
        if (finishWrites) StartWritesDone();
    }

    void OnDone(const grpc::Status& status) override {
        // Marked done first: gRPC has let go of the call, so nothing may cancel it any more. The
        // local reference keeps this object alive to the end of the function.
        std::shared_ptr<Connection> keep;
        Phase phase;
        {
            std::lock_guard cancelLock(cancelMutex_);
            std::lock_guard lock(mutex_);
            done_ = true;
            keep = std::move(self_);
            phase = phase_;
        }
        doneChanged_.notify_all();
        if (phase == Phase::Connecting || phase == Phase::AwaitingFirstRead) {
            const std::string detail = status.error_message();
            const auto code = status.ok() ? grpc::StatusCode::INTERNAL : status.error_code();
            if (status.ok())
                FailConnect(std::make_exception_ptr(HubConnectionException(
                    code, "The server ended the call without a streaming hub version.",
                    "The server ended the call without a streaming hub version.")));
            else if (phase == Phase::Connecting)
                FailConnect(std::make_exception_ptr(HubConnectionException(
                    code, detail,
                    "Failed to connect to the streaming hub '" + hubName_ + "' (StatusCode=" +
                        StatusCodeName(code) + "): " + StatusText(code, detail))));
            else
                FailConnect(std::make_exception_ptr(RpcException(code, detail)));
        }
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
            disconnected_ = true;
            heartbeats_ = false;
            accepting_ = false;
            sendQueue_.clear();
        }
        // Every call still waiting fails; then the wait for disconnection completes.
        std::unordered_map<std::int32_t, std::shared_ptr<ResponseSlot>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
        }
        for (auto& [id, slot] : waiting)
            slot->Fail(std::make_exception_ptr(TaskCanceledException()));
        DisconnectionReason reason;
        reason.statusCode = status.error_code();
        reason.message = status.error_message();
        reason.type = status.ok() ? DisconnectionReason::Type::CompletedNormally
                                  : DisconnectionReason::Type::Faulted;
        disconnection_.SetResult(reason);
        // The last reference goes on the dispatch queue's thread rather than here: the call's
        // context and channel are then never torn down from inside one of gRPC's own callbacks.
        if (dispatch_) dispatch_->Post([keep = std::move(keep)]() mutable { keep.reset(); });
    }

    void Cancel(bool dispose) {
        // Held across the cancel so that OnDone cannot begin in between (recursive: gRPC may run
        // a reaction on this thread).
        std::lock_guard cancelLock(cancelMutex_);
        {
            std::lock_guard lock(mutex_);
            if (dispose) disposed_ = true;
            if (!started_ || done_) return;
        }
        context_.TryCancel();
    }

    // Ends the call and waits until gRPC no longer calls into this connection.
    void Detach() {
        Cancel(true);
        if (currentConnection == this) return;
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [&] { return done_ || !started_; });
    }

    engine::CompletionSource<DisconnectionReason> disconnection_;

  private:
    enum class Phase { Idle, Connecting, AwaitingFirstRead, Connected, ConnectFailed };

    struct CallbackScope {
        const void* previous;
        explicit CallbackScope(const void* connection) : previous(currentConnection) {
            currentConnection = connection;
        }
        ~CallbackScope() { currentConnection = previous; }
    };

    std::weak_ptr<StreamingHubClientBase> owner_;  // set at the start; read on any thread after
    std::shared_ptr<CallInvoker> invoker_;
    std::string method_;
    std::string versionHeader_;
    std::string hubName_;
    std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer_;
    std::function<void(std::string_view)> logger_;
    engine::MainThreadQueue* dispatch_ = nullptr;

    grpc::ClientContext context_;
    grpc::ByteBuffer readBuffer_;
    grpc::ByteBuffer currentWrite_;

    std::recursive_mutex cancelMutex_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    Phase phase_ = Phase::Idle;
    bool started_ = false;
    bool done_ = false;
    bool disposed_ = false;
    bool disconnected_ = false;
    bool ending_ = false;
    bool accepting_ = false;
    bool heartbeats_ = false;
    bool writing_ = false;
    bool writesDone_ = false;
    std::deque<grpc::ByteBuffer> sendQueue_;
    std::unordered_map<std::int32_t, std::shared_ptr<ResponseSlot>> waiting_;
    std::atomic<std::int32_t> messageId_{0};
    engine::CompletionSource<void> connected_;
    std::shared_ptr<Connection> self_;  // held from the start of the call until OnDone
};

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
    connection_ =
        std::make_shared<Connection>(std::move(callInvoker), "/" + hubName_ + "/Connect",
                                     std::move(header), serializer_, std::move(options.Logger));
}

StreamingHubClientBase::~StreamingHubClientBase() { Shutdown(); }

void StreamingHubClientBase::Shutdown() {
    if (connection_) connection_->Detach();
}

engine::Task<void> StreamingHubClientBase::ConnectAsync() {
    engine::CompletionSource<void> connected = connection_->Start(hubName_, weak_from_this());
    co_await connected;
}

engine::Task<void> StreamingHubClientBase::DisposeAsync() {
    std::shared_ptr<Connection> connection = connection_;
    connection->Cancel(true);
    co_await connection->disconnection_;
}

engine::Task<DisconnectionReason> StreamingHubClientBase::WaitForDisconnect() {
    std::shared_ptr<Connection> connection = connection_;
    co_return co_await connection->disconnection_;
}

void StreamingHubClientBase::SendRequest(std::shared_ptr<ResponseSlot> slot,
                                         const std::function<Bytes(std::int32_t)>& build) {
    Connection& connection = *connection_;
    if (std::exception_ptr error = connection.CheckOpen()) {
        slot->Fail(error);
        return;
    }
    const std::int32_t messageId = connection.NextMessageId();
    Bytes frame;
    try {
        frame = build(messageId);
    } catch (...) {
        slot->Fail(std::current_exception());
        return;
    }
    if (std::exception_ptr error = connection.Register(messageId, slot)) {
        slot->Fail(error);
        return;
    }
    if (!connection.Enqueue(frame)) {
        // The connection is ending. Once it is marked disconnected the call fails at once;
        // otherwise the end of the connection fails it with the task-canceled error.
        if (connection.IsDisconnected() && connection.TakeWaiting(messageId))
            slot->Fail(std::make_exception_ptr(
                RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText)));
    }
}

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

struct Registry {
    std::mutex mutex;
    std::shared_ptr<const IClientFactoryProvider> unary =
        std::make_shared<EmptyClientFactoryProvider>();
    std::shared_ptr<const IStreamingHubClientFactoryProvider> streamingHub =
        std::make_shared<EmptyStreamingHubClientFactoryProvider>();
};
Registry& TheRegistry() {
    static auto* registry = new Registry();
    return *registry;
}

}  // namespace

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
    const auto provider = ClientFactoryProviderRegistry::StreamingHubDefault();
    const IStreamingHubClientFactory* factory = provider->TryGetFactory(hub, receiverType);
    if (!factory)
        throw NotSupportedException(std::string("No StreamingHub client factory exists for (") +
                                    hub.name() + ", " + receiverType.name() + ").");
    return factory->Create(receiver, std::move(callInvoker), std::move(options));
}

}  // namespace StreamingHub
