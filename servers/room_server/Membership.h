#pragma once
// The room server's answer to the web server's one question, on a loopback HTTP port of its own:
//   GET /membership?player=ID[&room=ID]  ->  200 "in room" or 404 "not in room"
// The web server asks it before it signs a voice token, so tokens go only to players in a room.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace RoomServer {

class MembershipEndpoint {
  public:
    using Query =
        std::function<bool(const std::string& playerId, const std::optional<std::string>& roomId)>;
    // `host` must be a loopback address; port 0 picks a free one.
    MembershipEndpoint(std::string host, int port, Query query);
    ~MembershipEndpoint();
    MembershipEndpoint(const MembershipEndpoint&) = delete;
    MembershipEndpoint& operator=(const MembershipEndpoint&) = delete;

    std::string Address() const;  // HOST:PORT

  private:
    std::string host_;
    int port_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> served_{false};  // the listen loop has returned
    std::thread thread_;
};

}  // namespace RoomServer
