#include "servers/room_server/Membership.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace RoomServer {

MembershipEndpoint::MembershipEndpoint(std::string host, int port, Query query)
    : host_(std::move(host)), server_(std::make_unique<httplib::Server>()) {
    // Membership is nobody's business outside this machine.
    if (host_ != "127.0.0.1" && host_ != "::1" && host_ != "localhost")
        throw std::runtime_error("the membership endpoint listens on loopback only");
    server_->Get("/membership", [query](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("player")) {
            res.status = 400;
            res.set_content("player is required\n", "text/plain");
            return;
        }
        std::optional<std::string> room;
        if (req.has_param("room")) room = req.get_param_value("room");
        const bool in = query(req.get_param_value("player"), room);
        res.status = in ? 200 : 404;
        res.set_content(in ? "in room\n" : "not in room\n", "text/plain");
    });
    port_ = port == 0 ? server_->bind_to_any_port(host_) : port;
    if (port_ <= 0 || (port != 0 && !server_->bind_to_port(host_, port)))
        throw std::runtime_error("cannot listen on " + host_ + " for the membership endpoint");
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        served_ = true;
    });
    // A stop reaches only a listen loop that has begun; one sent before would be lost and the
    // join in the destructor would wait for good. A loaded machine can start the thread late.
    while (!server_->is_running() && !served_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MembershipEndpoint::~MembershipEndpoint() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string MembershipEndpoint::Address() const { return host_ + ":" + std::to_string(port_); }

}  // namespace RoomServer
