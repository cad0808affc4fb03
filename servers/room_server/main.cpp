// hollowfen-room-server: the room server for tests and local play.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "protocol/HubFrames.h"
#include "protocol/MethodId.h"
#include "servers/room_server/Membership.h"
#include "servers/room_server/RoomServer.h"

namespace {

void Usage() {
    std::cerr
        << "usage: hollowfen-room-server [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
           "       [--heartbeat-ms N] [--version-header NAME] [--membership-listen HOST:PORT]\n"
           "  test misbehaviour: [--no-version-header] [--version-value V]\n"
           "       [--error-on METHOD] [--junk-frame-on METHOD] [--end-stream-on METHOD]\n"
           "       [--include-self-in-existing]\n";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    RoomServer::RoomServerOptions options;
    std::string certFile, keyFile, membershipListen;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--listen") {
                options.listen = value();
            } else if (arg == "--tls-cert") {
                certFile = value();
            } else if (arg == "--tls-key") {
                keyFile = value();
            } else if (arg == "--membership-listen") {
                membershipListen = value();
            } else if (arg == "--heartbeat-ms") {
                const std::string text = value();
                std::size_t used = 0;
                const long ms = std::stol(text, &used);
                if (used != text.size() || ms < 0 || ms > 3600000)
                    throw std::runtime_error("bad --heartbeat-ms " + text);
                options.heartbeatMs = static_cast<int>(ms);
            } else if (arg == "--version-header") {
                options.versionHeader = value();
            } else if (arg == "--no-version-header") {
                options.misbehaviour.noVersionHeader = true;
            } else if (arg == "--version-value") {
                options.misbehaviour.versionValue = value();
            } else if (arg == "--error-on") {
                RoomServer::ErrorReply reply;
                reply.detail = "injected failure";
                options.misbehaviour.errorOn[StreamingHub::MethodId(value())] = reply;
            } else if (arg == "--junk-frame-on") {
                // A six-element frame, which no client can classify.
                options.misbehaviour.framesBefore[StreamingHub::MethodId(value())].push_back(
                    {0x96, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
            } else if (arg == "--end-stream-on") {
                options.misbehaviour.endStreamOn = StreamingHub::MethodId(value());
            } else if (arg == "--include-self-in-existing") {
                options.misbehaviour.includeSelfInExisting = true;
            } else if (arg == "--help" || arg == "-h") {
                Usage();
                return 0;
            } else {
                throw std::runtime_error("unknown option " + arg);
            }
        }
        if (certFile.empty() != keyFile.empty())
            throw std::runtime_error("--tls-cert and --tls-key go together");
        if (!certFile.empty()) {
            options.tlsCertificatePem = ReadFile(certFile);
            options.tlsPrivateKeyPem = ReadFile(keyFile);
        }
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-room-server: " << e.what() << "\n";
        Usage();
        return 2;
    }

    // The signals are taken by sigwait below, on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        RoomServer::RoomServer server(options);
        server.Start();
        std::cout << "listening on " << server.Address() << std::endl;
        // Second line: where the web server asks whether a player is in a room.
        std::unique_ptr<RoomServer::MembershipEndpoint> membership;
        if (!membershipListen.empty()) {
            const std::size_t colon = membershipListen.rfind(':');
            if (colon == std::string::npos)
                throw std::runtime_error("--membership-listen needs HOST:PORT");
            membership = std::make_unique<RoomServer::MembershipEndpoint>(
                membershipListen.substr(0, colon), std::stoi(membershipListen.substr(colon + 1)),
                [&server](const std::string& player, const std::optional<std::string>& room) {
                    return server.HasPlayer(player, room);
                });
            std::cout << "membership on " << membership->Address() << std::endl;
        }
        int signal = 0;
        sigwait(&signals, &signal);
        std::cerr << "hollowfen-room-server: stopping\n";
        membership.reset();
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-room-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
