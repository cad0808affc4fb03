// bench-raw-relay: the yardstick of the room server under load. A relay of raw bytes on gRPC's
// completion-queue API: every message a stream sends goes, unread, to every stream of its room
// (the sender included); the room is the client's "bench-room" header. Same transport shape as
// the room server: a few queue threads, one write in flight per stream, the relay run on the
// reading thread.
//
//   bench-raw-relay [--listen HOST:PORT] [--threads N]    prints "listening on HOST:PORT"
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/common/CommandLine.h"

namespace {

// Relays each message to every member of the sender's room over asynchronous gRPC streams. Relay
// keeps the rooms by name and posts Stream objects that wait for calls. Each completion queue has
// one worker thread, which passes its events to Stream::Handle, so the events of one stream are
// handled one after another. Deliver, however, can run on the thread of any sender, so a stream's
// write state has its own mutex. A stream keeps itself alive until its last pending operation has
// reported back.
class Relay;

struct RelayRoom {
    std::mutex mutex;
    std::vector<std::shared_ptr<class Stream>> members;
};

class Stream : public std::enable_shared_from_this<Stream> {
  public:
    // The values index tags_, so a new one also needs a larger array and a higher loop bound in
    // the constructor.
    enum Op { kAccept, kRead, kWrite, kFinish, kDone };
    Stream(Relay* relay, grpc::ServerCompletionQueue* queue) : relay_(relay), queue_(queue) {
        for (int i = 0; i < 5; ++i) tags_[i] = {this, static_cast<Op>(i)};
    }
    void Await(std::shared_ptr<Stream> self);
    static void OnEvent(void* tag, bool ok) {
        auto* t = static_cast<Tag*>(tag);
        t->stream->Handle(t->op, ok);
    }
    void Deliver(const grpc::ByteBuffer& message) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // gRPC allows one outstanding write per stream, so further messages queue here and the
        // kWrite event sends them in order.
        if (writing_) {
            pending_.push_back(message);
            return;
        }
        writing_ = true;
        current_ = message;
        // Counted before the write starts, since its completion may be handled on the queue's
        // thread before this call returns.
        ++ops_;
        stream_.Write(current_, &tags_[kWrite]);
    }

  private:
    struct Tag {
        Stream* stream;
        Op op;
    };
    void Handle(Op op, bool ok);
    void Leave();

    Relay* relay_;
    grpc::ServerCompletionQueue* queue_;
    grpc::GenericServerContext context_;
    grpc::GenericServerAsyncReaderWriter stream_{&context_};
    Tag tags_[5];
    // Owns this stream while gRPC holds pointers to its tags. It is dropped when the accept fails
    // or ops_ falls to zero.
    std::shared_ptr<Stream> self_;
    std::atomic<int> ops_{0};
    grpc::ByteBuffer readBuffer_;
    // Touched only from Handle, on the queue's thread, so it needs no lock.
    std::shared_ptr<RelayRoom> room_;
    // Guards the write state: pending_, current_, writing_, ended_ and finished_. Where a room's
    // mutex is held too, the room's is taken first.
    std::mutex mutex_;
    std::deque<grpc::ByteBuffer> pending_;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

class Relay {
  public:
    grpc::AsyncGenericService service;
    std::mutex roomsMutex;
    std::map<std::string, std::shared_ptr<RelayRoom>> rooms;
    std::shared_ptr<RelayRoom> RoomOf(const std::string& name) {
        std::lock_guard lock(roomsMutex);
        auto& room = rooms[name];
        if (!room) room = std::make_shared<RelayRoom>();
        return room;
    }
    void AwaitNext(grpc::ServerCompletionQueue* queue) {
        auto stream = std::make_shared<Stream>(this, queue);
        stream->Await(stream);
    }
};

void Stream::Await(std::shared_ptr<Stream> self) {
    self_ = std::move(self);
    context_.AsyncNotifyWhenDone(&tags_[kDone]);
    relay_->service.RequestCall(&context_, &stream_, queue_, queue_, &tags_[kAccept]);
}

// May run twice, after a failed read and again at kDone; the second call finds no room and
// returns. The relay's map still holds the room, so the reset doesn't destroy the mutex that is
// locked here.
void Stream::Leave() {
    if (!room_) return;
    std::lock_guard lock(room_->mutex);
    std::erase_if(room_->members,
                  [&](const std::shared_ptr<Stream>& s) { return s.get() == this; });
    room_.reset();
}

void Stream::Handle(Op op, bool ok) {
    switch (op) {
        case kAccept: {
            if (!ok) {
                self_.reset();
                return;
            }
            // Posts a replacement at once, so the number of streams waiting on this queue stays
            // the same.
            relay_->AwaitNext(queue_);
            // Must come before the stream joins the room: from then on another thread's Deliver
            // can raise ops_, and a later assignment would lose that count. The accept itself
            // isn't counted, so this case returns without the decrement at the end.
            ops_ = 2;  // the done notice and the first read
            std::string name;
            const auto& metadata = context_.client_metadata();
            const auto it = metadata.find("bench-room");
            // Streams without the header all share the room with the empty name.
            if (it != metadata.end()) name.assign(it->second.data(), it->second.size());
            room_ = relay_->RoomOf(name);
            {
                std::lock_guard lock(room_->mutex);
                room_->members.push_back(shared_from_this());
            }
            stream_.Read(&readBuffer_, &tags_[kRead]);
            return;
        }
        case kRead:
            if (ok) {
                std::shared_ptr<RelayRoom> room = room_;
                {
                    // Holding the room's lock over the whole loop gives all members the same
                    // message order, even with several senders.
                    std::lock_guard lock(room->mutex);
                    for (const auto& member : room->members) member->Deliver(readBuffer_);
                }
                readBuffer_.Clear();
                ++ops_;
                stream_.Read(&readBuffer_, &tags_[kRead]);
            } else {
                Leave();
                std::lock_guard lock(mutex_);
                ended_ = true;
                // With a write still in flight, Finish is left to the kWrite event, which first
                // sends what is queued.
                if (!writing_ && !finished_) {
                    finished_ = true;
                    ++ops_;
                    stream_.Finish(grpc::Status::OK, &tags_[kFinish]);
                }
            }
            break;
        case kWrite: {
            std::lock_guard lock(mutex_);
            if (ok && !pending_.empty()) {
                current_ = std::move(pending_.front());
                pending_.pop_front();
                ++ops_;
                stream_.Write(current_, &tags_[kWrite]);
            } else {
                writing_ = false;
                if (!ok) pending_.clear();
                if (ended_ && !finished_ && ok) {
                    finished_ = true;
                    ++ops_;
                    stream_.Finish(grpc::Status::OK, &tags_[kFinish]);
                }
            }
            break;
        }
        case kFinish:
            break;
        case kDone:
            Leave();
            {
                std::lock_guard lock(mutex_);
                ended_ = true;
                finished_ = true;
                pending_.clear();
            }
            break;
    }
    // Each counted operation gives back one here. A quiet stream goes from 2 to 3 when a failed
    // read starts Finish, back to 2 after that event, then to 1 and 0 with kFinish and kDone in
    // either order. The reset may destroy this object, so nothing may follow it.
    if (ops_.fetch_sub(1) == 1) self_.reset();
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:0";
    int threads = 4;
    // Takes flags in pairs; a last flag without a value is ignored, and so is an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--listen") listen = argv[i + 1];
        if (arg == "--threads") threads = std::max(1, std::stoi(argv[i + 1]));
    }
    // Comes before any thread is started, because new threads inherit the signal mask of their
    // creator.
    const sigset_t signals = ServerCommandLine::BlockStopSignals();

    Relay relay;
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(listen, grpc::InsecureServerCredentials(), &port);
    builder.RegisterAsyncGenericService(&relay.service);
    std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues;
    for (int i = 0; i < threads; ++i) queues.push_back(builder.AddCompletionQueue());
    auto server = builder.BuildAndStart();
    if (!server) return 1;
    std::vector<std::thread> workers;
    for (auto& queue : queues) {
        // Four streams wait on each queue, 16 with the default 4 threads, so several calls can
        // arrive together.
        for (int i = 0; i < 4; ++i) relay.AwaitNext(queue.get());
        workers.emplace_back([q = queue.get()] {
            void* tag;
            bool ok;
            while (q->Next(&tag, &ok)) Stream::OnEvent(tag, ok);
        });
    }
    // Prints the bound port in place of the requested one, which may be 0; endl flushes, so a
    // program reading the output sees the line at once.
    std::cout << "listening on " << listen.substr(0, listen.rfind(':')) << ":" << port << std::endl;
    ServerCommandLine::WaitForStopSignal(signals);
    // The order matters: the server stops first, with one second for open calls, then the queues
    // shut down. Next returns false once a queue is drained, which ends its worker and lets join
    // return.
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    for (auto& queue : queues) queue->Shutdown();
    for (auto& worker : workers) worker.join();
    return 0;
}
