#pragma once
// Frames cross gRPC as raw byte buffers; these convert between them and our byte vectors.
#include <grpcpp/support/byte_buffer.h>

#include <vector>

#include "protocol/MessagePack.h"

namespace StreamingHub {

inline grpc::ByteBuffer ToByteBuffer(const MessagePack::Bytes& bytes) {
    grpc::Slice slice(bytes.data(), bytes.size());
    return grpc::ByteBuffer(&slice, 1);
}

// Empty when the buffer cannot be read.
inline MessagePack::Bytes ToBytes(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    MessagePack::Bytes bytes;
    if (!buffer.Dump(&slices).ok()) return bytes;
    bytes.reserve(buffer.Length());
    for (const auto& slice : slices) bytes.insert(bytes.end(), slice.begin(), slice.end());
    return bytes;
}

}  // namespace StreamingHub
