#pragma once
// Child processes for tests: a server started with its command line, its stdout and stderr kept
// in files, stopped with SIGTERM (SIGKILL after a grace period) when the object goes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace hollowfen::test {

// A fresh folder below the system's temp folder, removed with everything in it.
class WebTempDir {
  public:
    WebTempDir();
    ~WebTempDir();
    WebTempDir(const WebTempDir&) = delete;
    WebTempDir& operator=(const WebTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class WebChildProcess {
  public:
    // Starts `argv` (argv[0] a path); stdout and stderr go to <logBase>.out and <logBase>.err.
    WebChildProcess(std::vector<std::string> argv, const std::filesystem::path& logBase);
    ~WebChildProcess();
    WebChildProcess(const WebChildProcess&) = delete;
    WebChildProcess& operator=(const WebChildProcess&) = delete;

    // Waits for the first stdout line "listening on HOST:PORT" and answers the port. Throws
    // with the child's stderr when it ends first or the wait runs out (generous: a sanitizer
    // build on a loaded machine starts slowly).
    int WaitForListening(std::chrono::seconds limit = std::chrono::seconds(120));
    // Waits until a TCP connect to 127.0.0.1:port succeeds; false when the child ended first.
    bool WaitForPort(int port, std::chrono::seconds limit = std::chrono::seconds(120));
    bool Running();
    // SIGTERM, then SIGKILL after the grace period. Answers the exit status (-1 when killed).
    int Stop(std::chrono::seconds grace = std::chrono::seconds(10));
    std::string Stdout() const;
    std::string Stderr() const;
    pid_t pid() const { return pid_; }

  private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// A loopback port that was free a moment ago, for servers that cannot pick their own.
int WebFreeLoopbackPort();

std::string WebReadFile(const std::filesystem::path& path);
void WebWriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace hollowfen::test
