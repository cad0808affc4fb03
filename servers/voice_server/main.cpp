// hollowfen-voice-server: the voice server for tests and local play.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "servers/voice_server/VoiceServer.h"

namespace {

void Usage() {
    std::cerr << "usage: hollowfen-voice-server --voice-secret-file FILE [--listen HOST:PORT]\n"
                 "       [--tls-cert FILE --tls-key FILE] [--max-queued-frames N]\n";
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
    VoiceServer::VoiceServerOptions options;
    std::string certFile, keyFile, secretFile;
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
            } else if (arg == "--voice-secret-file") {
                secretFile = value();
            } else if (arg == "--max-queued-frames") {
                const std::string text = value();
                std::size_t used = 0;
                const long n = std::stol(text, &used);
                if (used != text.size() || n < 1 || n > 10000)
                    throw std::runtime_error("bad --max-queued-frames " + text);
                options.maxQueuedFrames = static_cast<std::size_t>(n);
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
        if (secretFile.empty()) throw std::runtime_error("--voice-secret-file is required");
        options.secret = ReadFile(secretFile);
        while (!options.secret.empty() &&
               (options.secret.back() == '\n' || options.secret.back() == '\r'))
            options.secret.pop_back();
        if (options.secret.empty()) throw std::runtime_error(secretFile + " holds no secret");
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-voice-server: " << e.what() << "\n";
        Usage();
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        VoiceServer::VoiceServer server(options);
        server.Start();
        std::cout << "listening on " << server.Address() << std::endl;
        int signal = 0;
        sigwait(&signals, &signal);
        std::cerr << "hollowfen-voice-server: stopping\n";
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-voice-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
