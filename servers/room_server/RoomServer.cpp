#include "servers/room_server/RoomServer.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <stdexcept>

#include "engine/Settings.h"
#include "protocol/GrpcBytes.h"
#include "protocol/HubFrames.h"

namespace RoomServer {

using StreamingHub::ToByteBuffer;
using StreamingHub::ToBytes;

namespace {

constexpr const char* kConnectMethod = "/ILocationHub/Connect";
constexpr const char* kDefaultVersionHeader = "x-streaminghub-version";
// What gRPC itself may hold for connections, streams and messages in flight.
constexpr std::size_t kGrpcMemoryQuota = 1024u << 20;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One client's stream, on one completion queue. It lives from the arrival of its call until
// every operation it started has come back and the call is done.
class Session final : public RoomMember, public std::enable_shared_from_this<Session> {
  public:
    enum class Op { Accept, Read, Write, Finish, Done };

    Session(RoomServer* server, grpc::ServerCompletionQueue* queue)
        : server_(server), completionQueue_(queue) {
        for (int i = 0; i < 5; ++i) tags_[i] = {this, static_cast<Op>(i)};
    }

    // Asks gRPC for the next call on this queue, into this session.
    void AwaitCall(std::shared_ptr<Session> self) {
        self_ = std::move(self);
        context_.AsyncNotifyWhenDone(Tag(Op::Done));
        if (!server_->StartOperation([&] {
                server_->service_->RequestCall(&context_, &stream_, completionQueue_,
                                               completionQueue_, Tag(Op::Accept));
            }))
            self_.reset();
    }

    // Every completion of this session's operations, on its queue's thread.
    static void OnEvent(void* tag, bool ok) {
        auto* opTag = static_cast<OpTag*>(tag);
        opTag->session->Handle(opTag->op, ok);
    }

    // Queues a frame; never blocks. Past the client's bound the client is cut off.
    void Deliver(const grpc::ByteBuffer& frame, std::size_t size) override {
        bool overflow = false;
        bool queued = false;
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            if (queuedBytes_ + size > server_->options_.maxQueuedBytesPerClient) {
                overflow = true;
            } else if (writing_) {
                queue_.push_back(frame);
                queuedBytes_ += size;
                queued = true;
            } else {
                current_ = frame;
                StartWrite();
            }
        }
        if (overflow) {
            server_->RequestCutOff(shared_from_this(), "the client reads too slowly");
            return;
        }
        if (queued) server_->QueuedBytesChanged(static_cast<std::ptrdiff_t>(size));
    }
    void Enqueue(const Bytes& frame) { Deliver(ToByteBuffer(frame), frame.size()); }

    // Ends the stream once the queued frames are written.
    void FinishAfterQueued(const grpc::Status& status) {
        std::lock_guard lock(writeMutex_);
        if (finishRequested_) return;
        finishRequested_ = true;
        finishStatus_ = status;
        if (!writing_) StartFinish();
    }

    // Ends the stream now, dropping what is queued (a write the client does not take is
    // cancelled with the call).
    void CutOff(const grpc::Status& status) {
        std::size_t dropped;
        {
            std::lock_guard lock(writeMutex_);
            if (cutOff_) return;
            cutOff_ = true;
            // Also a stream already ending after its queue: the queue is what is too long.
            if (!finishRequested_) finishStatus_ = status;
            finishRequested_ = true;
            dropped = DropQueue();
            if (writing_)
                context_.TryCancel();
            else
                StartFinish();
        }
        server_->QueuedBytesChanged(-static_cast<std::ptrdiff_t>(dropped));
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

    std::size_t QueuedBytes() {
        std::lock_guard lock(writeMutex_);
        return queuedBytes_;
    }

    // Breaks the session's hold on itself once the queues are gone (server stop).
    void Abandon() { self_.reset(); }

  private:
    struct OpTag {
        Session* session;
        Op op;
    };
    void* Tag(Op op) { return &tags_[static_cast<int>(op)]; }

    void Handle(Op op, bool ok) {
        switch (op) {
            case Op::Accept:
                OnAccepted(ok);
                return;  // the accept is not counted among the pending operations
            case Op::Read:
                OnReadDone(ok);
                break;
            case Op::Write:
                OnWriteDone(ok);
                break;
            case Op::Finish:
                break;
            case Op::Done:
                OnCallDone();
                break;
        }
        if (pending_.fetch_sub(1) == 1) Release();
    }

    void OnAccepted(bool ok) {
        if (!ok) {  // the server is stopping: no call came
            self_.reset();
            return;
        }
        pending_ = 1;  // the done notice
        server_->AwaitNextCall(completionQueue_);
        if (context_.method() != kConnectMethod) {
            RefuseCall(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
            return;
        }
        if (!server_->Register(shared_from_this())) {
            RefuseCall(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                    "the room server has too many streams"));
            return;
        }
        Open();
    }

    void RefuseCall(const grpc::Status& status) {
        std::lock_guard lock(writeMutex_);
        finishRequested_ = true;
        finishStatus_ = status;
        StartFinish();
    }

    // The opening: the version header at once, then (behind a front proxy the header travels
    // with the first message) the first heartbeat, then the read loop.
    void Open() {
        const auto misbehaviour = server_->CurrentMisbehaviour();
        if (!misbehaviour->noVersionHeader)
            context_.AddInitialMetadata(server_->versionHeader_,
                                        misbehaviour->versionValue.value_or("2"));
        {
            std::lock_guard lock(writeMutex_);
            writing_ = true;
            if (!StartOperation([&] { stream_.SendInitialMetadata(Tag(Op::Write)); }))
                writing_ = false;
        }
        if (server_->options_.heartbeatMs > 0) SendHeartbeat(NowMs());
        StartRead();
    }

    void StartRead() {
        StartOperation([&] { stream_.Read(&readBuffer_, Tag(Op::Read)); });
    }

    // Under writeMutex_, with current_ set.
    void StartWrite() {
        writing_ = true;
        if (!StartOperation([&] { stream_.Write(current_, Tag(Op::Write)); })) writing_ = false;
    }

    // Under writeMutex_, with no write in flight.
    void StartFinish() {
        if (finished_) return;
        finished_ = true;
        StartOperation([&] { stream_.Finish(finishStatus_, Tag(Op::Finish)); });
    }

    // Under writeMutex_; answers the bytes dropped.
    std::size_t DropQueue() {
        const std::size_t dropped = queuedBytes_;
        queue_.clear();
        queuedBytes_ = 0;
        return dropped;
    }

    template <typename F>
    bool StartOperation(F&& start) {
        ++pending_;
        if (server_->StartOperation(std::forward<F>(start))) return true;
        --pending_;
        return false;
    }

    void OnReadDone(bool ok) {
        if (!ok) {
            // The client completed its side, or the call broke: leave, then end our side.
            server_->rules_.Leave(shared_from_this());
            FinishAfterQueued(grpc::Status::OK);
            return;
        }
        const Bytes frame = ToBytes(readBuffer_);
        readBuffer_.Clear();
        HandleFrame(frame);
        StartRead();
    }

    void OnWriteDone(bool ok) {
        std::size_t taken = 0;
        {
            std::lock_guard lock(writeMutex_);
            if (ok && !queue_.empty()) {
                current_ = std::move(queue_.front());
                queue_.pop_front();
                taken = current_.Length();
                queuedBytes_ -= taken;
                StartWrite();
            } else {
                writing_ = false;
                if (!ok) taken = DropQueue();
                if (finishRequested_ && !ok) finished_ = true;  // the call is gone
                if (finishRequested_) StartFinish();
            }
        }
        if (taken) server_->QueuedBytesChanged(-static_cast<std::ptrdiff_t>(taken));
    }

    void OnCallDone() {
        server_->rules_.Leave(shared_from_this());
        std::size_t dropped;
        {
            std::lock_guard lock(writeMutex_);
            finishRequested_ = true;
            finished_ = true;
            dropped = DropQueue();
        }
        if (dropped) server_->QueuedBytesChanged(-static_cast<std::ptrdiff_t>(dropped));
    }

    void Release() {
        server_->Unregister(this);
        self_.reset();  // may destroy this session: nothing after it
    }

    // Reading a client frame: named steps per kind.
    void HandleFrame(const Bytes& frame) {
        if (server_->options_.onClientFrame) server_->options_.onClientFrame(frame);
        try {
            switch (StreamingHub::ClassifyClientFrame(frame)) {
                case StreamingHub::ClientFrameKind::Request:
                    HandleRequest(StreamingHub::ReadRequest(frame));
                    break;
                case StreamingHub::ClientFrameKind::FireAndForget:
                    HandleFireAndForget(StreamingHub::ReadFireAndForget(frame));
                    break;
                case StreamingHub::ClientFrameKind::ClientHeartbeat:
                    AnswerClientHeartbeat(StreamingHub::ReadHeartbeat(frame));
                    break;
                case StreamingHub::ClientFrameKind::ServerHeartbeatAnswer:
                    CountHeartbeatAnswer(frame);
                    break;
            }
        } catch (const std::exception&) {
            // A frame that cannot be read carries no message id to answer: dropped.
        }
    }

    void HandleRequest(const StreamingHub::RequestFrame& request) {
        const auto misbehaviour = server_->CurrentMisbehaviour();
        if (EndStreamInstead(request, *misbehaviour)) return;
        SendFramesBefore(request, *misbehaviour);
        if (AnswerInjectedError(request, *misbehaviour)) return;
        Enqueue(RunCall(request, *misbehaviour));
    }

    // Run for its effect only: nothing is answered, not even a refusal.
    void HandleFireAndForget(const StreamingHub::RequestFrame& request) {
        const auto misbehaviour = server_->CurrentMisbehaviour();
        if (EndStreamInstead(request, *misbehaviour)) return;
        try {
            server_->rules_.Handle(request.methodId, request.body, shared_from_this(),
                                   *misbehaviour);
        } catch (const std::exception&) {
        }
    }

    // The call's response, or its error response.
    Bytes RunCall(const StreamingHub::RequestFrame& request, const Misbehaviour& misbehaviour) {
        try {
            const Bytes body = server_->rules_.Handle(request.methodId, request.body,
                                                      shared_from_this(), misbehaviour);
            return StreamingHub::MakeResponse(request.messageId, request.methodId, body);
        } catch (const RequestError& e) {
            return StreamingHub::MakeErrorResponse(request.messageId,
                                                   static_cast<std::int32_t>(e.code),
                                                   std::string(e.what()), std::nullopt);
        } catch (const std::exception& e) {
            return StreamingHub::MakeErrorResponse(
                request.messageId, static_cast<std::int32_t>(grpc::StatusCode::INVALID_ARGUMENT),
                std::string("cannot read the request: ") + e.what(), std::nullopt);
        }
    }

    bool EndStreamInstead(const StreamingHub::RequestFrame& request,
                          const Misbehaviour& misbehaviour) {
        if (misbehaviour.endStreamOn != request.methodId) return false;
        FinishAfterQueued(grpc::Status::OK);
        return true;
    }

    void SendFramesBefore(const StreamingHub::RequestFrame& request,
                          const Misbehaviour& misbehaviour) {
        const auto before = misbehaviour.framesBefore.find(request.methodId);
        if (before == misbehaviour.framesBefore.end()) return;
        for (const auto& raw : before->second) Enqueue(raw);
    }

    bool AnswerInjectedError(const StreamingHub::RequestFrame& request,
                             const Misbehaviour& misbehaviour) {
        const auto error = misbehaviour.errorOn.find(request.methodId);
        if (error == misbehaviour.errorOn.end()) return false;
        Enqueue(StreamingHub::MakeErrorResponse(request.messageId, error->second.statusCode,
                                                error->second.detail, error->second.message));
        return true;
    }

    void AnswerClientHeartbeat(const StreamingHub::HeartbeatFrame& heartbeat) {
        Enqueue(StreamingHub::MakeClientHeartbeatAnswer(heartbeat.sequence, heartbeat.timestamp));
    }

    void CountHeartbeatAnswer(const Bytes& frame) {
        bool matched = false;
        {
            std::lock_guard lock(heartbeatMutex_);
            const auto it = std::find(sentHeartbeats_.begin(), sentHeartbeats_.end(), frame);
            if (it != sentHeartbeats_.end()) {
                sentHeartbeats_.erase(it);
                matched = true;
            }
        }
        ++(matched ? server_->matchingHeartbeatAnswers_ : server_->foreignHeartbeatAnswers_);
    }

    RoomServer* server_;
    grpc::ServerCompletionQueue* completionQueue_;
    grpc::GenericServerContext context_;
    grpc::GenericServerAsyncReaderWriter stream_{&context_};
    OpTag tags_[5];
    std::shared_ptr<Session> self_;  // from the request for a call until the last operation
    std::atomic<int> pending_{0};    // operations started and not yet come back
    grpc::ByteBuffer readBuffer_;

    std::mutex writeMutex_;
    std::deque<grpc::ByteBuffer> queue_;
    std::size_t queuedBytes_ = 0;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool finishRequested_ = false;
    bool finished_ = false;
    bool cutOff_ = false;
    grpc::Status finishStatus_;

    std::mutex heartbeatMutex_;
    std::uint16_t nextSequence_ = 0;
    std::deque<Bytes> sentHeartbeats_;  // the expected answers
};

RoomServer::RoomServer(RoomServerOptions options)
    : options_(std::move(options)),
      rules_(options_.limits, [this] { return NewId(); }),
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
    service_ = std::make_unique<grpc::AsyncGenericService>();
    grpc::ServerBuilder builder;
    builder.AddListeningPort(options_.listen, credentials, &port_);
    builder.RegisterAsyncGenericService(service_.get());
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, options_.maxStreamsPerConnection);
    // Clients ping to notice a stalled link (every 10 s by default, down to a second in tests);
    // gRPC's default would count pings more often than every 5 minutes as abuse and close them.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 500);
    grpc::ResourceQuota quota("room-server");
    quota.Resize(kGrpcMemoryQuota);
    builder.SetResourceQuota(quota);
    const int threads = std::max(1, options_.completionQueueThreads);
    for (int i = 0; i < threads; ++i) queues_.push_back(builder.AddCompletionQueue());
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) {
        server_.reset();
        queues_.clear();
        throw std::runtime_error("cannot listen on " + options_.listen);
    }
    queuesShutDown_ = false;
    started_ = true;
    for (auto& queue : queues_) {
        // A few calls awaited on each queue, so that a burst of connects does not wait on one.
        for (int i = 0; i < 4; ++i) AwaitNextCall(queue.get());
        queueThreads_.emplace_back([this, q = queue.get()] { QueueThread(q); });
    }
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
    {
        std::unique_lock lock(operationsMutex_);
        queuesShutDown_ = true;
        for (auto& queue : queues_) queue->Shutdown();
    }
    for (auto& thread : queueThreads_) thread.join();
    queueThreads_.clear();
    server_->Wait();
    std::vector<std::shared_ptr<Session>> left;
    {
        std::lock_guard lock(sessionsMutex_);
        left.swap(sessions_);
    }
    for (auto& session : left) session->Abandon();
    left.clear();
    server_.reset();
    queues_.clear();
    {
        std::lock_guard lock(workMutex_);
        stopping_ = false;
        toCutOff_.clear();
    }
    started_ = false;
}

template <typename F>
bool RoomServer::StartOperation(F&& start) {
    std::shared_lock lock(operationsMutex_);
    if (queuesShutDown_) return false;
    start();
    return true;
}

void RoomServer::AwaitNextCall(grpc::ServerCompletionQueue* queue) {
    auto session = std::make_shared<Session>(this, queue);
    session->AwaitCall(session);
}

void RoomServer::QueueThread(grpc::ServerCompletionQueue* queue) {
    void* tag = nullptr;
    bool ok = false;
    while (queue->Next(&tag, &ok)) Session::OnEvent(tag, ok);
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

std::vector<std::shared_ptr<Session>> RoomServer::LiveSessions() const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_;
}

void RoomServer::SendToAll(const Bytes& frame) {
    for (const auto& s : LiveSessions()) s->Enqueue(frame);
}

void RoomServer::EndAllStreams() {
    for (const auto& s : LiveSessions()) s->FinishAfterQueued(grpc::Status::OK);
}

std::size_t RoomServer::SessionCount() const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.size();
}

bool RoomServer::Register(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(sessionsMutex_);
    if (sessions_.size() >= options_.maxStreams) return false;
    sessions_.push_back(session);
    return true;
}

void RoomServer::Unregister(Session* session) {
    std::lock_guard lock(sessionsMutex_);
    std::erase_if(sessions_, [&](const std::shared_ptr<Session>& s) { return s.get() == session; });
}

void RoomServer::RequestCutOff(std::shared_ptr<Session> session, std::string message) {
    {
        std::lock_guard lock(workMutex_);
        toCutOff_.push_back({std::move(session), std::move(message)});
    }
    workChanged_.notify_all();
}

void RoomServer::QueuedBytesChanged(std::ptrdiff_t delta) {
    const std::ptrdiff_t total = (queuedBytesTotal_ += delta);
    if (delta < 0 || total <= static_cast<std::ptrdiff_t>(options_.maxQueuedBytesTotal)) return;
    {
        std::lock_guard lock(workMutex_);
        if (totalOverLimit_) return;
        totalOverLimit_ = true;
    }
    workChanged_.notify_all();
}

void RoomServer::CutOffSlowestReaders() {
    const auto limit = static_cast<std::ptrdiff_t>(options_.maxQueuedBytesTotal);
    // Each pass cuts one stream off and empties its queue; the bound on passes only guards
    // against bytes that no stream holds any more.
    for (std::size_t pass = 0; queuedBytesTotal_.load() > limit && pass < options_.maxStreams;
         ++pass) {
        std::shared_ptr<Session> slowest;
        std::size_t most = 0;
        for (const auto& s : LiveSessions()) {
            const std::size_t queued = s->QueuedBytes();
            if (queued > most) {
                most = queued;
                slowest = s;
            }
        }
        if (!slowest) break;
        slowest->CutOff(
            grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "the client reads too slowly"));
    }
}

void RoomServer::ServerThread() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(options_.heartbeatMs);
    auto nextHeartbeat = Clock::now() + interval;
    const bool heartbeats = options_.heartbeatMs > 0;
    std::unique_lock lock(workMutex_);
    while (!stopping_) {
        auto pending = [&] { return stopping_ || totalOverLimit_ || !toCutOff_.empty(); };
        if (heartbeats)
            workChanged_.wait_until(lock, nextHeartbeat, pending);
        else
            workChanged_.wait(lock, pending);
        auto toCutOff = std::move(toCutOff_);
        toCutOff_.clear();
        const bool overLimit = totalOverLimit_;
        lock.unlock();
        for (auto& [session, message] : toCutOff)
            session->CutOff(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, message));
        toCutOff.clear();
        if (overLimit) CutOffSlowestReaders();
        if (heartbeats && Clock::now() >= nextHeartbeat) {
            const std::int64_t now = NowMs();
            for (const auto& s : LiveSessions()) s->SendHeartbeat(now);
            nextHeartbeat = Clock::now() + interval;
        }
        lock.lock();
        if (overLimit) totalOverLimit_ = false;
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
