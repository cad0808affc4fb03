#include "hub_load_client.h"

#include "hub_test_support.h"
#include "protocol/HubFrames.h"
#include "protocol/Resolvers.h"

namespace hollowfen::test {

using namespace TarnShared::Location;
using MessagePack::Bytes;
using MessagePack::MessagePackSerializer;

HubLoadClient::HubLoadClient(grpc::GenericStub& stub, grpc::CompletionQueue* queue,
                             const std::string& room, std::optional<std::string> playerName,
                             int index, FrameHandler onFrame)
    : index_(index), onFrame_(std::move(onFrame)) {
    for (int i = 0; i < 3; ++i) tags_[i] = {this, static_cast<Op>(i)};
    context_.AddMetadata("bench-room", room);
    call_ = stub.PrepareCall(&context_, "/ILocationHub/Connect", queue);
    call_->StartCall(&tags_[kStart]);
    if (playerName)
        Send(StreamingHub::MakeRequest(
            ++messageId_, MethodIds::JoinAsync,
            MessagePackSerializer::Serialize(
                StringStringStringTuple(room, *playerName, std::nullopt), HubTestOptions())));
    else
        joined = true;  // a raw relay has no join
}

void HubLoadClient::OnEvent(void* tag, bool ok) {
    auto* t = static_cast<Tag*>(tag);
    t->client->Handle(t->op, ok);
}

void HubLoadClient::SendReport(const Location& report) {
    Send(StreamingHub::MakeRequest(++messageId_, MethodIds::UpdateLocationAsync,
                                   MessagePackSerializer::Serialize(report, HubTestOptions())));
    ++sent;
}

void HubLoadClient::Send(Bytes frame) {
    std::lock_guard lock(mutex_);
    if (ended) return;
    grpc::Slice slice(frame.data(), frame.size());
    grpc::ByteBuffer buffer(&slice, 1);
    if (writing_ || !started_) {
        waiting_.push_back(std::move(buffer));
        return;
    }
    StartWrite(std::move(buffer));
}

void HubLoadClient::StartWrite(grpc::ByteBuffer buffer) {
    writing_ = true;
    current_ = std::move(buffer);
    call_->Write(current_, &tags_[kWrite]);
}

void HubLoadClient::Handle(Op op, bool ok) {
    switch (op) {
        case kStart: {
            std::lock_guard lock(mutex_);
            started_ = ok;
            if (!ok) {
                ended = true;
                break;
            }
            call_->Read(&readBuffer_, &tags_[kRead]);
            if (!waiting_.empty()) {
                auto next = std::move(waiting_.front());
                waiting_.pop_front();
                StartWrite(std::move(next));
            }
            break;
        }
        case kRead:
            if (!ok) {
                std::lock_guard lock(mutex_);
                ended = true;
                break;
            }
            OnMessage();
            readBuffer_.Clear();
            call_->Read(&readBuffer_, &tags_[kRead]);
            break;
        case kWrite: {
            std::lock_guard lock(mutex_);
            writing_ = false;
            if (ok && !waiting_.empty() && !ended) {
                auto next = std::move(waiting_.front());
                waiting_.pop_front();
                StartWrite(std::move(next));
            }
            break;
        }
    }
}

void HubLoadClient::OnMessage() {
    if (joined && !onFrame_) return;  // nobody looks: read and dropped unparsed
    std::vector<grpc::Slice> slices;
    if (!readBuffer_.Dump(&slices).ok()) return;
    Bytes frame;
    for (const auto& s : slices) frame.insert(frame.end(), s.begin(), s.end());
    if (!joined) {
        try {
            if (StreamingHub::ClassifyServerFrame(frame) ==
                    StreamingHub::ServerFrameKind::Response &&
                StreamingHub::ReadResponse(frame).methodId == MethodIds::JoinAsync)
                joined = true;
        } catch (const std::exception&) {
        }
    }
    if (onFrame_) onFrame_(index_, frame);
}

HubLoadQueues::HubLoadQueues(int threads) {
    for (int i = 0; i < threads; ++i) {
        queues_.push_back(std::make_unique<grpc::CompletionQueue>());
        threads_.emplace_back([q = queues_.back().get()] {
            void* tag;
            bool ok;
            while (q->Next(&tag, &ok)) HubLoadClient::OnEvent(tag, ok);
        });
    }
}

HubLoadQueues::~HubLoadQueues() { Shutdown(); }

void HubLoadQueues::Shutdown() {
    for (auto& q : queues_) q->Shutdown();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<std::shared_ptr<grpc::Channel>> HubLoadChannels(const std::string& target, int streams,
                                                            int streamsPerChannel) {
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < (streams + streamsPerChannel - 1) / streamsPerChannel; ++i) {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        channels.push_back(
            grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args));
    }
    return channels;
}

}  // namespace hollowfen::test
