// hollowfen-room-server: the room server for tests and local play.
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "protocol/HubFrames.h"
#include "protocol/MethodId.h"
#include "servers/common/CommandLine.h"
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

}  // namespace

// Exit status 2 means the command line or a PEM file could not be used, 1 means the server or its
// membership endpoint failed, and 0 follows a stop signal or --help.
int main(int argc, char** argv) {
    RoomServer::RoomServerOptions options;
    std::string certFile, keyFile, membershipListen;
    try {
        ServerCommandLine::Arguments args(argc, argv);
        while (args.Next()) {
            if (args.Is("--listen")) {
                options.listen = args.Value();
            } else if (args.Is("--tls-cert")) {
                certFile = args.Value();
            } else if (args.Is("--tls-key")) {
                keyFile = args.Value();
            } else if (args.Is("--membership-listen")) {
                membershipListen = args.Value();
            } else if (args.Is("--heartbeat-ms")) {
                // The bounds passed are 0, which turns heartbeats off, and 3600000 ms, which is
                // one hour.
                options.heartbeatMs = static_cast<int>(
                    ServerCommandLine::ParseNumber(args.Value(), "--heartbeat-ms", 0, 3600000));
            } else if (args.Is("--version-header")) {
                options.versionHeader = args.Value();
            } else if (args.Is("--no-version-header")) {
                options.misbehaviour.noVersionHeader = true;
            } else if (args.Is("--version-value")) {
                options.misbehaviour.versionValue = args.Value();
            } else if (args.Is("--error-on")) {
                // The reply is stored by method id, so repeating --error-on for one method leaves
                // a single entry. --junk-frame-on appends instead: given twice for one method, it
                // leaves two frames in that method's list. --end-stream-on holds one method, and
                // the last one given wins.
                RoomServer::ErrorReply reply;
                reply.detail = "injected failure";
                options.misbehaviour.errorOn[StreamingHub::MethodId(args.Value())] = reply;
            } else if (args.Is("--junk-frame-on")) {
                // A six-element frame, which no client can classify.
                options.misbehaviour.framesBefore[StreamingHub::MethodId(args.Value())].push_back(
                    {0x96, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
            } else if (args.Is("--end-stream-on")) {
                options.misbehaviour.endStreamOn = StreamingHub::MethodId(args.Value());
            } else if (args.Is("--include-self-in-existing")) {
                options.misbehaviour.includeSelfInExisting = true;
            } else if (args.Is("--help") || args.Is("-h")) {
                Usage();
                return 0;
            } else {
                throw std::runtime_error("unknown option " + args.Current());
            }
        }
        // The two tests differ exactly when one file is named and the other is not. Without this
        // check, a lone --tls-cert would leave the key text empty, and TLS needs both.
        if (certFile.empty() != keyFile.empty())
            throw std::runtime_error("--tls-cert and --tls-key go together");
        if (!certFile.empty()) {
            options.tlsCertificatePem = ServerCommandLine::ReadFile(certFile);
            options.tlsPrivateKeyPem = ServerCommandLine::ReadFile(keyFile);
        }
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-room-server: " << e.what() << "\n";
        Usage();
        return 2;
    }

    // The signals are taken by sigwait below, on this thread only.
    const sigset_t signals = ServerCommandLine::BlockStopSignals();

    // Stop signals are already blocked here, and threads inherit the signal mask of the thread
    // that creates them. Starting the server before the block would leave its threads open to
    // taking the signal themselves.
    try {
        RoomServer::RoomServer server(options);
        server.Start();
        // Printed after Start because a listen port of 0 is only replaced by a real one once the
        // socket is bound. endl flushes, so a program reading this through a pipe gets the address
        // at once.
        std::cout << "listening on " << server.Address() << std::endl;
        // Second line: where the web server asks whether a player is in a room.
        std::unique_ptr<RoomServer::MembershipEndpoint> membership;
        // The callback holds a reference to the server, so the endpoint must go first. Being
        // declared after the server, it is also destroyed before it when an exception leaves this
        // block.
        if (!membershipListen.empty()) {
            const auto [host, port] =
                ServerCommandLine::ParseHostPort(membershipListen, "--membership-listen");
            membership = std::make_unique<RoomServer::MembershipEndpoint>(
                host, port,
                [&server](const std::string& player, const std::optional<std::string>& room) {
                    return server.HasPlayer(player, room);
                });
            std::cout << "membership on " << membership->Address() << std::endl;
        }
        ServerCommandLine::WaitForStopSignal(signals);
        std::cerr << "hollowfen-room-server: stopping\n";
        // The endpoint is taken down before Stop, so that membership questions are not answered
        // from a server that is ending its streams.
        membership.reset();
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-room-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
