// hollowfen-web-server: serves the app's web endpoints from a content folder.
//
//   hollowfen-web-server [--listen [HOST:]PORT] --content DIR [--tls-cert FILE --tls-key FILE]
//                        [--version X.Y.Z] [--voice-secret-file FILE] [--voice-token-seconds N]
//                        [--room-membership HOST:PORT]
//                        [--keep-alive-requests N] [--keep-alive-seconds N]
//                        [--stall PATH=SECONDS]... [--fail PATH=STATUS]...
//
// Without a host (or without --listen) it listens on loopback only: the front is what faces the
// network. Port 0 picks a free port. The first line on stdout is "listening on HOST:PORT". SIGINT
// and SIGTERM stop it cleanly. --stall and --fail are test hooks: the first holds back the answer
// of a path, the second answers a path with the given status. Voice tokens are signed only for
// players that the room server's membership endpoint (--room-membership) has in a room.
// --keep-alive-requests (default 100) and --keep-alive-seconds (idle time, default 2) bound a
// kept-alive TLS connection; without TLS (behind the front) every request has its own.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "WebServer.h"
#include "servers/common/CommandLine.h"

namespace {

using ServerCommandLine::ParseNumber;

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "hollowfen-web-server: " << problem << "\n"
              << "usage: hollowfen-web-server [--listen [HOST:]PORT] --content DIR"
                 " [--tls-cert FILE --tls-key FILE] [--version X.Y.Z]"
                 " [--voice-secret-file FILE] [--voice-token-seconds N]"
                 " [--room-membership HOST:PORT] [--keep-alive-requests N] [--keep-alive-seconds N]"
                 " [--stall PATH=SECONDS]... [--fail PATH=STATUS]...\n";
    std::exit(2);
}

std::pair<std::string, std::string> SplitAt(const std::string& text, char sep,
                                            const std::string& what) {
    auto at = text.rfind(sep);
    if (at == std::string::npos || at == 0 || at + 1 == text.size())
        throw std::runtime_error("bad " + what);
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

int main(int argc, char** argv) {
    hollowfen::web::WebServerOptions options;
    std::string listen;
    try {
        ServerCommandLine::Arguments args(argc, argv);
        while (args.Next()) {
            if (args.Is("--listen")) {
                listen = args.Value();
            } else if (args.Is("--content")) {
                options.content = args.Value();
            } else if (args.Is("--tls-cert")) {
                options.tlsCert = args.Value();
            } else if (args.Is("--tls-key")) {
                options.tlsKey = args.Value();
            } else if (args.Is("--version")) {
                options.version = args.Value();
                if (!std::regex_match(options.version, std::regex(R"(\d+\.\d+\.\d+)")))
                    throw std::runtime_error("--version takes three dot-separated whole numbers");
            } else if (args.Is("--voice-secret-file")) {
                options.voiceSecret = ServerCommandLine::ReadSecretFile(args.Value());
            } else if (args.Is("--voice-token-seconds")) {
                options.voiceTokenLifetime = std::chrono::seconds(
                    ParseNumber(args.Value(), "--voice-token-seconds", 1, 86400));
            } else if (args.Is("--room-membership")) {
                options.roomMembership = args.Value();
            } else if (args.Is("--keep-alive-requests")) {
                options.keepAliveRequests = static_cast<std::size_t>(
                    ParseNumber(args.Value(), "--keep-alive-requests", 1, 100000));
            } else if (args.Is("--keep-alive-seconds")) {
                options.keepAliveTimeout =
                    std::chrono::seconds(ParseNumber(args.Value(), "--keep-alive-seconds", 1, 300));
            } else if (args.Is("--stall")) {
                auto [path, seconds] = SplitAt(args.Value(), '=', "--stall");
                options.stalls[path] = ParseNumber(seconds, "--stall seconds", 0, 3600);
            } else if (args.Is("--fail")) {
                auto [path, status] = SplitAt(args.Value(), '=', "--fail");
                options.faults[path] = ParseNumber(status, "--fail status", 400, 599);
            } else {
                throw std::runtime_error("unknown option " + args.Current());
            }
        }
        if (options.content.empty()) throw std::runtime_error("--content is required");
        if (listen.empty()) listen = "0";
        if (listen.find(':') == std::string::npos) listen.insert(0, "127.0.0.1:");
        std::tie(options.host, options.port) = ServerCommandLine::ParseHostPort(listen, "--listen");
    } catch (const std::exception& e) {
        Usage(e.what());
    }

    // Signals are taken by one thread with sigwait, so every server thread starts with them
    // blocked.
    const sigset_t stopSignals = ServerCommandLine::BlockStopSignals();
    signal(SIGPIPE, SIG_IGN);

    try {
        hollowfen::web::WebServer server(options);
        int bound = server.Bind();
        const std::string& host = options.host;
        std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::cout << "listening on " << shown << ":" << bound << std::endl;

        std::thread waiter([&] {
            ServerCommandLine::WaitForStopSignal(stopSignals);
            server.Stop();
        });
        bool served = server.Serve();
        // Serving may end on its own (a failed socket); wake the waiter to end it.
        kill(getpid(), SIGTERM);
        waiter.join();
        return served ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-web-server: " << e.what() << "\n";
        return 1;
    }
}
