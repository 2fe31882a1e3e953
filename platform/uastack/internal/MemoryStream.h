#pragma once
// The memory streams' state, shared with the encoder and decoder so that
// they can move bytes without a call per value when the stream is one of
// these.

#include <cstdint>
#include <vector>

#include "platform/uastack/opcua_stream.h"

namespace pexol::uastack {

struct WriteableMemoryStream {
  OpcUa_OutputStream stream;
  std::vector<OpcUa_Byte> buffer;
  OpcUa_UInt32 maxSize;  // 0: none
};

struct ReadableMemoryStream {
  OpcUa_InputStream stream;
  const OpcUa_Byte* data;
  OpcUa_UInt32 length;
  OpcUa_UInt32 position;
};

// The memory stream behind a stream, or nullptr for any other stream.
WriteableMemoryStream* AsMemoryStream(OpcUa_OutputStream* stream);
ReadableMemoryStream* AsMemoryStream(OpcUa_InputStream* stream);

}  // namespace pexol::uastack
