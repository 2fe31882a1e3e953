/*
 * Runs a caller's write or read function through the SDK's codec over an in-memory stack session,
 * and starts and stops the stack for tests that need it. The pointer handed to the writer selects
 * the mode: null writes bytes, an accumulator only adds up the size. RunningStack brings up the
 * platform before the serializer and takes them down in reverse.
 */
#include "tests/uasdk/encoding/EncodingTestSupport.h"

#include <gtest/gtest.h>

#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/EncodeableType.h"

namespace pexol::test::encoding {

Bytes SdkEncode(const std::function<void(Opc::Ua::IEncoder&, int32_t*)>& write, const OpcUa_MessageContext& context) {
    uastack::EncoderSession session(context);
    Opc::Ua::CEncoder encoder(session.get());
    write(encoder, nullptr);
    return session.bytes();
}

int32_t SdkSize(const std::function<void(Opc::Ua::IEncoder&, int32_t*)>& write) {
    uastack::EncoderSession session;
    Opc::Ua::CEncoder encoder(session.get());
    int32_t size = 0;
    write(encoder, &size);
    EXPECT_TRUE(session.bytes().empty()) << "sizing wrote bytes";
    return size;
}

uint32_t SdkDecode(const Bytes& bytes, const std::function<void(Opc::Ua::IDecoder&)>& read,
                   const OpcUa_MessageContext& context) {
    uastack::DecoderSession session(bytes, context);
    Opc::Ua::CDecoder decoder(session.get());
    read(decoder);
    return session.remaining();
}

// Exceptions of other types pass through to the test. A thrown status of 0 could not be told from
// no throw.
uint32_t ThrownStatus(const std::function<void()>& body) {
    try {
        body();
    } catch (const Opc::Ua::CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    return 0;
}

RunningStack::RunningStack(int32_t maxArrayLength, int32_t maxDepth, int32_t maxStringLength) {
    Opc::Ua::UseSdkCopiesOfKnownTypes();
    EXPECT_EQ(OpcUa_P_Initialize(&m_platform), OpcUa_Good);
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    config.iSerializer_MaxArrayLength = maxArrayLength;
    config.iSerializer_MaxRecursionDepth = maxDepth;
    // Zero or less keeps the limit that InitializeDefaults has set.
    if (maxStringLength > 0)
        config.iSerializer_MaxStringLength = maxStringLength;
    EXPECT_EQ(OpcUa_ProxyStub_Initialize(m_platform, &config), OpcUa_Good);
}

RunningStack::~RunningStack() {
    // The serializer layer was initialised with the platform handle, so it goes first.
    OpcUa_ProxyStub_Clear();
    OpcUa_P_Clean(&m_platform);
}

}  // namespace pexol::test::encoding
