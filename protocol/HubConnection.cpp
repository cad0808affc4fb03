#include "protocol/HubConnection.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

#include "protocol/GrpcBytes.h"

namespace StreamingHub {

using MessagePack::Bytes;
using MessagePack::ByteSpan;

namespace {

bool IsBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    for (char ch : *text)
        if (!std::isspace(static_cast<unsigned char>(ch))) return false;
    return true;
}

std::exception_ptr DisconnectedError() {
    return std::make_exception_ptr(
        RpcException(grpc::StatusCode::UNAVAILABLE, kDisconnectedText, kDisconnectedText));
}

// Set while a thread runs a callback of a connection, so that a client destroyed from inside one
// of its own callbacks does not wait for itself.
thread_local const void* currentConnection = nullptr;

struct CallbackScope {
    const void* previous;
    explicit CallbackScope(const void* connection) : previous(currentConnection) {
        currentConnection = connection;
    }
    ~CallbackScope() { currentConnection = previous; }
};

// Whether the server answered with trailers only (a status, no headers), which is a failed wait
// for the headers. gRPC tells its own reactors so through this hook; a completion-queue call has
// no other way to ask.
struct TrailersOnlyProbe final : grpc::internal::ClientReactor {
    void OnDone(const grpc::Status&) override {}
};
bool TrailersOnly(grpc::ClientContext& context) {
    return TrailersOnlyProbe().InternalTrailersOnly(context.c_call());
}

}  // namespace

StreamingHubClientBase::Connection::Connection(
    std::shared_ptr<CallInvoker> invoker, std::string method, std::string versionHeader,
    std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer,
    std::function<void(std::string_view)> logger, std::size_t sendQueueLimit,
    std::vector<std::int32_t> sheddableMethods)
    : invoker_(std::move(invoker)),
      method_(std::move(method)),
      versionHeader_(std::move(versionHeader)),
      serializer_(std::move(serializer)),
      logger_(std::move(logger)),
      sendQueueLimit_(sendQueueLimit),
      sheddableMethods_(std::move(sheddableMethods)) {}

StreamingHubClientBase::Connection::~Connection() {
    if (running_) return;  // the thread shut the queue down and drained it
    queue_.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
    }
}

// --- opening ---------------------------------------------------------------------------------

engine::CompletionSource<void> StreamingHubClientBase::Connection::Start(
    const std::string& hubName, std::weak_ptr<StreamingHubClientBase> owner) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(owner);
    if (stream_ != StreamState::Idle) {
        engine::CompletionSource<void> failed;
        failed.SetException(
            std::make_exception_ptr(std::logic_error("a hub connection can be opened only once")));
        return failed;
    }
    if (disposed_) {
        // Given up before it was opened.
        engine::CompletionSource<void> failed;
        failed.SetException(std::make_exception_ptr(ObjectDisposedException(kDisposedText)));
        return failed;
    }
    hubName_ = hubName;
    stream_ = StreamState::AwaitingHeaders;
    dispatch_ =
        engine::MainThreadQueue::IsMainThread() ? &engine::MainThreadQueue::Main() : nullptr;
    call_ = invoker_->Stub().PrepareCall(&context_, method_, &queue_);
    running_ = true;
    outstanding_ = 2;
    call_->StartCall(&tags_[static_cast<int>(Op::Start)]);
    call_->ReadInitialMetadata(&tags_[static_cast<int>(Op::Metadata)]);
    // The thread holds the connection until the call is finished and its queue drained.
    std::thread(&Connection::Run, shared_from_this()).detach();
    return connected_;
}

// --- the connection's thread -------------------------------------------------------------------

void StreamingHubClientBase::Connection::Run(std::shared_ptr<Connection> self) {
    void* tag = nullptr;
    bool ok = false;
    for (;;) {
        // What is ready now is handled before the batch goes to the main thread.
        const auto ready = self->queue_.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC));
        if (ready == grpc::CompletionQueue::SHUTDOWN) break;
        if (ready == grpc::CompletionQueue::TIMEOUT) {
            self->FlushBatch();
            if (!self->queue_.Next(&tag, &ok)) break;
        }
        self->Handle(static_cast<Tag*>(tag)->op, ok);
    }
    self->FlushBatch();
    // The last reference goes on the dispatch queue's thread: the call's context and channel are
    // torn down there, as the rest of the client is.
    if (engine::MainThreadQueue* dispatch = self->dispatch_)
        dispatch->Post([keep = std::move(self)]() mutable { keep.reset(); });
}

void StreamingHubClientBase::Connection::Handle(Op op, bool ok) {
    CallbackScope scope(this);
    switch (op) {
        case Op::Start:
            // A call that failed to start fails its metadata read too.
            startDone_ = true;
            if (openWhenStarted_) Open();
            break;
        case Op::Metadata:
            OnReadInitialMetadataDone(ok);
            break;
        case Op::Read:
            OnReadDone(ok);
            break;
        case Op::Write:
            OnWriteDone(ok);
            break;
        case Op::WritesDone: {
            std::lock_guard lock(mutex_);
            writeInFlight_ = false;
            break;
        }
        case Op::Finish:
            OnDone(finalStatus_);
            break;
    }
    bool shutdown = false;
    {
        std::lock_guard lock(mutex_);
        --outstanding_;
        shutdown = finished_ && outstanding_ == 0;
    }
    if (shutdown) {
        queue_.Shutdown();
        return;
    }
    if (op != Op::Finish) FinishWhenIdle();
}

void StreamingHubClientBase::Connection::StartRead() {
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    call_->Read(&readBuffer_, &tags_[static_cast<int>(Op::Read)]);
}

void StreamingHubClientBase::Connection::StartWrite() {
    // Counted by the caller, under the lock that decided to write.
    call_->Write(currentWrite_, &tags_[static_cast<int>(Op::Write)]);
}

void StreamingHubClientBase::Connection::StartWritesDone() {
    {
        std::lock_guard lock(mutex_);
        ++outstanding_;
        writeInFlight_ = true;
    }
    call_->WritesDone(&tags_[static_cast<int>(Op::WritesDone)]);
}

void StreamingHubClientBase::Connection::FinishWhenIdle() {
    {
        std::lock_guard lock(mutex_);
        if (!readEnded_ || writeInFlight_ || finishAsked_) return;
        finishAsked_ = true;
        ++outstanding_;
    }
    call_->Finish(&finalStatus_, &tags_[static_cast<int>(Op::Finish)]);
}

void StreamingHubClientBase::Connection::FlushBatch() {
    if (batch_.empty() || !dispatch_) return;
    dispatch_->Post(std::exchange(batch_, {}));
}

void StreamingHubClientBase::Connection::OnReadInitialMetadataDone(bool ok) {
    if (!ok || TrailersOnly(context_)) {
        // The wait for the headers failed (no connection, a failed TLS handshake, a server that
        // refused the call with a status and no headers): the final status carries why, and
        // OnDone raises it as the connection error naming the hub. No read is started on a call
        // that has already failed.
        readEnded_ = true;
        return;
    }
    const auto& metadata = context_.GetServerInitialMetadata();
    const auto it = metadata.find(versionHeader_);
    std::optional<std::string> version;
    if (it != metadata.end()) version.emplace(it->second.data(), it->second.size());
    if (version && *version != kHubVersion) {
        const std::string inner = "The streaming hub version of the server is '" + *version +
                                  "', but the client expects '" + kHubVersion + "'.";
        FailConnect(std::make_exception_ptr(
            HubConnectionException::ForHub(hubName_, grpc::StatusCode::INTERNAL, inner, inner)));
        context_.TryCancel();
        readEnded_ = true;
        return;
    }
    if (version) {
        // The start's batch (the call's own headers) uses the call's write operations: a write
        // begun before its completion is taken from the queue would reuse them while in use,
        // which gRPC refuses by aborting. The server's headers can come back first.
        if (startDone_)
            Open();
        else
            openWhenStarted_ = true;
        return;
    }
    // No version header (a trailers-only answer looks the same): the first read tells a server
    // error from a server that sent no version.
    {
        std::lock_guard lock(mutex_);
        stream_ = StreamState::AwaitingFirstRead;
    }
    StartRead();
}

void StreamingHubClientBase::Connection::Open() {
    openWhenStarted_ = false;
    {
        std::lock_guard lock(mutex_);
        stream_ = StreamState::Open;
    }
    connected_.SetResult();
    StartRead();
}

void StreamingHubClientBase::Connection::FailConnect(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (stream_ != StreamState::AwaitingHeaders && stream_ != StreamState::AwaitingFirstRead)
            return;
        stream_ = StreamState::Ending;
    }
    connected_.SetException(std::move(error));
}

// --- receiving -------------------------------------------------------------------------------

void StreamingHubClientBase::Connection::OnReadDone(bool ok) {
    StreamState stream;
    {
        std::lock_guard lock(mutex_);
        stream = stream_;
    }
    if (stream == StreamState::AwaitingFirstRead) {
        if (ok) {
            const std::string text = std::string("The server sent no streaming hub version (") +
                                     versionHeader_ + "); the client expects '" + kHubVersion +
                                     "'.";
            FailConnect(std::make_exception_ptr(
                HubConnectionException(grpc::StatusCode::INTERNAL, text, text)));
            context_.TryCancel();
        }
        // On a failed read the final status carries the server's error (OnDone).
        readEnded_ = true;
        return;
    }
    if (stream != StreamState::Open || !ok) {
        readEnded_ = true;
        if (stream == StreamState::Open) BeginEnding();
        return;
    }
    Bytes frame = ToBytes(readBuffer_);
    readBuffer_.Clear();
    HandleFrame(std::move(frame));
    StartRead();
}

void StreamingHubClientBase::Connection::HandleFrame(Bytes frame) {
    try {
        switch (ClassifyServerFrame(frame)) {
            case ServerFrameKind::Broadcast: {
                const BroadcastFrame broadcast = ReadBroadcast(frame);
                DispatchBroadcast(broadcast.methodId, broadcast.body);
                break;
            }
            case ServerFrameKind::Response: {
                const ResponseFrame response = ReadResponse(frame);
                std::shared_ptr<ResponseSlot> slot = TakeWaiting(response.messageId);
                if (!slot) break;  // not waiting (already answered, or never sent)
                // The call completes in the batch, after what arrived before it: completed here,
                // code that had not reached its await yet would go on at once, ahead of them.
                Complete(std::move(slot),
                         [frame = std::move(frame)](Connection& c, ResponseSlot& waiting) {
                             const ResponseFrame answer = ReadResponse(frame);
                             if (const auto owner = c.owner_.lock())
                                 owner->OnResponseEvent(answer.methodId, waiting, answer.body);
                             else
                                 waiting.Fail(std::make_exception_ptr(TaskCanceledException()));
                         });
                break;
            }
            case ServerFrameKind::ErrorResponse: {
                const ErrorResponseFrame error = ReadErrorResponse(frame);
                std::shared_ptr<ResponseSlot> slot = TakeWaiting(error.messageId);
                if (!slot) break;
                const auto code = static_cast<grpc::StatusCode>(error.statusCode);
                const std::string detail = error.detail.value_or("");
                std::exception_ptr failure =
                    IsBlank(error.message) ? std::make_exception_ptr(RpcException(code, detail))
                                           : std::make_exception_ptr(RpcException(
                                                 code, detail, detail + "\n" + *error.message));
                Complete(std::move(slot),
                         [failure](Connection&, ResponseSlot& waiting) { waiting.Fail(failure); });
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

template <typename F>
void StreamingHubClientBase::Connection::Dispatch(F handler, Bytes frame) {
    if (dispatch_) {
        batch_.push_back([self = shared_from_this(), handler = std::move(handler),
                          frame = std::move(frame)]() { handler(*self, frame); });
    } else {
        try {
            handler(*this, frame);
        } catch (const std::exception& e) {
            Drop(e.what());
        }
    }
}

template <typename F>
void StreamingHubClientBase::Connection::Complete(std::shared_ptr<ResponseSlot> slot, F complete) {
    if (dispatch_) {
        batch_.push_back([self = shared_from_this(), slot = std::move(slot),
                          complete = std::move(complete)]() { complete(*self, *slot); });
        FlushBatch();
    } else {
        complete(*this, *slot);
    }
}

// Decoded here; a broadcast that fails to decode, or whose receiver throws, ends its one handler
// on the dispatch queue, which reports it, in the place the broadcast arrived. The owner is held
// for the handler's duration, so a receiver that drops the client from inside a callback
// destroys it only after the handler returns.
void StreamingHubClientBase::Connection::DispatchBroadcast(std::int32_t methodId, ByteSpan body) {
    const auto owner = owner_.lock();
    if (!owner) return;
    DecodedBroadcast call;
    std::exception_ptr error;
    try {
        call = owner->DecodeBroadcast(methodId, body);
    } catch (...) {
        error = std::current_exception();
    }
    if (!call && !error) return;  // not a broadcast of this contract
    auto handler = [self = shared_from_this(), call = std::move(call), error]() {
        if (error) std::rethrow_exception(error);
        if (const auto client = self->owner_.lock()) call(*client);
    };
    if (dispatch_) {
        batch_.push_back(std::move(handler));
        return;
    }
    try {
        handler();
    } catch (const std::exception& e) {
        Drop(e.what());
    }
}

void StreamingHubClientBase::Connection::AnswerHeartbeat(const Bytes& frame) {
    Guarded([&] {
        const HeartbeatFrame heartbeat = ReadHeartbeat(frame);
        bool open;
        {
            std::lock_guard lock(mutex_);
            open = stream_ == StreamState::Open;
        }
        if (open) Enqueue(MakeHeartbeatAnswer(heartbeat.sequence, heartbeat.timestamp));
    });
}

template <typename F>
void StreamingHubClientBase::Connection::Guarded(F&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        Drop(e.what());
    }
}

void StreamingHubClientBase::Connection::Drop(std::string_view message) {
    if (logger_) logger_(message);
}

// --- waiting calls ---------------------------------------------------------------------------

std::exception_ptr StreamingHubClientBase::Connection::Register(
    std::int32_t messageId, std::shared_ptr<ResponseSlot> slot) {
    std::lock_guard lock(mutex_);
    if (disposed_) return std::make_exception_ptr(ObjectDisposedException(kDisposedText));
    if (stream_ != StreamState::Open) return DisconnectedError();
    waiting_.emplace(messageId, std::move(slot));
    return nullptr;
}

auto StreamingHubClientBase::Connection::TakeWaiting(std::int32_t messageId)
    -> std::shared_ptr<ResponseSlot> {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(messageId);
    if (it == waiting_.end()) return nullptr;
    auto slot = std::move(it->second);
    waiting_.erase(it);
    return slot;
}

std::exception_ptr StreamingHubClientBase::Connection::CheckOpen() {
    std::lock_guard lock(mutex_);
    if (disposed_) return std::make_exception_ptr(ObjectDisposedException(kDisposedText));
    if (stream_ != StreamState::Open) return DisconnectedError();
    return nullptr;
}

bool StreamingHubClientBase::Connection::IsDisconnected() {
    std::lock_guard lock(mutex_);
    return stream_ == StreamState::Ending || stream_ == StreamState::Done;
}

// --- writing ---------------------------------------------------------------------------------

bool StreamingHubClientBase::Connection::Enqueue(const Bytes& frame, std::int32_t messageId,
                                                 std::int32_t methodId) {
    grpc::ByteBuffer buffer = ToByteBuffer(frame);
    const bool sheddable =
        messageId != 0 && std::find(sheddableMethods_.begin(), sheddableMethods_.end(), methodId) !=
                              sheddableMethods_.end();
    std::int32_t dropped = 0;
    bool startWrite = false;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != StreamState::Open) return false;
        if (write_ == WriteState::Writing) {
            // On a slow link the queue would grow without end: the oldest call nobody waits
            // for makes room. A call whose answer is awaited is never dropped.
            if (sendQueueLimit_ > 0 && sendQueue_.size() >= sendQueueLimit_) {
                auto oldest = std::find_if(sendQueue_.begin(), sendQueue_.end(),
                                           [](const QueuedFrame& q) { return q.sheddable; });
                if (oldest != sendQueue_.end()) {
                    dropped = oldest->messageId;
                    sendQueue_.erase(oldest);
                }
            }
            sendQueue_.push_back({std::move(buffer), messageId, sheddable});
        } else {
            write_ = WriteState::Writing;
            writeInFlight_ = true;
            ++outstanding_;
            currentWrite_ = std::move(buffer);
            startWrite = true;
        }
    }
    if (startWrite) StartWrite();
    if (dropped != 0)
        if (std::shared_ptr<ResponseSlot> slot = TakeWaiting(dropped))
            slot->Fail(std::make_exception_ptr(SendQueueFullException()));
    return true;
}

void StreamingHubClientBase::Connection::OnWriteDone(bool ok) {
    bool writeNext = false;
    bool finishWrites = false;
    {
        std::lock_guard lock(mutex_);
        const bool open = stream_ == StreamState::Open;
        if (ok && open && !sendQueue_.empty()) {
            currentWrite_ = std::move(sendQueue_.front().buffer);
            sendQueue_.pop_front();
            writeNext = true;
            ++outstanding_;
        } else {
            sendQueue_.clear();
            writeInFlight_ = false;
            // The ending waited for this write before completing the request side.
            finishWrites = !open;
            write_ = open ? WriteState::Idle : WriteState::Closed;
        }
    }
    if (writeNext) StartWrite();
    if (finishWrites) StartWritesDone();
}

// --- ending ----------------------------------------------------------------------------------

void StreamingHubClientBase::Connection::BeginEnding() {
    bool finishWrites = false;
    {
        std::lock_guard lock(mutex_);
        if (stream_ != StreamState::Open) return;
        stream_ = StreamState::Ending;
        sendQueue_.clear();
        // A write still in flight completes the request side when it is done.
        if (write_ == WriteState::Idle) {
            write_ = WriteState::Closed;
            finishWrites = true;
        }
    }
    if (finishWrites) StartWritesDone();
}

void StreamingHubClientBase::Connection::OnDone(const grpc::Status& status) {
    // What arrived before the end runs before the code that awaits the end.
    FlushBatch();
    // Marked done first: the call is over, so nothing may cancel it any more.
    StreamState before;
    {
        std::lock_guard cancelLock(cancelMutex_);
        std::lock_guard lock(mutex_);
        before = stream_;
        stream_ = StreamState::Done;
        finished_ = true;
        sendQueue_.clear();
    }
    doneChanged_.notify_all();
    if (before == StreamState::AwaitingHeaders || before == StreamState::AwaitingFirstRead) {
        const std::string detail = status.error_message();
        const auto code = status.ok() ? grpc::StatusCode::INTERNAL : status.error_code();
        if (status.ok())
            connected_.SetException(std::make_exception_ptr(HubConnectionException(
                code, "The server ended the call without a streaming hub version.",
                "The server ended the call without a streaming hub version.")));
        else if (before == StreamState::AwaitingHeaders)
            connected_.SetException(std::make_exception_ptr(
                HubConnectionException::ForHub(hubName_, code, detail, StatusText(code, detail))));
        else
            connected_.SetException(std::make_exception_ptr(RpcException(code, detail)));
    }
    // Every call still waiting fails; then the wait for disconnection completes.
    std::unordered_map<std::int32_t, std::shared_ptr<ResponseSlot>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    for (auto& [id, slot] : waiting) slot->Fail(std::make_exception_ptr(TaskCanceledException()));
    DisconnectionReason reason;
    reason.statusCode = status.error_code();
    reason.message = status.error_message();
    reason.type = status.ok() ? DisconnectionReason::Type::CompletedNormally
                              : DisconnectionReason::Type::Faulted;
    disconnection_.SetResult(reason);
}

void StreamingHubClientBase::Connection::Cancel(bool dispose) {
    // Held across the cancel so that OnDone cannot begin in between (recursive: gRPC may run a
    // reaction on this thread).
    std::lock_guard cancelLock(cancelMutex_);
    {
        std::lock_guard lock(mutex_);
        if (dispose) disposed_ = true;
        if (stream_ == StreamState::Idle || stream_ == StreamState::Done) return;
    }
    context_.TryCancel();
}

void StreamingHubClientBase::Connection::Detach() {
    Cancel(true);
    if (currentConnection == this) return;
    std::unique_lock lock(mutex_);
    doneChanged_.wait(lock,
                      [&] { return stream_ == StreamState::Done || stream_ == StreamState::Idle; });
}

}  // namespace StreamingHub
