#include "hub_test_support.h"

#include <grpcpp/generic/generic_stub.h>

#include "engine/MainThreadQueue.h"
#include "protocol/HubFrames.h"
#include "protocol/ProtocolStartup.h"

namespace hollowfen::test {

using namespace TarnShared::Location;

const MessagePack::MessagePackSerializerOptions& HubTestOptions() {
    static const auto options = [] {
        InitializeProtocol();
        return MessagePack::MessagePackSerializer::DefaultOptions();
    }();
    return *options;
}

bool IsReplyTo(const MessagePack::Bytes& frame, std::int32_t messageId) {
    try {
        const auto kind = StreamingHub::ClassifyServerFrame(frame);
        if (kind == StreamingHub::ServerFrameKind::Response)
            return StreamingHub::ReadResponse(frame).messageId == messageId;
        if (kind == StreamingHub::ServerFrameKind::ErrorResponse)
            return StreamingHub::ReadErrorResponse(frame).messageId == messageId;
    } catch (const std::exception&) {
    }
    return false;
}

void RecordingReceiver::Add(HubEvent event) {
    event.onMainThread = engine::MainThreadQueue::IsMainThread();
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

namespace {
HubEvent Event(const char* callback) {
    HubEvent e;
    e.callback = callback;
    return e;
}
}  // namespace

void RecordingReceiver::OnPlayerJoined(Location location) {
    HubEvent e = Event("OnPlayerJoined");
    e.playerId = location.PlayerId;
    e.location = location;
    Add(std::move(e));
}
void RecordingReceiver::OnUpdateLocation(Location location) {
    HubEvent e = Event("OnUpdateLocation");
    e.playerId = location.PlayerId;
    e.location = location;
    Add(std::move(e));
}
void RecordingReceiver::OnPlayerLeft(std::optional<std::string> playerId) {
    HubEvent e = Event("OnPlayerLeft");
    e.playerId = playerId;
    Add(std::move(e));
}
void RecordingReceiver::OnStoke(float flameSize) {
    HubEvent e = Event("OnStoke");
    e.number = flameSize;
    Add(std::move(e));
}
void RecordingReceiver::OnSkyState(std::int32_t state) {
    HubEvent e = Event("OnSkyState");
    e.integer = state;
    Add(std::move(e));
}
void RecordingReceiver::OnItemLocation(ItemLocation itemLocation) {
    HubEvent e = Event("OnItemLocation");
    e.playerId = itemLocation.PlayerId;
    e.item = itemLocation;
    Add(std::move(e));
}
void RecordingReceiver::OnFaceAngle(FaceAngle angle) {
    HubEvent e = Event("OnFaceAngle");
    e.playerId = angle.PlayerId;
    e.angle = angle;
    Add(std::move(e));
}
void RecordingReceiver::OnRecieveMessage(std::optional<std::string> playerId,
                                         std::optional<std::string> message) {
    HubEvent e = Event("OnRecieveMessage");
    e.playerId = playerId;
    e.text = message;
    Add(std::move(e));
}
void RecordingReceiver::OnLight(std::optional<std::string> playerId, std::int32_t mode) {
    HubEvent e = Event("OnLight");
    e.playerId = playerId;
    e.integer = mode;
    Add(std::move(e));
}

std::vector<HubEvent> RecordingReceiver::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingReceiver::Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.callback);
    return names;
}

std::size_t RecordingReceiver::Count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::vector<HubEvent> RecordingReceiver::Of(const std::string& callback) const {
    std::lock_guard lock(mutex_);
    std::vector<HubEvent> out;
    for (const auto& e : events_)
        if (e.callback == callback) out.push_back(e);
    return out;
}

namespace {
void* Tag(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }
constexpr int kStart = 1, kMetadata = 2, kWrite = 3, kRead = 4, kWritesDone = 5, kFinish = 6;
}  // namespace

RawHubStream::RawHubStream(std::shared_ptr<grpc::Channel> channel, const std::string& method) {
    grpc::GenericStub stub(channel);
    call_ = stub.PrepareCall(&context_, method, &queue_);
    call_->StartCall(Tag(kStart));
    started_ = Wait(Tag(kStart), std::chrono::seconds(30));
}

RawHubStream::~RawHubStream() {
    context_.TryCancel();
    queue_.Shutdown();
    void* tag;
    bool ok;
    while (queue_.Next(&tag, &ok)) {
    }
}

bool RawHubStream::Wait(void* want, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::system_clock::now() + limit;
    for (;;) {
        void* tag = nullptr;
        bool ok = false;
        const auto status = queue_.AsyncNext(&tag, &ok, deadline);
        if (status != grpc::CompletionQueue::GOT_EVENT) return false;
        if (tag == Tag(kRead) && want != Tag(kRead)) {
            // A read finished while waiting for something else: kept for the next Read.
            readDone_ = true;
            readOk_ = ok;
            continue;
        }
        if (tag == Tag(kRead)) readPending_ = false;
        if (tag == want) return ok;
    }
}

std::multimap<std::string, std::string> RawHubStream::InitialMetadata() {
    if (!metadataRead_) {
        call_->ReadInitialMetadata(Tag(kMetadata));
        Wait(Tag(kMetadata), std::chrono::seconds(30));
        metadataRead_ = true;
    }
    std::multimap<std::string, std::string> out;
    for (const auto& [key, value] : context_.GetServerInitialMetadata())
        out.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    return out;
}

bool RawHubStream::Write(const MessagePack::Bytes& frame) {
    grpc::Slice slice(frame.data(), frame.size());
    grpc::ByteBuffer buffer(&slice, 1);
    call_->Write(buffer, Tag(kWrite));
    return Wait(Tag(kWrite), std::chrono::seconds(30));
}

std::optional<MessagePack::Bytes> RawHubStream::Read(std::chrono::milliseconds limit) {
    if (ended_) return std::nullopt;
    if (readDone_) {
        readDone_ = false;
        readPending_ = false;
        if (!readOk_) {
            ended_ = true;
            return std::nullopt;
        }
    } else {
        if (!readPending_) {
            call_->Read(&readBuffer_, Tag(kRead));
            readPending_ = true;
        }
        if (!Wait(Tag(kRead), limit)) {
            if (!readPending_) ended_ = true;  // the read completed, and failed
            return std::nullopt;
        }
    }
    std::vector<grpc::Slice> slices;
    MessagePack::Bytes bytes;
    if (readBuffer_.Dump(&slices).ok())
        for (const auto& s : slices) bytes.insert(bytes.end(), s.begin(), s.end());
    return bytes;
}

std::optional<MessagePack::Bytes> RawHubStream::ReadUntil(
    const std::function<bool(const MessagePack::Bytes&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto frame = Read(left);
        if (!frame) return std::nullopt;
        if (match(*frame)) return frame;
    }
}

void RawHubStream::WritesDone() {
    call_->WritesDone(Tag(kWritesDone));
    Wait(Tag(kWritesDone), std::chrono::seconds(30));
}

grpc::Status RawHubStream::Finish() {
    grpc::Status status;
    call_->Finish(&status, Tag(kFinish));
    if (!Wait(Tag(kFinish), std::chrono::seconds(30)))
        return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "no status");
    return status;
}

}  // namespace hollowfen::test
