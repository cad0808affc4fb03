// hollowfen-web-server: serves the app's web endpoints from a content folder.
//
//   hollowfen-web-server [--listen [HOST:]PORT] --content DIR [--tls-cert FILE --tls-key FILE]
//                        [--version X.Y.Z] [--voice-secret-file FILE] [--voice-token-seconds N]
//                        [--room-membership HOST:PORT]
//                        [--stall PATH=SECONDS]... [--fail PATH=STATUS]...
//
// Without a host (or without --listen) it listens on loopback only: the front is what faces the
// network. Port 0 picks a free port. The first line on stdout is "listening on HOST:PORT". SIGINT
// and SIGTERM stop it cleanly. --stall and --fail are test hooks: the first holds back the answer
// of a path, the second answers a path with the given status. Voice tokens are signed only for
// players that the room server's membership endpoint (--room-membership) has in a room.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "WebServer.h"

namespace {

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr
        << "hollowfen-web-server: " << problem << "\n"
        << "usage: hollowfen-web-server [--listen [HOST:]PORT] --content DIR"
           " [--tls-cert FILE --tls-key FILE] [--version X.Y.Z]"
           " [--voice-secret-file FILE] [--voice-token-seconds N]"
           " [--room-membership HOST:PORT] [--stall PATH=SECONDS]... [--fail PATH=STATUS]...\n";
    std::exit(2);
}

std::string ReadSecret(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Usage("cannot read " + path);
    std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.empty()) Usage(path + " holds no secret");
    return secret;
}

std::pair<std::string, std::string> SplitAt(const std::string& text, char sep,
                                            const std::string& what) {
    auto at = text.rfind(sep);
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) Usage("bad " + what);
    return {text.substr(0, at), text.substr(at + 1)};
}

int ParseInt(const std::string& text, const std::string& what, int low, int high) {
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used == text.size() && value >= low && value <= high) return value;
    } catch (const std::exception&) {
    }
    Usage("bad " + what + ": " + text);
}

}  // namespace

int main(int argc, char** argv) {
    hollowfen::web::WebServerOptions options;
    std::string listen;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--listen") {
            listen = value();
        } else if (arg == "--content") {
            options.content = value();
        } else if (arg == "--tls-cert") {
            options.tlsCert = value();
        } else if (arg == "--tls-key") {
            options.tlsKey = value();
        } else if (arg == "--version") {
            options.version = value();
            if (!std::regex_match(options.version, std::regex(R"(\d+\.\d+\.\d+)")))
                Usage("--version takes three dot-separated whole numbers");
        } else if (arg == "--voice-secret-file") {
            options.voiceSecret = ReadSecret(value());
        } else if (arg == "--voice-token-seconds") {
            options.voiceTokenLifetime =
                std::chrono::seconds(ParseInt(value(), "--voice-token-seconds", 1, 86400));
        } else if (arg == "--room-membership") {
            options.roomMembership = value();
        } else if (arg == "--stall") {
            auto [path, seconds] = SplitAt(value(), '=', "--stall");
            options.stalls[path] = ParseInt(seconds, "--stall seconds", 0, 3600);
        } else if (arg == "--fail") {
            auto [path, status] = SplitAt(value(), '=', "--fail");
            options.faults[path] = ParseInt(status, "--fail status", 400, 599);
        } else {
            Usage("unknown option " + arg);
        }
    }
    if (options.content.empty()) Usage("--content is required");
    if (listen.empty()) listen = "0";
    if (listen.find(':') == std::string::npos) listen.insert(0, "127.0.0.1:");
    auto [host, port] = SplitAt(listen, ':', "--listen");
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    options.host = host;
    options.port = ParseInt(port, "port", 0, 65535);

    // Signals are taken by one thread with sigwait, so every server thread starts with them
    // blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        hollowfen::web::WebServer server(options);
        int bound = server.Bind();
        std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::cout << "listening on " << shown << ":" << bound << std::endl;

        std::thread waiter([&] {
            int received = 0;
            sigwait(&stopSignals, &received);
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
