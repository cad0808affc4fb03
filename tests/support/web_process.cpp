/*
 * Starts servers as child processes and watches them from outside: their output goes to files that
 * are read again on each poll, and waitpid tells whether they still run. Running reaps an ended
 * child and keeps its status; both waits and Stop go through it. The rest are helpers for temp
 * folders, whole files and free ports.
 */
#include "web_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace hollowfen::test {

namespace fs = std::filesystem;

WebTempDir::WebTempDir() {
    std::string pattern = (fs::temp_directory_path() / "hollowfen-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in `pattern`, so the string holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

WebTempDir::~WebTempDir() {
    // With an error_code, a failed removal is not thrown, which would end the process from a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Answers an empty string when the file cannot be opened; WebFrontConfig tells a missing template
// by that.
std::string WebReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WebWriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

WebChildProcess::WebChildProcess(std::vector<std::string> argv, const fs::path& logBase)
    : out_(logBase.string() + ".out"), err_(logBase.string() + ".err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers refer to the strings in `argv`, which outlive the spawn, and the list must end
    // in a null pointer. posix_spawn does not search PATH, and it returns its error number.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

WebChildProcess::~WebChildProcess() { Stop(); }

bool WebChildProcess::Running() {
    if (exited_ || pid_ <= 0) return false;
    int status = 0;
    // A child can be reaped only once, so its status is kept, and `exited_` stops later calls from
    // asking for a pid that may belong to another process by then.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        return false;
    }
    return true;
}

int WebChildProcess::WaitForListening(std::chrono::seconds limit) {
    // The line break is part of the pattern so that a half-written line does not yield a cut-off
    // port, such as 80 from 8080.
    static const std::regex line(R"(^listening on (.+):(\d+)\r?\n)");
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::string text = Stdout();
        std::smatch m;
        if (std::regex_search(text, m, line)) return std::stoi(m[2]);
        if (!Running()) throw std::runtime_error("server ended before listening: " + Stderr());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("server did not report its port: " + Stderr());
}

// Answers false as well when the limit passes with the child still running.
bool WebChildProcess::WaitForPort(int port, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!Running()) return false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int WebChildProcess::Stop(std::chrono::seconds grace) {
    if (pid_ <= 0) return -1;
    if (Running()) {
        kill(pid_, SIGTERM);
        auto until = std::chrono::steady_clock::now() + grace;
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
        }
    }
    // WIFEXITED is false for a child ended by a signal, SIGTERM included, so that answers -1 too.
    // A repeated call answers the same from `status_`.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string WebChildProcess::Stdout() const { return WebReadFile(out_); }
std::string WebChildProcess::Stderr() const { return WebReadFile(err_); }

int WebFreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no free loopback port");
    }
    // Nothing reserves the port once the socket is closed, so callers must cope with finding it
    // taken.
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace hollowfen::test
