/*
 * Relays voice between clients over one bidirectional gRPC stream each. A stream's reads are
 * decoded and handled one at a time, and they change the sign-in and channel tables shared by all
 * streams under the server's mutex. Messages for other clients are gathered under that mutex and
 * queued after it is released, on each receiver's own write queue with its own lock. A client
 * signs in with a token, joins channels with further tokens, picks one channel to transmit into,
 * and its audio then goes to the other members. Signing out, or the end of the stream, undoes all
 * of this.
 */
#include "servers/voice_server/VoiceServer.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/server_callback.h>

#include <deque>
#include <optional>
#include <stdexcept>

#include "servers/voice_server/VoiceToken.h"
#include "voice/wire/VoiceAddress.h"
#include "voice/wire/VoiceWire.h"

namespace VoiceServer {

namespace {

constexpr const char* kConnectMethod = "/VoiceService/Connect";

// The slice copies the bytes, so the buffer stays valid after the caller's vector is gone. Forward
// and Join rely on this when they queue one encoded message for several receivers.
grpc::ByteBuffer ToBuffer(const VoiceWire::Bytes& bytes) {
    grpc::Slice slice(bytes.data(), bytes.size());
    return grpc::ByteBuffer(&slice, 1);
}

// Empty when the buffer cannot be read or is larger than any voice message.
VoiceWire::Bytes FromBuffer(const grpc::ByteBuffer& buffer) {
    VoiceWire::Bytes bytes;
    // The length is tested before the slices are dumped, so an oversized message is never copied
    // into the vector.
    if (buffer.Length() > 8 * VoiceWire::kMaxTextBytes) return bytes;
    std::vector<grpc::Slice> slices;
    if (!buffer.Dump(&slices).ok()) return bytes;
    for (const auto& slice : slices) bytes.insert(bytes.end(), slice.begin(), slice.end());
    return bytes;
}

}  // namespace

// One client's stream. The fields under "server state" belong to the server's lock.
class Session final : public grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>,
                      public std::enable_shared_from_this<Session> {
  public:
    explicit Session(VoiceServer* server) : server_(server) {}

    // gRPC keeps only a raw pointer to the reactor, so the session holds a reference to itself
    // until OnDone. It must be set before the first operation starts, and the session must already
    // be owned by a shared_ptr, since the callbacks use shared_from_this.
    void Begin(std::shared_ptr<Session> self) {
        self_ = std::move(self);
        StartSendInitialMetadata();
        StartRead(&readBuffer_);
    }

    // Queues a message; never blocks. Voice frames past their bound are dropped; a receiver
    // whose whole queue passes its bound is cut off.
    void Enqueue(const VoiceWire::Bytes& bytes, bool voice) {
        bool start = false;
        bool overflow = false;
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            // The count covers waiting frames, not the one being written. With a bound of 2 and a
            // stalled client, the first frame goes into current_, the next two wait and the fourth
            // is dropped. Late audio is worth little, so the stream itself goes on.
            if (voice && queuedVoice_ >= server_->options_.maxQueuedFrames) {
                server_->dropped_++;
                return;
            }
            if (queue_.size() >= server_->options_.maxQueuedMessages) {
                overflow = true;
            } else if (writing_) {
                // At most one write may be in flight on a stream, so while writing_ is set
                // messages wait here and OnWriteDone takes them in order.
                queue_.push_back({ToBuffer(bytes), voice});
                if (voice) queuedVoice_++;
            } else {
                // Setting writing_ under the lock claims current_ for this thread. Other callers
                // then queue behind it, and End leaves the finish to OnWriteDone, so the buffer
                // stays untouched until the write is done.
                writing_ = true;
                current_ = ToBuffer(bytes);
                start = true;
            }
        }
        // End takes writeMutex_ itself, so it can only be called once the block above has released
        // it.
        if (overflow) {
            End(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, "the client reads too slowly"));
            return;
        }
        if (start) StartWrite(&current_);
    }

    // Ends the stream once; the first status wins and later calls do nothing. Waiting messages are
    // discarded, but a write in flight is allowed to complete, and OnWriteDone then calls Finish
    // with the stored status. Only when nothing is being written does Finish happen here.
    void End(const grpc::Status& status) {
        bool finishNow = false;
        {
            std::lock_guard lock(writeMutex_);
            if (finishRequested_) return;
            finishRequested_ = true;
            finishStatus_ = status;
            queue_.clear();
            queuedVoice_ = 0;
            if (!writing_) finishNow = true;
        }
        if (finishNow) Finish(status);
    }

    // --- server state -----------------------------------------------------------------------
    std::optional<std::string> user_;
    // Mirrors the member sets in the server's channel table: Join and LeaveAll change both under
    // one lock. transmit_ is either empty, meaning no channel, or one of these names, and
    // positions_ only has entries for these names.
    std::set<std::string> channels_;
    std::string transmit_;
    std::map<std::string, std::array<float, 3>> positions_;

  private:
    void OnReadDone(bool ok) override {
        // A failed read means that no more messages will come, because the client has finished
        // sending or the stream is broken. Signing out here tells the other members right away
        // instead of waiting for OnDone.
        if (!ok) {
            auto self = shared_from_this();
            server_->SignOut(self);
            End(grpc::Status::OK);
            return;
        }
        VoiceWire::Bytes bytes = FromBuffer(readBuffer_);
        readBuffer_.Clear();
        Handle(bytes);
        // The next read starts only after the message has been handled. One client's messages
        // therefore take effect in the order sent, and readBuffer_ is never filled while it is
        // being decoded.
        StartRead(&readBuffer_);
    }

    void Handle(const VoiceWire::Bytes& bytes) {
        VoiceWire::Message m;
        try {
            m = VoiceWire::Decode(bytes);
        } catch (const VoiceWire::FormatError&) {
            // A malformed message changes nothing; the stream goes on.
            server_->rejected_++;
            return;
        }
        auto self = shared_from_this();
        // Sign-in, sign-out, join and leave are answered with the client's request id, and a
        // refusal is just a reply with an error text, which leaves the stream open. Transmit,
        // position and audio get no answer.
        switch (m.type) {
            case VoiceWire::Type::SignIn:
                Reply(m.requestId, server_->SignIn(self, m.user, m.token));
                break;
            case VoiceWire::Type::SignOut:
                server_->SignOut(self);
                Reply(m.requestId, "");
                break;
            case VoiceWire::Type::Join:
                Reply(m.requestId, server_->Join(self, m.channel, m.token));
                break;
            case VoiceWire::Type::LeaveAll:
                server_->LeaveAll(self);
                Reply(m.requestId, "");
                break;
            case VoiceWire::Type::Transmit:
                server_->SetTransmit(self, m.channel);
                break;
            case VoiceWire::Type::Position:
                server_->SetPosition(self, m.channel, m.position);
                break;
            case VoiceWire::Type::Audio:
                server_->Forward(self, m.sequence, std::move(m.opus));
                break;
            default:
                server_->rejected_++;  // a server's message from a client
                break;
        }
    }

    // An empty error text means success, matching what SignIn and Join return. Replies are queued
    // as non-voice, so the voice bound never drops them, though they count towards the bound on
    // the whole queue.
    void Reply(std::uint32_t requestId, const std::string& error) {
        VoiceWire::Message reply;
        reply.type = VoiceWire::Type::Reply;
        reply.requestId = requestId;
        reply.ok = error.empty();
        reply.error = error;
        Enqueue(VoiceWire::Encode(reply), false);
    }

    void OnWriteDone(bool ok) override {
        bool writeNext = false;
        bool finishNow = false;
        grpc::Status status;
        {
            std::lock_guard lock(writeMutex_);
            // Keeps writing_ set while it moves on to the next message, so no other thread can
            // start a second write in between.
            if (ok && !queue_.empty() && !finishRequested_) {
                current_ = std::move(queue_.front().first);
                // The flag has to be read before the pop. queuedVoice_ must equal the number of
                // voice entries in the queue, or the bound in Enqueue would drift.
                if (queue_.front().second) queuedVoice_--;
                queue_.pop_front();
                writeNext = true;
            } else {
                writing_ = false;
                queue_.clear();
                queuedVoice_ = 0;
                // End ran during this write and left the finish to this callback.
                if (finishRequested_) {
                    finishNow = true;
                    status = finishStatus_;
                } else if (!ok) {
                    // The write failed and nobody has asked for an end yet. Marking it requested
                    // makes later Enqueue and End calls return early, so Finish is not called
                    // twice.
                    finishRequested_ = finishNow = true;
                    status = finishStatus_ = grpc::Status::CANCELLED;
                }
            }
        }
        if (writeNext) StartWrite(&current_);
        if (finishNow) Finish(status);
    }

    // gRPC's last call on the reactor. The self reference moves into a local, so the session lives
    // through SignOut and may be destroyed when this function returns. After a failed read the
    // sign-out has already happened and this one changes nothing.
    void OnDone() override {
        auto self = std::move(self_);
        server_->SignOut(self);
    }

    VoiceServer* server_;
    std::shared_ptr<Session> self_;  // from the start until OnDone
    grpc::ByteBuffer readBuffer_;

    std::mutex writeMutex_;
    std::deque<std::pair<grpc::ByteBuffer, bool>> queue_;  // message, is a voice frame
    std::size_t queuedVoice_ = 0;
    grpc::ByteBuffer current_;
    bool writing_ = false;
    bool finishRequested_ = false;
    grpc::Status finishStatus_;
};

class VoiceServer::Service final : public grpc::CallbackGenericService {
  public:
    explicit Service(VoiceServer* server) : server_(server) {}

    // The generic service receives calls for every method name, so the path is checked here. An
    // unknown method gets a small reactor that finishes in its constructor and deletes itself in
    // OnDone.
    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext* context) override {
        if (context->method() != kConnectMethod) {
            class Unknown final : public grpc::ServerGenericBidiReactor {
              public:
                Unknown() {
                    Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method"));
                }
                void OnDone() override { delete this; }
            };
            return new Unknown();
        }
        auto session = std::make_shared<Session>(server_);
        session->Begin(session);
        return session.get();
    }

  private:
    VoiceServer* server_;
};

VoiceServer::VoiceServer(VoiceServerOptions options) : options_(std::move(options)) {
    if (options_.secret.empty()) throw std::invalid_argument("the voice server needs a secret");
}

VoiceServer::~VoiceServer() { Stop(); }

void VoiceServer::Start() {
    if (started_) return;
    // The last colon separates the port, so an IPv6 address such as "[::1]:7000" keeps its host
    // part "[::1]".
    const std::size_t colon = options_.listen.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen needs HOST:PORT");
    host_ = options_.listen.substr(0, colon);
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (!options_.tlsCertificatePem.empty() && !options_.tlsPrivateKeyPem.empty()) {
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({options_.tlsPrivateKeyPem, options_.tlsCertificatePem});
        credentials = grpc::SslServerCredentials(ssl);
    } else {
        credentials = grpc::InsecureServerCredentials();
    }
    service_ = std::make_unique<Service>(this);
    grpc::ServerBuilder builder;
    builder.AddListeningPort(options_.listen, credentials, &port_);
    builder.RegisterCallbackGenericService(service_.get());
    // The voice client pings like the hub client (every 10 s by default, also with no call of
    // its own running); gRPC's default counts pings more often than every 5 minutes as abuse and
    // ends a quiet client's connection ("too_many_pings") after two of them.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 500);
    server_ = builder.BuildAndStart();
    // gRPC leaves the port at 0 when it cannot bind. With a listen port of 0, port_ instead
    // receives the one the system chose, which Address then reports.
    if (!server_ || port_ == 0) {
        server_.reset();
        throw std::runtime_error("cannot listen on " + options_.listen);
    }
    started_ = true;
}

void VoiceServer::Stop() {
    if (!started_) return;
    // Strong references are copied under the lock and the streams ended after it, because an
    // ending stream reaches SignOut, which takes the same mutex. A session that is signed in and
    // also in channels appears several times; End ignores the repeats.
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(mutex_);
        for (auto& [user, session] : signedIn_) sessions.push_back(session);
        for (auto& [name, channel] : channels_)
            sessions.insert(sessions.end(), channel.members.begin(), channel.members.end());
    }
    for (auto& s : sessions) s->End(grpc::Status(grpc::StatusCode::UNAVAILABLE, "stopping"));
    sessions.clear();
    // Streams that never signed in are not in either table, so End did not reach them. Calls still
    // open when this one-second deadline passes are cancelled by gRPC, and Wait returns once the
    // server has shut down.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
    server_.reset();
    started_ = false;
}

std::string VoiceServer::Address() const { return host_ + ":" + std::to_string(port_); }

std::size_t VoiceServer::ChannelCount() const {
    std::lock_guard lock(mutex_);
    return channels_.size();
}

// A clock given in the options replaces the system time, so token expiry can be driven without
// waiting.
std::int64_t VoiceServer::Now() const {
    return options_.clock ? options_.clock() : VoiceToken::NowSeconds();
}

// Returns an empty string when the token is good for exactly this action, user and channel,
// otherwise the reason for refusal. Success uses the token up, so callers make their other checks
// first, and they must hold mutex_ because the nonce tables are shared.
std::string VoiceServer::CheckToken(const std::string& token, const std::string& action,
                                    const std::string& user, const std::string& channel) {
    const auto claims = VoiceToken::Verify(options_.secret, token);
    if (!claims) return "invalid token";
    if (claims->action != action) return "token for another action";
    if (claims->user != user) return "token for another user";
    if (claims->channel != channel) return "token for another channel";
    const std::int64_t now = Now();
    // Expiry is tested before the nonce, which is what allows old nonces to be forgotten. A token
    // expiring at 1000 is accepted at 999 and its nonce stored; at 1000 the token is refused here,
    // so removing the nonce from then on cannot let it in again.
    if (claims->expiresAt <= now) return "token expired";
    // Under the server's lock: a nonce is remembered until its token would have expired.
    while (!nonceExpiry_.empty() && nonceExpiry_.begin()->first <= now) {
        usedNonces_.erase(nonceExpiry_.begin()->second);
        nonceExpiry_.erase(nonceExpiry_.begin());
    }
    // Insertion doubles as the test: it fails when the nonce is already present. A token refused
    // by an earlier check never gets here and stays unused.
    if (!usedNonces_.insert(claims->nonce).second) return "token already used";
    nonceExpiry_.emplace(claims->expiresAt, claims->nonce);
    return "";
}

std::string VoiceServer::SignIn(const std::shared_ptr<Session>& s, const std::string& user,
                                const std::string& token) {
    const auto address = VoiceWire::ParseAddress(user);
    if (!address || address->kind != VoiceWire::AddressKind::User || address->name.empty())
        return "not a user address";
    std::lock_guard lock(mutex_);
    // Both tests come before CheckToken, so a refusal for either reason does not consume the
    // token. One session has at most one user, and one user at most one session.
    if (s->user_) return "already signed in";
    if (signedIn_.count(user)) return "this user is signed in elsewhere";
    if (std::string error = CheckToken(token, "login", user, ""); !error.empty()) return error;
    s->user_ = user;
    signedIn_[user] = s;
    return "";
}

std::string VoiceServer::Join(const std::shared_ptr<Session>& s, const std::string& channel,
                              const std::string& token) {
    const auto address = VoiceWire::ParseAddress(channel);
    if (!address || address->kind != VoiceWire::AddressKind::Channel || address->name.empty())
        return "not a channel address";
    std::vector<std::pair<std::shared_ptr<Session>, VoiceWire::Bytes>> sends;
    {
        std::lock_guard lock(mutex_);
        if (!s->user_) return "not signed in";
        // Checked before the token, so joining the same channel twice leaves the second token
        // unused.
        if (s->channels_.count(channel)) return "already in this channel";
        if (std::string error = CheckToken(token, "join", *s->user_, channel); !error.empty())
            return error;
        // Creates the channel on its first join. This comes after the last check, so a refused
        // join never leaves an empty channel behind.
        Channel& c = channels_[channel];
        VoiceWire::Message added;
        added.type = VoiceWire::Type::ParticipantAdded;
        added.channel = channel;
        // The newcomer learns of everyone already there, then everyone (itself too) of it.
        for (const auto& member : c.members) {
            added.user = *member->user_;
            sends.push_back({s, VoiceWire::Encode(added)});
        }
        c.members.insert(s);
        s->channels_.insert(channel);
        added.user = *s->user_;
        const VoiceWire::Bytes bytes = VoiceWire::Encode(added);
        for (const auto& member : c.members) sends.push_back({member, bytes});
    }
    // The reply goes after these; the client sees its own participant before the join completes.
    for (auto& [member, bytes] : sends) member->Enqueue(bytes, false);
    return "";
}

// Takes the client out of every channel and clears its transmit choice and positions. With no
// channels joined it sends nothing, so SignOut can call it at any time.
void VoiceServer::LeaveAll(const std::shared_ptr<Session>& s) {
    std::vector<std::pair<std::shared_ptr<Session>, VoiceWire::Bytes>> sends;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& name : s->channels_) {
            auto it = channels_.find(name);
            if (it == channels_.end()) continue;
            VoiceWire::Message removed;
            removed.type = VoiceWire::Type::ParticipantRemoved;
            removed.channel = name;
            removed.user = s->user_.value_or("");
            const VoiceWire::Bytes bytes = VoiceWire::Encode(removed);
            // Collected before the erase below, so the leaving client is told of its own removal
            // too.
            for (const auto& member : it->second.members) sends.push_back({member, bytes});
            it->second.members.erase(s);
            // An empty channel is dropped at once, so ChannelCount only counts channels with
            // members. The loop runs over the session's own set, which this erase does not touch.
            if (it->second.members.empty()) channels_.erase(it);
        }
        s->channels_.clear();
        s->positions_.clear();
        s->transmit_.clear();
    }
    for (auto& [member, bytes] : sends) member->Enqueue(bytes, false);
}

// Can be called repeatedly for one session. LeaveAll runs first because it locks mutex_ itself and
// because its messages need the user name that is reset below.
void VoiceServer::SignOut(const std::shared_ptr<Session>& s) {
    if (!s) return;
    LeaveAll(s);
    std::lock_guard lock(mutex_);
    if (!s->user_) return;
    auto it = signedIn_.find(*s->user_);
    // The entry is removed only if it belongs to this session, so another session's sign-in under
    // that name would be left alone.
    if (it != signedIn_.end() && it->second == s) signedIn_.erase(it);
    s->user_.reset();
}

void VoiceServer::SetTransmit(const std::shared_ptr<Session>& s, const std::string& channel) {
    std::lock_guard lock(mutex_);
    // Only into a channel the client is in; anything else transmits into none.
    s->transmit_ = s->channels_.count(channel) ? channel : "";
}

void VoiceServer::SetPosition(const std::shared_ptr<Session>& s, const std::string& channel,
                              const std::array<float, 3>& position) {
    std::lock_guard lock(mutex_);
    // A position for a channel the client is not in is ignored. The stored one is attached to
    // every later frame sent into that channel until a new one arrives or the client leaves.
    if (s->channels_.count(channel)) s->positions_[channel] = position;
}

void VoiceServer::Forward(const std::shared_ptr<Session>& s, std::uint32_t sequence,
                          std::vector<std::uint8_t> opus) {
    std::vector<std::shared_ptr<Session>> receivers;
    VoiceWire::Message frame;
    {
        std::lock_guard lock(mutex_);
        // Audio from a client that has not signed in or has chosen no channel is discarded without
        // an answer.
        if (!s->user_ || s->transmit_.empty()) return;
        auto it = channels_.find(s->transmit_);
        if (it == channels_.end()) return;
        frame.type = VoiceWire::Type::Audio;
        frame.channel = s->transmit_;
        // The speaker and channel come from the server's own state, not from the client's message,
        // so a client cannot send audio under another user's name.
        frame.user = *s->user_;
        frame.sequence = sequence;
        frame.opus = std::move(opus);
        if (auto p = s->positions_.find(s->transmit_); p != s->positions_.end()) {
            frame.hasPosition = true;
            frame.position = p->second;
        }
        for (const auto& member : it->second.members)
            if (member != s) receivers.push_back(member);
    }
    // Encoded once, outside the lock, for all receivers; the sender does not hear itself.
    const VoiceWire::Bytes bytes = VoiceWire::Encode(frame);
    for (const auto& r : receivers) {
        r->Enqueue(bytes, true);
        // Counts once per receiver, so a frame sent into a channel of four adds 3, including
        // copies that a full voice queue then drops.
        forwarded_++;
    }
}

}  // namespace VoiceServer
