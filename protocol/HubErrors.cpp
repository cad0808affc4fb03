/*
 * Builds the texts that gRPC failures carry and names the status codes in them. The two-argument
 * RpcException constructor takes its what() text from StatusText, while ForHub composes a sentence
 * around the hub's name and a reason; both get the code's name from StatusCodeName. No state is
 * kept between calls.
 */
#include "protocol/HubErrors.h"

namespace StreamingHub {

// The base class is initialised before the members, so StatusText reads detail before it is moved
// into detail_. UNAVAILABLE with detail "x" gives the text Status(StatusCode="Unavailable",
// Detail="x").
RpcException::RpcException(grpc::StatusCode statusCode, std::string detail)
    : std::runtime_error(StatusText(statusCode, detail)),
      statusCode_(statusCode),
      detail_(std::move(detail)) {}

HubConnectionException HubConnectionException::ForHub(const std::string& hubName,
                                                      grpc::StatusCode statusCode,
                                                      std::string detail,
                                                      const std::string& reason) {
    const std::string text = "Failed to connect to the streaming hub '" + hubName +
                             "' (StatusCode=" + StatusCodeName(statusCode) + "): " + reason;
    // The detail is stored for Detail() but left out of the text, so whatever what() should show
    // has to be in the reason.
    return HubConnectionException(statusCode, std::move(detail), text);
}

std::string StatusText(grpc::StatusCode code, const std::string& detail) {
    return std::string("Status(StatusCode=\"") + StatusCodeName(code) + "\", Detail=\"" + detail +
           "\")";
}

const char* StatusCodeName(grpc::StatusCode code) {
    switch (code) {
        case grpc::StatusCode::OK:
            return "OK";
        case grpc::StatusCode::CANCELLED:
            return "Cancelled";
        case grpc::StatusCode::UNKNOWN:
            return "Unknown";
        case grpc::StatusCode::INVALID_ARGUMENT:
            return "InvalidArgument";
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return "DeadlineExceeded";
        case grpc::StatusCode::NOT_FOUND:
            return "NotFound";
        case grpc::StatusCode::ALREADY_EXISTS:
            return "AlreadyExists";
        case grpc::StatusCode::PERMISSION_DENIED:
            return "PermissionDenied";
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return "ResourceExhausted";
        case grpc::StatusCode::FAILED_PRECONDITION:
            return "FailedPrecondition";
        case grpc::StatusCode::ABORTED:
            return "Aborted";
        case grpc::StatusCode::OUT_OF_RANGE:
            return "OutOfRange";
        case grpc::StatusCode::UNIMPLEMENTED:
            return "Unimplemented";
        case grpc::StatusCode::INTERNAL:
            return "Internal";
        case grpc::StatusCode::UNAVAILABLE:
            return "Unavailable";
        case grpc::StatusCode::DATA_LOSS:
            return "DataLoss";
        case grpc::StatusCode::UNAUTHENTICATED:
            return "Unauthenticated";
        default:
            // Also covers numbers outside the enum, so the result is never null and can be
            // appended to a std::string.
            return "Unknown";
    }
}

}  // namespace StreamingHub
