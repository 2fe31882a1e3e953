// The walk through a server's event type tree into the emulated model, on a
// view service that answers from a table: paged answers, types the model
// cannot hold, loops and endless chains, failed browses.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/alarms/EmulInfoModel.h"
#include "service/alarms/UaEventTypeHandler.h"
#include "tests/service/alarms/EmulModelTestSupport.h"
#include "tests/service/alarms/SessionDoubles.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/INamespace.h"

namespace QvDAS::test {
namespace {

const std::wstring kTypesUri = L"urn:pexol:test:browse-types";
// The server numbers its types' namespace 3, the model its own way.
constexpr uint16_t kServerNs = 3;
constexpr uint32_t ConditionTypeId = 2782;
constexpr uint32_t AcknowledgeableConditionTypeId = 2881;

CNodeId Server(uint32_t id) { return CNodeId(kServerNs, id); }

class EventTypeBrowseTest : public ::testing::Test {
protected:
    EventTypeBrowseTest() {
        session_->view = [this] { return view_; };
        session_->nodeMapper = [] {
            return std::make_shared<NamespaceTableDouble>(
                std::vector<std::wstring>{L"http://opcfoundation.org/UA/", L"urn:a", L"urn:b", kTypesUri});
        };
    }

    // The model's node of a server type; empty when it has none.
    std::shared_ptr<INode> ModelNode(uint32_t id) {
        auto ns = model_->GetNamespace(kTypesUri);
        return ns ? model_->TryFindNode(CNodeId(ns->get_NamespaceIndex(), id)) : nullptr;
    }
    CNodeId ModelId(uint32_t id) { return CNodeId(model_->GetNamespace(kTypesUri)->get_NamespaceIndex(), id); }
    std::vector<CNodeId> BaseOf(uint32_t id) { return Targets(*ModelNode(id), HasSubtype, true); }

    std::shared_ptr<CEmulInfoModel> model_ = CEmulInfoModel::GetInstance();
    std::shared_ptr<TypeTreeView> view_ = std::make_shared<TypeTreeView>();
    std::shared_ptr<SessionDouble> session_ = std::make_shared<SessionDouble>();
};

TEST_F(EventTypeBrowseTest, RegistersTheTreeDepthFirstFollowingContinuationPointsAndSkipsWhatTheModelCannotHold) {
    view_->pageSize = 1;
    view_->subtypes[Ns0(BaseEventTypeId)] = {
        {Ns0(ConditionTypeId), L"ConditionType"},
        {Server(7001), L"PlantEventType"},
        {StringNodeId(kServerNs, L"Named"), L"NamedEventType"},
        {Server(7003), L"AfterTheNamedOne"},
    };
    view_->subtypes[Ns0(ConditionTypeId)] = {{Ns0(AcknowledgeableConditionTypeId), L"AcknowledgeableConditionType"}};
    view_->subtypes[Server(7001)] = {{Server(7002), L"PlantStopEventType"}};
    // Below the string id: never asked, as its type cannot be made.
    view_->subtypes[StringNodeId(kServerNs, L"Named")] = {{Server(7009), L"Unreachable"}};

    CapturedPrints prints;
    CUaEventTypeHandler handler(session_);
    handler.Browse();
    const std::string text = prints.Take();

    // Every page of the root's answer: four references in four pages.
    EXPECT_EQ(view_->nextCalls, 3u);
    // Depth first; below a server type its id in the server's numbering.
    EXPECT_EQ(view_->browsed,
              (std::vector<CNodeId>{Ns0(BaseEventTypeId), Ns0(ConditionTypeId), Ns0(AcknowledgeableConditionTypeId),
                                    Server(7001), Server(7002), Server(7003)}));
    EXPECT_EQ(handler.Count(), 6u);

    ASSERT_TRUE(ModelNode(7001));
    EXPECT_EQ(BaseOf(7001), std::vector<CNodeId>{Ns0(BaseEventTypeId)});
    ASSERT_TRUE(ModelNode(7002));
    EXPECT_EQ(BaseOf(7002), std::vector<CNodeId>{ModelId(7001)});
    ASSERT_TRUE(ModelNode(7003));
    EXPECT_FALSE(ModelNode(7009));
    CNodeId named;
    model_->get_EventTypeNodeId(L"PlantStopEventType", named);
    EXPECT_EQ(named, ModelId(7002));

    EXPECT_NE(text.find("INFO: > Browsing event types for session 'double' (4 server NS)"), std::string::npos) << text;
    EXPECT_NE(text.find("'NamedEventType' (3 : Named) cannot be registered"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO: < Browsed 6 event types. (duration="), std::string::npos) << text;
    EXPECT_NE(text.find(" ms)"), std::string::npos) << text;
}

TEST_F(EventTypeBrowseTest, ALoopInTheServersSubtypesEndsWhereATypeComesBackOnItsPath) {
    // Ids of their own: the model keeps what other cases registered.
    view_->subtypes[Ns0(BaseEventTypeId)] = {{Server(7051), L"LoopA"}};
    view_->subtypes[Server(7051)] = {{Server(7052), L"LoopB"}};
    view_->subtypes[Server(7052)] = {{Server(7051), L"LoopA"}, {Server(7053), L"BesideTheLoop"}};

    CapturedPrints prints;
    CUaEventTypeHandler handler(session_);
    handler.Browse();
    const std::string text = prints.Take();

    EXPECT_EQ(view_->browsed, (std::vector<CNodeId>{Ns0(BaseEventTypeId), Server(7051), Server(7052), Server(7053)}));
    EXPECT_EQ(handler.Count(), 4u);
    EXPECT_TRUE(ModelNode(7053));
    EXPECT_NE(text.find("'LoopA' (3 : 7051) is a subtype of itself"), std::string::npos) << text;
}

TEST_F(EventTypeBrowseTest, AnEndlessChainOfSubtypesStopsAtTheDepthBound) {
    // Each type has a new subtype: as a server without end would answer.
    uint32_t previous = 0;
    for (uint32_t id = 8000; id < 8000 + 2 * CEventTypeBrowser::MaxDepth; ++id) {
        view_->subtypes[previous == 0 ? Ns0(BaseEventTypeId) : Server(previous)] = {
            {Server(id), L"Level" + std::to_wstring(id - 8000)}};
        previous = id;
    }

    CapturedPrints prints;
    CUaEventTypeHandler handler(session_);
    handler.Browse();
    const std::string text = prints.Take();

    EXPECT_EQ(view_->browsed.size(), CEventTypeBrowser::MaxDepth);
    EXPECT_NE(text.find("lies deeper than 64 levels"), std::string::npos) << text;
}

TEST_F(EventTypeBrowseTest, AFailedBrowseLosesOnlyTheBranchBelowIt) {
    struct Case {
        const char* name;
        bool fault;  // a service fault, else a bad status in the result
        const char* trace;
    };
    const Case cases[] = {
        {"bad status", false, nullptr},
        {"service fault", true, "ERROR: CEventTypeBrowser::Browse: an OPC UA error occured! (status=0x80010000)"},
    };
    uint32_t base = 7100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids of their own: the model keeps what earlier cases registered.
        base += 10;
        view_ = std::make_shared<TypeTreeView>();
        view_->subtypes[Ns0(BaseEventTypeId)] = {{Server(base + 1), L"Refused"}, {Server(base + 2), L"Sibling"}};
        view_->subtypes[Server(base + 1)] = {{Server(base + 3), L"BelowTheRefused"}};
        view_->subtypes[Server(base + 2)] = {{Server(base + 4), L"BelowTheSibling"}};
        (c.fault ? view_->faults : view_->badStatus)[Server(base + 1)] = 0x80010000;

        CapturedPrints prints;
        CUaEventTypeHandler(session_).Browse();
        const std::string text = prints.Take();

        EXPECT_TRUE(ModelNode(base + 1));
        EXPECT_FALSE(ModelNode(base + 3));
        EXPECT_TRUE(ModelNode(base + 4));
        if (c.trace)
            EXPECT_NE(text.find(c.trace), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("CEventTypeBrowser::Browse"), std::string::npos) << text;
    }
}

TEST_F(EventTypeBrowseTest, WithoutASessionTheBrowseThrows) {
    try {
        CUaEventTypeHandler(nullptr).Browse();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), " CUaEventTypeHandler::Browse: no session available.");
    }
}

}  // namespace
}  // namespace QvDAS::test
