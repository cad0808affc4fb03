#pragma once
// The client of the ILocationHub contract for one hub connection: each call becomes a request
// frame whose response completes the returned task; each broadcast becomes a call on the
// receiver. Made by the registered client factory when the room session connects.
#include <memory>

#include "protocol/ILocationHub.h"
#include "protocol/Resolvers.h"
#include "protocol/StreamingHubClient.h"

namespace TarnShared::Location {

class LocationHubClient final : public StreamingHub::StreamingHubClientBase, public ILocationHub {
  public:
    LocationHubClient(ILocationHubReceiver* receiver,
                      std::shared_ptr<StreamingHub::CallInvoker> callInvoker,
                      StreamingHub::StreamingHubClientOptions options);
    ~LocationHubClient() override;

    // The receiver given at construction (never null when a broadcast is delivered).
    ILocationHubReceiver& Receiver() const { return *receiver_; }

    engine::Task<JoinResultPtr> JoinAsync(StringOrAbsent roomName, StringOrAbsent playerName,
                                          StringOrAbsent loginUserId) override;
    engine::Task<void> LeaveAsync() override;
    engine::Task<void> UpdateLocationAsync(Location location) override;
    engine::Task<void> StokeAsync(float flameSize) override;
    engine::Task<void> SkyStateAsync(std::int32_t state) override;
    engine::Task<void> ItemLocationAsync(ItemLocation itemLocation) override;
    engine::Task<void> FaceAngleAsync(FaceAngle angle) override;
    engine::Task<void> SendMessageAsync(StringOrAbsent message) override;
    engine::Task<StringOrAbsent> GetForceEjectPlayerId(StringOrAbsent roomId) override;
    engine::Task<void> LightAsync(std::int32_t mode) override;

    std::shared_ptr<ILocationHub> FireAndForget() override;
    engine::Task<void> DisposeAsync() override;
    engine::Task<StreamingHub::DisconnectionReason> WaitForDisconnect() override;

    // The same calls, sent as fire-and-forget frames that expect no response: each completes
    // once queued (the two calls with results complete with an absent value).
    class FireAndForgetClient final : public ILocationHub,
                                      public std::enable_shared_from_this<FireAndForgetClient> {
      public:
        explicit FireAndForgetClient(std::shared_ptr<LocationHubClient> parent)
            : parent_(std::move(parent)) {}

        engine::Task<JoinResultPtr> JoinAsync(StringOrAbsent roomName, StringOrAbsent playerName,
                                              StringOrAbsent loginUserId) override;
        engine::Task<void> LeaveAsync() override;
        engine::Task<void> UpdateLocationAsync(Location location) override;
        engine::Task<void> StokeAsync(float flameSize) override;
        engine::Task<void> SkyStateAsync(std::int32_t state) override;
        engine::Task<void> ItemLocationAsync(ItemLocation itemLocation) override;
        engine::Task<void> FaceAngleAsync(FaceAngle angle) override;
        engine::Task<void> SendMessageAsync(StringOrAbsent message) override;
        engine::Task<StringOrAbsent> GetForceEjectPlayerId(StringOrAbsent roomId) override;
        engine::Task<void> LightAsync(std::int32_t mode) override;

        std::shared_ptr<ILocationHub> FireAndForget() override;  // itself
        engine::Task<void> DisposeAsync() override;              // not supported
        engine::Task<StreamingHub::DisconnectionReason> WaitForDisconnect()
            override;  // not supported

      private:
        std::shared_ptr<LocationHubClient> parent_;
    };

  protected:
    void OnClientResultEvent(std::int32_t methodId, MessagePack::ByteSpan frame) override;
    void OnResponseEvent(std::int32_t methodId, ResponseSlot& slot,
                         MessagePack::ByteSpan body) override;
    void OnBroadcastEvent(std::int32_t methodId, MessagePack::ByteSpan body) override;
    DecodedBroadcast DecodeBroadcast(std::int32_t methodId, MessagePack::ByteSpan body) override;

  private:
    ILocationHubReceiver* receiver_;
};

}  // namespace TarnShared::Location
