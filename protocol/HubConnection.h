#pragma once
// One hub connection: the gRPC bidirectional call and everything that lives as long as it (the
// waiting calls, the send queue, the receive loop, heartbeat answers, the dispatch queue).
// Internal to the hub client; StreamingHubClientBase holds one.
//
// The call runs on a completion queue of its own, drained by one thread of the connection: that
// thread reads each message, decodes it and completes waiting calls, and gathers what goes to the
// main thread (broadcasts, heartbeats) into one batch per burst of arrivals, posted when nothing
// more is ready or before anything else completes (a response's continuation, the end of the
// connection), so the main thread sees everything in arrival order. Writes are started from any
// thread; their completions come back on the same queue.
//
// The stream's states, in the only order they can come (any of them from AwaitingHeaders on
// can go straight to Done):
//   Idle               not started
//   AwaitingHeaders    the call is started; the response headers have not come
//   AwaitingFirstRead  the headers carry no version: the first read tells a server error from
//                      a server without a version, and the connect fails either way
//   Open               connected: calls accepted, frames written, server heartbeats answered
//   Ending             the read side ended, or the connect failed: calls fail at once
//   Done               gRPC's last callback has run; nothing may touch the call any more
// The write side has a state of its own: one write in flight at a time, and the request side
// completed once, at the end.
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/MainThreadQueue.h"
#include "protocol/StreamingHubClient.h"

namespace StreamingHub {

class StreamingHubClientBase::Connection final : public std::enable_shared_from_this<Connection> {
  public:
    Connection(std::shared_ptr<CallInvoker> invoker, std::string method, std::string versionHeader,
               std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer,
               std::function<void(std::string_view)> logger, std::size_t sendQueueLimit = 0,
               std::vector<std::int32_t> sheddableMethods = {});
    ~Connection();

    // Starts the call; the result completes once the version header has been checked.
    engine::CompletionSource<void> Start(const std::string& hubName,
                                         std::weak_ptr<StreamingHubClientBase> owner);

    // Waiting calls. Register and CheckOpen fail unless the stream is open.
    std::exception_ptr Register(std::int32_t messageId, std::shared_ptr<ResponseSlot> slot);
    std::shared_ptr<ResponseSlot> TakeWaiting(std::int32_t messageId);
    std::int32_t NextMessageId() { return messageId_.fetch_add(1) + 1; }
    std::exception_ptr CheckOpen();
    bool IsDisconnected();

    // Queues a frame; never blocks. False when the queue no longer accepts frames. A request
    // names its message id and method id, so that a full queue can drop it (see
    // StreamingHubClientOptions::SendQueueLimit); other frames are never dropped.
    bool Enqueue(const MessagePack::Bytes& frame, std::int32_t messageId = 0,
                 std::int32_t methodId = 0);

    // Cancels the call (and with `dispose`, marks the connection disposed for later calls).
    void Cancel(bool dispose);
    // Ends the call and waits until gRPC no longer calls into this connection.
    void Detach();

    engine::CompletionSource<DisconnectionReason> disconnection_;

  private:
    enum class StreamState { Idle, AwaitingHeaders, AwaitingFirstRead, Open, Ending, Done };
    // Closed: the request side has been completed (or is being completed); nothing more is
    // written.
    enum class WriteState { Idle, Writing, Closed };

    // The operations of the call, each with its tag on the completion queue.
    enum class Op { Start, Metadata, Read, Write, WritesDone, Finish };
    struct Tag {
        Op op;
    };

    // The connection's thread: the completion queue until the call is finished.
    static void Run(std::shared_ptr<Connection> self);
    void Handle(Op op, bool ok);
    // Starts an operation (counted, so the queue is shut down only once all have come back).
    void StartRead();
    void StartWrite();
    void StartWritesDone();
    // Asks for the call's final status once the read side has ended and no write is in flight.
    void FinishWhenIdle();
    // Posts what has gathered for the main thread.
    void FlushBatch();

    void OnReadInitialMetadataDone(bool ok);
    // The server's headers named the right version and the call's start is complete: calls may
    // be sent.
    void Open();
    void OnReadDone(bool ok);
    void OnWriteDone(bool ok);
    void OnDone(const grpc::Status& status);

    void FailConnect(std::exception_ptr error);
    // The read side has ended: later calls fail at once, heartbeats stop, the send queue closes
    // and the client completes its side of the call.
    void BeginEnding();

    void HandleFrame(MessagePack::Bytes frame);
    // Runs on the dispatch queue (or here, without one). The bytes live until the handler ran.
    template <typename F>
    void Dispatch(F handler, MessagePack::Bytes frame);
    // Completes a waiting call on the dispatch queue, in arrival order with the broadcasts.
    template <typename F>
    void Complete(std::shared_ptr<ResponseSlot> slot, F complete);
    void DispatchBroadcast(std::int32_t methodId, MessagePack::ByteSpan body);
    void AnswerHeartbeat(const MessagePack::Bytes& frame);
    template <typename F>
    void Guarded(F&& work);
    void Drop(std::string_view message);

    std::weak_ptr<StreamingHubClientBase> owner_;  // set at the start; read on any thread after
    std::shared_ptr<CallInvoker> invoker_;
    std::string method_;
    std::string versionHeader_;
    std::string hubName_;
    std::shared_ptr<const MessagePack::MessagePackSerializerOptions> serializer_;
    std::function<void(std::string_view)> logger_;
    engine::MainThreadQueue* dispatch_ = nullptr;

    grpc::ClientContext context_;
    grpc::CompletionQueue queue_;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
    Tag tags_[6] = {{Op::Start}, {Op::Metadata},   {Op::Read},
                    {Op::Write}, {Op::WritesDone}, {Op::Finish}};
    grpc::ByteBuffer readBuffer_;
    grpc::ByteBuffer currentWrite_;
    grpc::Status finalStatus_;
    // The connection's thread only.
    std::vector<std::function<void()>> batch_;
    bool readEnded_ = false;
    bool startDone_ = false;        // the call's start batch has completed
    bool openWhenStarted_ = false;  // the headers came first: open once the start completes

    std::recursive_mutex cancelMutex_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable doneChanged_;
    StreamState stream_ = StreamState::Idle;
    WriteState write_ = WriteState::Idle;
    // Asked by the owner in any state: later calls fail with the disposed error rather than the
    // disconnected one.
    bool disposed_ = false;
    struct QueuedFrame {
        grpc::ByteBuffer buffer;
        std::int32_t messageId = 0;  // 0: not a request
        bool sheddable = false;
    };
    std::deque<QueuedFrame> sendQueue_;
    const std::size_t sendQueueLimit_;
    const std::vector<std::int32_t> sheddableMethods_;
    std::unordered_map<std::int32_t, std::shared_ptr<ResponseSlot>> waiting_;
    std::atomic<std::int32_t> messageId_{0};
    engine::CompletionSource<void> connected_;
    int outstanding_ = 0;         // operations started whose tags have not come back
    bool writeInFlight_ = false;  // a write or the request side's completion
    bool finishAsked_ = false;
    bool finished_ = false;
    bool running_ = false;  // the thread was started
};

}  // namespace StreamingHub
