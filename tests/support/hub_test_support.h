#pragma once
// Helpers for tests of the hub client against the room server: a receiver that records every
// room event (waiting is in test_waits.h), and a raw stream for sending frames by hand.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/FrameLoop.h"
#include "engine/Task.h"
#include "protocol/Formatters.h"
#include "protocol/ILocationHub.h"
#include "protocol/MessagePack.h"
#include "test_waits.h"

namespace hollowfen::test {

// One room event as the receiver saw it.
struct HubEvent {
    std::string callback;  // "OnUpdateLocation", ...
    std::optional<std::string> playerId;
    std::optional<std::string> text;  // chat message
    float number = 0;                 // flame size
    std::int32_t integer = 0;         // sky state, light mode
    TarnShared::Location::Location location;
    TarnShared::Location::ItemLocation item;
    TarnShared::Location::FaceAngle angle;
    bool onMainThread = false;
};

// A receiver that ignores every room event; tests override what they count.
class NullHubReceiver : public TarnShared::Location::ILocationHubReceiver {
  public:
    void OnPlayerJoined(TarnShared::Location::Location) override {}
    void OnUpdateLocation(TarnShared::Location::Location) override {}
    void OnPlayerLeft(std::optional<std::string>) override {}
    void OnStoke(float) override {}
    void OnSkyState(std::int32_t) override {}
    void OnItemLocation(TarnShared::Location::ItemLocation) override {}
    void OnFaceAngle(TarnShared::Location::FaceAngle) override {}
    void OnRecieveMessage(std::optional<std::string>, std::optional<std::string>) override {}
    void OnLight(std::optional<std::string>, std::int32_t) override {}
};

class RecordingReceiver : public TarnShared::Location::ILocationHubReceiver {
  public:
    void OnPlayerJoined(TarnShared::Location::Location location) override;
    void OnUpdateLocation(TarnShared::Location::Location location) override;
    void OnPlayerLeft(std::optional<std::string> playerId) override;
    void OnStoke(float flameSize) override;
    void OnSkyState(std::int32_t state) override;
    void OnItemLocation(TarnShared::Location::ItemLocation itemLocation) override;
    void OnFaceAngle(TarnShared::Location::FaceAngle angle) override;
    void OnRecieveMessage(std::optional<std::string> playerId,
                          std::optional<std::string> message) override;
    void OnLight(std::optional<std::string> playerId, std::int32_t mode) override;

    std::vector<HubEvent> Events() const;
    std::vector<std::string> Names() const;
    std::size_t Count() const;
    // Events of one callback, in order.
    std::vector<HubEvent> Of(const std::string& callback) const;

  private:
    void Add(HubEvent event);
    mutable std::mutex mutex_;
    std::vector<HubEvent> events_;
};

// The hub's serializer options, with the protocol initialized; and a body in them.
const MessagePack::MessagePackSerializerOptions& HubTestOptions();
template <typename T>
MessagePack::Bytes HubBody(const T& value) {
    return MessagePack::MessagePackSerializer::Serialize(value, HubTestOptions());
}
// True for the response or error response to that message id.
bool IsReplyTo(const MessagePack::Bytes& frame, std::int32_t messageId);

// A hub call opened by hand, for sending frames the client library would never send. Blocking,
// with a deadline on every step.
class RawHubStream {
  public:
    RawHubStream(std::shared_ptr<grpc::Channel> channel,
                 const std::string& method = "/ILocationHub/Connect");
    ~RawHubStream();

    // Waits for the call to start; false when it failed.
    bool Started() const { return started_; }
    std::multimap<std::string, std::string> InitialMetadata();
    bool Write(const MessagePack::Bytes& frame);
    // The next message, or nullopt when the stream ended or the wait ran out.
    std::optional<MessagePack::Bytes> Read(
        std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads until a frame satisfies `match` (others are skipped).
    std::optional<MessagePack::Bytes> ReadUntil(
        const std::function<bool(const MessagePack::Bytes&)>& match,
        std::chrono::milliseconds limit = std::chrono::seconds(30));
    void WritesDone();
    grpc::Status Finish();

  private:
    bool Wait(void* tag, std::chrono::milliseconds limit);
    grpc::ClientContext context_;
    grpc::CompletionQueue queue_;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
    bool started_ = false;
    bool metadataRead_ = false;
    bool ended_ = false;
    bool readPending_ = false;
    bool readDone_ = false;  // a pending read completed during another wait
    bool readOk_ = false;
    grpc::ByteBuffer readBuffer_;
};

}  // namespace hollowfen::test
