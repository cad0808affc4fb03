#pragma once
// Errors of a hub connection and the reason it ended.
#include <grpcpp/support/status_code_enum.h>

#include <stdexcept>
#include <string>

namespace StreamingHub {

// A gRPC failure: the status code, the status detail, and the text.
class RpcException : public std::runtime_error {
  public:
    RpcException(grpc::StatusCode statusCode, std::string detail, const std::string& message)
        : std::runtime_error(message), statusCode_(statusCode), detail_(std::move(detail)) {}
    RpcException(grpc::StatusCode statusCode, std::string detail);

    grpc::StatusCode StatusCode() const { return statusCode_; }
    const std::string& Detail() const { return detail_; }

  private:
    grpc::StatusCode statusCode_;
    std::string detail_;
};

// Opening a hub connection failed.
class HubConnectionException : public RpcException {
  public:
    using RpcException::RpcException;
    // "Failed to connect to the streaming hub '{hub}' (StatusCode={name}): {reason}".
    static HubConnectionException ForHub(const std::string& hubName, grpc::StatusCode statusCode,
                                         std::string detail, const std::string& reason);
};

// A call that was waiting when the connection ended.
class TaskCanceledException : public std::runtime_error {
  public:
    TaskCanceledException() : std::runtime_error(kText) {}
    static constexpr const char* kText = "A task was canceled because the client has disposed.";
};

// A call on a connection that the client itself disposed.
class ObjectDisposedException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A call whose frame a full send queue dropped before it was written.
class SendQueueFullException : public std::runtime_error {
  public:
    SendQueueFullException() : std::runtime_error(kText) {}
    static constexpr const char* kText =
        "The call was dropped unsent: the send queue of the streaming hub is full.";
};

class NotSupportedException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Texts of the connection's own errors.
inline constexpr const char* kDisconnectedText =
    "The StreamingHub client has already been disconnected from the server.";
inline constexpr const char* kDisposedText = "The StreamingHub client has already been disposed.";

// The status code's name: "OK", "Cancelled", ... "Unauthenticated".
const char* StatusCodeName(grpc::StatusCode code);
// A status as text: Status(StatusCode="{name}", Detail="{detail}").
std::string StatusText(grpc::StatusCode code, const std::string& detail);

struct DisconnectionReason {
    enum class Type { CompletedNormally, Faulted, TimedOut };
    Type type = Type::CompletedNormally;
    grpc::StatusCode statusCode = grpc::StatusCode::OK;
    std::string message;  // the final status's message, or the failure's text
};

}  // namespace StreamingHub
