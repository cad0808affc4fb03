#pragma once
// Many hub clients at once on completion queues, for loading a room server: each stream joins a
// room (or not, for a raw relay) and sends location reports when asked; every frame it reads goes
// to a handler on the queue's thread. Used by the benchmarks' fake players.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/ILocationHub.h"
#include "protocol/MessagePack.h"

namespace hollowfen::test {

class HubLoadClient {
  public:
    // Called on the completion queue's thread for every frame read (the join's answer included).
    using FrameHandler = std::function<void(int index, const MessagePack::Bytes& frame)>;

    // Opens the stream on `queue` and, with a player name, joins `room` under it. The room also
    // goes as the "bench-room" header, which the raw relay groups its streams by.
    HubLoadClient(grpc::GenericStub& stub, grpc::CompletionQueue* queue, const std::string& room,
                  std::optional<std::string> playerName, int index, FrameHandler onFrame = {});

    // The completion queue's events, for the thread that drains it.
    static void OnEvent(void* tag, bool ok);

    void SendReport(const TarnShared::Location::Location& report);
    void Cancel() { context_.TryCancel(); }

    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> joined{false};
    std::atomic<bool> ended{false};

  private:
    enum Op { kStart, kRead, kWrite };
    struct Tag {
        HubLoadClient* client;
        Op op;
    };

    void Send(MessagePack::Bytes frame);
    void StartWrite(grpc::ByteBuffer buffer);
    void Handle(Op op, bool ok);
    void OnMessage();

    grpc::ClientContext context_;
    std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
    Tag tags_[3];
    grpc::ByteBuffer readBuffer_;
    std::mutex mutex_;
    std::deque<grpc::ByteBuffer> waiting_;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool started_ = false;
    std::int32_t messageId_ = 0;
    int index_;
    FrameHandler onFrame_;
};

// Completion queues, each drained by a thread of its own, handed out in turn; shut down and
// joined on destruction (cancel the clients first).
class HubLoadQueues {
  public:
    explicit HubLoadQueues(int threads);
    ~HubLoadQueues();
    HubLoadQueues(const HubLoadQueues&) = delete;
    HubLoadQueues& operator=(const HubLoadQueues&) = delete;
    grpc::CompletionQueue* Queue(std::size_t i) { return queues_[i % queues_.size()].get(); }
    void Shutdown();

  private:
    std::vector<std::unique_ptr<grpc::CompletionQueue>> queues_;
    std::vector<std::thread> threads_;
};

// Plaintext channels to `target`, one per `streamsPerChannel` streams (the room server takes
// at most 16 per connection), each on a subchannel of its own.
std::vector<std::shared_ptr<grpc::Channel>> HubLoadChannels(const std::string& target, int streams,
                                                            int streamsPerChannel = 10);

}  // namespace hollowfen::test
