#pragma once

#include <cstdint>

namespace Opc::Ua {

// Limits and thread use of the OPC UA stack and its own trace, as the
// section "StackConfiguration" sets them; the stack module applies them
// when it starts the stack. TraceLevel holds StackTraceLevel bits.
class CStackConfiguration {
public:
    virtual ~CStackConfiguration() = default;

    bool TraceEnable = true;
    int32_t TraceLevel = 8;
    int32_t Serializer_MaxAlloc = 16777216;
    int32_t Serializer_MaxStringLength = 16777216;
    int32_t Serializer_MaxByteStringLength = 16777216;
    int32_t Serializer_MaxArrayLength = 65536;
    int32_t Serializer_MaxMessageSize = 16777216;
    bool SecureListener_ThreadPool_Enabled = false;
    int32_t SecureListener_ThreadPool_MinThreads = 5;
    int32_t SecureListener_ThreadPool_MaxThreads = 5;
    int32_t SecureListener_ThreadPool_MaxJobs = 20;
    bool SecureListener_ThreadPool_BlockOnAdd = true;
    int32_t SecureListener_ThreadPool_Timeout = -1;
    bool TcpListener_ClientThreadsEnabled = false;
    int32_t TcpListener_DefaultChunkSize = 65536;
    int32_t TcpConnection_DefaultChunkSize = 65536;
    int32_t TcpTransport_MaxMessageLength = 16777216;
    int32_t TcpTransport_MaxChunkCount = -1;
    bool TcpStream_ExpectWriteToBlock = true;
    int32_t Serializer_MaxRecursionDepth = 100;
    // Bound of a client channel's connect in ms (TCP connect, Hello and
    // OpenSecureChannel); calls keep the network timeout of 300 s.
    int32_t TcpConnection_ConnectTimeout = 15000;
    // How many calls in a row on one client channel may time out before the
    // channel counts as lost (a server that neither answers nor closes) and
    // is closed; 0 or less keeps the default of 3.
    int32_t TcpConnection_MaxConsecutiveTimeouts = 3;
};

}  // namespace Opc::Ua
