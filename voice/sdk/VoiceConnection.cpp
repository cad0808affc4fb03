/*
 * Runs one bidirectional gRPC stream of raw byte messages. VoiceConnection owns a Reactor and
 * forwards to it, while gRPC calls the Reactor back as reads, writes and the call itself finish.
 * Outgoing messages go through one write slot with a queue behind it; each finished read is handed
 * to the message callback before the next read starts. Sending threads and gRPC's threads share
 * the state and the queue under one mutex. OnDone ends the call, and the destructor waits for it.
 */
#include "voice/sdk/VoiceConnection.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_callback.h>

#include <condition_variable>
#include <deque>

#include "engine/MainThreadQueue.h"

namespace VoiceSdk {

namespace {
constexpr const char* kConnectMethod = "/VoiceService/Connect";
constexpr std::size_t kMaxQueuedFrames = 25;  // 0.5 s of voice
// Largest received message that is passed on; a longer one is discarded and reading continues.
constexpr std::size_t kMaxMessageBytes = 16384;
}  // namespace

class VoiceConnection::Reactor final
    : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>,
      public std::enable_shared_from_this<Reactor> {
  public:
    Reactor(std::shared_ptr<grpc::Channel> channel, OnMessage onMessage, OnClosed onClosed)
        : channel_(std::move(channel)),
          stub_(channel_),
          onMessage_(std::move(onMessage)),
          onClosed_(std::move(onClosed)) {}

    void Start() {
        {
            std::lock_guard lock(mutex_);
            // gRPC holds only a raw pointer to the reactor, so it must own itself before the call
            // starts and until OnDone.
            self_ = shared_from_this();
            state_ = ConnectionState::Open;
        }
        stub_.PrepareBidiStreamingCall(&context_, kConnectMethod, grpc::StubOptions(), this);
        StartRead(&readBuffer_);
        StartCall();
    }

    ConnectionState State() {
        std::lock_guard lock(mutex_);
        return state_;
    }

    bool Send(std::vector<std::uint8_t> bytes, bool voice) {
        grpc::Slice slice(bytes.data(), bytes.size());
        grpc::ByteBuffer buffer(&slice, 1);
        {
            std::lock_guard lock(mutex_);
            if (state_ != ConnectionState::Open) return false;
            if (writing_) {
                // Reports true because the stream still accepts messages. With 25 voice frames
                // waiting, the next one is dropped, but a non-voice message is still queued behind
                // them.
                if (voice && queuedFrames_ >= kMaxQueuedFrames) return true;  // dropped
                queue_.push_back({std::move(buffer), voice});
                if (voice) queuedFrames_++;
                return true;
            }
            // Claims the single write slot under the lock: gRPC allows one outstanding write, so
            // later senders queue until OnWriteDone frees the slot or refills it.
            writing_ = true;
            current_ = std::move(buffer);
        }
        StartWrite(&current_);
        return true;
    }

    void Close() {
        bool cancel = false;
        {
            std::lock_guard lock(mutex_);
            // Moves on from Open alone, so a late Close cannot turn Closed back into Closing.
            if (state_ == ConnectionState::Open) state_ = ConnectionState::Closing;
            cancel = !done_;
            // Waiting messages are discarded, not flushed.
            queue_.clear();
            queuedFrames_ = 0;
        }
        if (cancel) context_.TryCancel();
    }

    // Waits until gRPC let go of the call, so the object can go.
    void WaitDone() {
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [&] { return done_; });
    }

  private:
    void OnReadDone(bool ok) override {
        if (!ok) return;  // OnDone follows
        std::vector<std::uint8_t> bytes;
        if (readBuffer_.Length() <= kMaxMessageBytes) {
            std::vector<grpc::Slice> slices;
            if (readBuffer_.Dump(&slices).ok())
                for (const auto& s : slices) bytes.insert(bytes.end(), s.begin(), s.end());
        }
        readBuffer_.Clear();
        if (!bytes.empty() && onMessage_) onMessage_(std::move(bytes));
        // Asking for the next read only now keeps messages in order and leaves readBuffer_ to one
        // read at a time.
        StartRead(&readBuffer_);
    }

    void OnWriteDone(bool ok) override {
        bool next = false;
        {
            std::lock_guard lock(mutex_);
            if (ok && !queue_.empty() && state_ == ConnectionState::Open) {
                // The slot passes straight to the oldest waiting message with writing_ still true,
                // so a concurrent Send cannot overtake it.
                current_ = std::move(queue_.front().first);
                if (queue_.front().second) queuedFrames_--;
                queue_.pop_front();
                next = true;
            } else {
                writing_ = false;
            }
        }
        if (next) StartWrite(&current_);
    }

    void OnDone(const grpc::Status& status) override {
        std::shared_ptr<Reactor> keep;
        OnClosed onClosed;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            state_ = ConnectionState::Closed;
            keep = std::move(self_);
            // Moved out so that it runs once and without the lock; the callback may then call
            // State or Close, which take the same mutex. It also runs after a local Close, whose
            // cancellation ends here too.
            onClosed = std::move(onClosed_);
            onMessage_ = nullptr;
        }
        doneChanged_.notify_all();
        if (onClosed)
            onClosed(status.ok() ? "the voice server ended the connection"
                                 : "voice server connection failed: " + status.error_message());
        // The last reference goes on the main thread rather than here: the call's context and
        // the channel it holds are then never torn down from inside one of gRPC's callbacks
        // (a channel destroyed on its own callback thread frees its completion queue twice).
        engine::MainThreadQueue::Main().Post([keep = std::move(keep)]() mutable { keep.reset(); });
    }

    std::shared_ptr<grpc::Channel> channel_;
    grpc::GenericStub stub_;
    grpc::ClientContext context_;
    OnMessage onMessage_;
    OnClosed onClosed_;
    grpc::ByteBuffer readBuffer_;

    std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::shared_ptr<Reactor> self_;  // from Start until OnDone
    ConnectionState state_ = ConnectionState::Idle;
    std::deque<std::pair<grpc::ByteBuffer, bool>> queue_;
    std::size_t queuedFrames_ = 0;
    // Must stay untouched while a write is in flight, since gRPC is given its address; writing_
    // guards that.
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool done_ = false;
};

std::shared_ptr<VoiceConnection> VoiceConnection::Open(std::shared_ptr<grpc::Channel> channel,
                                                       OnMessage onMessage, OnClosed onClosed) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<VoiceConnection> connection(new VoiceConnection());
    connection->reactor_ =
        std::make_shared<Reactor>(std::move(channel), std::move(onMessage), std::move(onClosed));
    connection->reactor_->Start();
    return connection;
}

// Blocks until OnDone has marked the call finished. The reactor itself may live a little longer,
// through the reference posted to the main thread.
VoiceConnection::~VoiceConnection() {
    if (!reactor_) return;
    reactor_->Close();
    reactor_->WaitDone();
}

ConnectionState VoiceConnection::State() const { return reactor_->State(); }

bool VoiceConnection::Send(std::vector<std::uint8_t> message, bool voiceFrame) {
    return reactor_->Send(std::move(message), voiceFrame);
}

void VoiceConnection::Close() { reactor_->Close(); }

}  // namespace VoiceSdk
