#pragma once
// The voice client's one gRPC stream to the voice server (/VoiceService/Connect), in the shape
// of the hub connection: messages queued and written in order, each received message handed to
// a callback on gRPC's thread, and one state that only moves forward.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grpc {
class Channel;
}

namespace VoiceSdk {

enum class ConnectionState { Idle, Open, Closing, Closed };

class VoiceConnection {
  public:
    using OnMessage = std::function<void(std::vector<std::uint8_t>)>;
    using OnClosed = std::function<void(const std::string& reason)>;

    // Opens the stream; the callbacks run on gRPC's threads and must not block.
    static std::shared_ptr<VoiceConnection> Open(std::shared_ptr<grpc::Channel> channel,
                                                 OnMessage onMessage, OnClosed onClosed);
    ~VoiceConnection();

    ConnectionState State() const;
    // Queues a message; false once the stream is closing or closed. Voice frames past
    // `maxQueuedFrames` waiting ones are dropped (a stalled network only loses voice).
    bool Send(std::vector<std::uint8_t> message, bool voiceFrame = false);
    // Completes the writing side and cancels the call.
    void Close();

    class Reactor;

  private:
    VoiceConnection() = default;
    std::shared_ptr<Reactor> reactor_;
};

}  // namespace VoiceSdk
