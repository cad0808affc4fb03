// hollowfen-voice-server: the voice server for tests and local play.
#include <iostream>
#include <stdexcept>
#include <string>

#include "servers/common/CommandLine.h"
#include "servers/voice_server/VoiceServer.h"

namespace {

// Goes to stderr, which leaves stdout with nothing but the "listening on" line.
void Usage() {
    std::cerr << "usage: hollowfen-voice-server --voice-secret-file FILE [--listen HOST:PORT]\n"
                 "       [--tls-cert FILE --tls-key FILE] [--max-queued-frames N]\n";
}

}  // namespace

// Exit codes: 0 after --help or a normal stop, 2 for bad options or an error while reading the
// files they name, 1 when the server fails to start or run. Options and files are dealt with
// first, so a mistake there ends the program before a server exists.
int main(int argc, char** argv) {
    VoiceServer::VoiceServerOptions options;
    std::string certFile, keyFile, secretFile;
    try {
        ServerCommandLine::Arguments args(argc, argv);
        while (args.Next()) {
            if (args.Is("--listen")) {
                options.listen = args.Value();
            } else if (args.Is("--tls-cert")) {
                certFile = args.Value();
            } else if (args.Is("--tls-key")) {
                keyFile = args.Value();
            } else if (args.Is("--voice-secret-file")) {
                secretFile = args.Value();
            } else if (args.Is("--max-queued-frames")) {
                options.maxQueuedFrames = static_cast<std::size_t>(
                    ServerCommandLine::ParseNumber(args.Value(), "--max-queued-frames", 1, 10000));
            } else if (args.Is("--help") || args.Is("-h")) {
                Usage();
                return 0;
            } else {
                throw std::runtime_error("unknown option " + args.Current());
            }
        }
        // True when just one of the two is given; with neither, both PEM texts stay empty and the
        // server runs without TLS.
        if (certFile.empty() != keyFile.empty())
            throw std::runtime_error("--tls-cert and --tls-key go together");
        if (!certFile.empty()) {
            options.tlsCertificatePem = ServerCommandLine::ReadFile(certFile);
            options.tlsPrivateKeyPem = ServerCommandLine::ReadFile(keyFile);
        }
        if (secretFile.empty()) throw std::runtime_error("--voice-secret-file is required");
        options.secret = ServerCommandLine::ReadSecretFile(secretFile);
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-voice-server: " << e.what() << "\n";
        Usage();
        return 2;
    }

    // Must come before the server is built: a new thread inherits the signal mask of its creator,
    // so threads started earlier would not have these signals blocked.
    const sigset_t signals = ServerCommandLine::BlockStopSignals();

    try {
        VoiceServer::VoiceServer server(options);
        server.Start();
        // Printed after Start because the default port 0 lets the system choose, and the real port
        // is known only once bound. endl flushes, so a process reading this through a pipe gets it
        // at once.
        std::cout << "listening on " << server.Address() << std::endl;
        ServerCommandLine::WaitForStopSignal(signals);
        std::cerr << "hollowfen-voice-server: stopping\n";
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "hollowfen-voice-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
