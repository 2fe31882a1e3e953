// The scope guards of registration positions and path elements, on our
// node management and on one that only records the calls, and the question
// whether a position is open.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/uasdk/base/RecordingTrace.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/nodes/RegistrationPosition.h"

namespace Opc::Ua::test {
namespace {

const SymbolicNameMap kNames{
    {L"ServerType_ServerStatus", 2007}, {L"ServerType_ServerStatus_StartTime", 3074}, {L"ServerType_StartTime", 9000}};

TEST(RegistrationPosition, GuardsCloseWhatTheyOpenedWhenTheBodyThrows) {
    auto nodeMgt = std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    nodeMgt->set_NamespaceIndex(0);
    auto serverType = Object(0, 2004, L"ServerType");
    auto status = Object(0, 2007, L"ServerStatus");
    EXPECT_FALSE(IsPositionOpen(*nodeMgt));
    {
        CPositionScope position(*nodeMgt, serverType, &kNames);
        EXPECT_TRUE(IsPositionOpen(*nodeMgt));
        EXPECT_THROW(
            {
                CPathElementScope element(*nodeMgt, status);
                throw std::runtime_error("member creation failed");
            },
            std::runtime_error);
        // The path is [ServerType] again: the next member is named by it.
        auto startTime = Object(0, 0, L"StartTime");
        nodeMgt->Register(startTime);
        EXPECT_EQ(startTime->get_NodeId(), CNodeId(0, 9000));
    }
    EXPECT_FALSE(IsPositionOpen(*nodeMgt));
    EXPECT_THROW(
        {
            CPositionScope position(*nodeMgt, serverType, &kNames);
            throw std::runtime_error("type creation failed");
        },
        std::runtime_error);
    EXPECT_FALSE(IsPositionOpen(*nodeMgt));
    // Nothing left open for the next RemovePathElement to trip over.
    EXPECT_EQ(StatusOf([&] { nodeMgt->PopPosition(); }), 0x80010000u);
}

TEST(RegistrationPosition, GuardsWorkOnAnyNodeManagement) {
    RecordingModel nodeMgt;
    auto type = Object(0, 1, L"Type");
    auto member = Object(0, 2, L"Member");
    {
        CPositionScope position(nodeMgt, type, &kNames);
        CPathElementScope element(nodeMgt, member);
    }
    EXPECT_EQ(nodeMgt.calls(), (std::vector<std::wstring>{L"PushPosition Type", L"AddPathElement Member",
                                                          L"RemovePathElement Member", L"PopPosition"}));
    // It keeps no positions to ask about.
    EXPECT_FALSE(IsPositionOpen(nodeMgt));
}

TEST(RegistrationPosition, AFailedCloseIsTracedNotThrown) {
    pexol::test::ScopedRecordingTrace trace;
    auto nodeMgt = std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 1, 10);
    {
        CPositionScope position(*nodeMgt, Object(0, 1, L"Type"), &kNames);
        nodeMgt->PopPosition();  // behind the guard's back
    }
    bool traced = false;
    for (const auto& line : trace->lines())
        traced |= line.text.rfind(L"ERROR: CPositionScope, PopPosition failed", 0) == 0;
    EXPECT_TRUE(traced);
}

}  // namespace
}  // namespace Opc::Ua::test
