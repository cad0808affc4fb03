#pragma once
// What the servers' command lines share: options with values, checked numbers, files read whole
// (certificates, keys, secrets), and the stop signals taken by one thread. Bad input throws
// std::runtime_error with a message fit for the user; each server prints it with its usage.
#include <csignal>
#include <string>

namespace ServerCommandLine {

// Walks argv: while (args.Next()) { if (args.Is("--listen")) listen = args.Value(); ... }
class Arguments {
  public:
    Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool Next();
    const std::string& Current() const { return current_; }
    bool Is(const char* option) const { return current_ == option; }
    // The value after the current option; throws when there is none.
    std::string Value();

  private:
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string current_;
};

// A whole decimal number in [low, high]; throws "bad WHAT: TEXT" otherwise.
long ParseNumber(const std::string& text, const std::string& what, long low, long high);
// "HOST:PORT" split at the last ':' (an IPv6 host in brackets keeps its colons); throws otherwise.
std::pair<std::string, int> ParseHostPort(const std::string& text, const std::string& what);
std::string ReadFile(const std::string& path);
// A shared secret: the file's content without trailing line ends; an empty one is refused.
std::string ReadSecretFile(const std::string& path);

// Blocks SIGINT and SIGTERM in this thread and every thread started after, so that one thread can
// take them with WaitForStopSignal.
sigset_t BlockStopSignals();
int WaitForStopSignal(const sigset_t& signals);

}  // namespace ServerCommandLine
