/*
 * Turns argv, numbers, host and port pairs and files into checked values, and takes the stop
 * signals in one thread. Failures are thrown as std::runtime_error naming the offending option,
 * text or path. BlockStopSignals must run before the threads that inherit its mask are started,
 * and its set then goes to WaitForStopSignal.
 */
#include "servers/common/CommandLine.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace ServerCommandLine {

bool Arguments::Next() {
    // index_ starts at 0 and is raised first, so the program name is skipped.
    if (++index_ >= argc_) return false;
    current_ = argv_[index_];
    return true;
}

std::string Arguments::Value() {
    if (index_ + 1 >= argc_) throw std::runtime_error(current_ + " needs a value");
    return argv_[++index_];
}

long ParseNumber(const std::string& text, const std::string& what, long low, long high) {
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        // With "80x" stol reads two of three characters, so the text is refused rather than cut to
        // 80.
        if (used == text.size() && value >= low && value <= high) return value;
    } catch (const std::exception&) {
        // out of range or not a number: the error below
    }
    throw std::runtime_error("bad " + what + ": " + text);
}

std::pair<std::string, int> ParseHostPort(const std::string& text, const std::string& what) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error(what + " needs HOST:PORT");
    std::string host = text.substr(0, colon);
    // "[::1]:8080" splits at its last colon into "[::1]" and 8080, and the host becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, static_cast<int>(ParseNumber(text.substr(colon + 1), what + " port", 0, 65535))};
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadSecretFile(const std::string& path) {
    std::string secret = ReadFile(path);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    if (secret.empty()) throw std::runtime_error(path + " holds no secret");
    return secret;
}

sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int WaitForStopSignal(const sigset_t& signals) {
    int received = 0;
    // sigwait needs these signals blocked already; otherwise their default action could end the
    // process.
    sigwait(&signals, &received);
    return received;
}

}  // namespace ServerCommandLine
