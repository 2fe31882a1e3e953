// The progress of a progress event: written alone or written and reported
// at once, and read back; a Progress field that is missing or of another
// type.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/uasdk/model/instances/EventTestSupport.h"
#include "uasdk/nodes/TypedVariable.h"

namespace Opc::Ua::test {
namespace {

// Drives progress events made by the fixture: each is initialized on the shared source and then
// written through SetProgress, whose second argument decides whether the event is also reported.
// The fixture's recorder collects the reports and its trace the lines the accessors write. The
// second test replaces the event's m_Progress child, first by null and then by a variable of
// another type, and so tells failures that are only traced from those that are thrown.
class ProgressEventTest : public EventsTest {};

TEST_F(ProgressEventTest, ProgressIsWrittenAloneOrReportedAlreadyWritten) {
    const auto event = Progress();
    event->Initialize(source, 100);
    std::vector<uint16_t> seen;
    // Reads the progress while the report is under way. A report sent ahead of the write would
    // leave 50 in seen instead of 100.
    recorder->hook = [&](CBaseEvent& reported) {
        seen.push_back(dynamic_cast<CProgressEvent&>(reported).GetProgress());
    };

    event->SetProgress(50, false);
    EXPECT_EQ(event->GetProgress(), 50);
    EXPECT_TRUE(recorder->events().empty());

    event->SetProgress(100, true);
    EXPECT_EQ(seen, std::vector<uint16_t>{100});
    ASSERT_EQ(recorder->events().size(), 1u);
    EXPECT_EQ(recorder->events()[0].event, event);
    EXPECT_EQ(recorder->events()[0].eventId.size(), 16u);
    EXPECT_EQ(event->GetEventTypeValue(), CNodeId(0, ProgressEventTypeId));
    // The hook refers to the local vector seen, so it is taken out before that vector goes away.
    recorder->hook = nullptr;
}

TEST_F(ProgressEventTest, AMissingProgressIsRaisedOnReadAndTracedOnWriteAndTheReportStillGoes) {
    const auto event = Progress();
    event->Initialize(source, 100);
    event->m_Progress = nullptr;

    EXPECT_EQ(CodeOf([&] { event->GetProgress(); }), BadArgumentsMissing);
    size_t traced = 0;
    for (const auto& line : trace->lines())
        traced += line.text.find(L"_getValue: empty variable ptr.") != std::wstring::npos;
    EXPECT_EQ(traced, 1u);

    EXPECT_NO_THROW(event->SetProgress(5, true));
    traced = 0;
    for (const auto& line : trace->lines())
        traced += line.text.find(L"_setValue: empty variable ptr.") != std::wstring::npos;
    EXPECT_EQ(traced, 1u);
    EXPECT_EQ(recorder->events().size(), 1u);

    // A Progress of another type.
    auto record = std::make_unique<CAddVariable>(CNodeId(0, 21100), CNodeId(0, 46), 0, 21901, 0, L"Progress", L"", L"",
                                                 L"", L"", 0, 3, -1.0, false);
    // A uint32_t variable stands where the progress is handled as uint16_t. Here the write throws
    // as well, unlike the write to a null child above.
    event->m_Progress = (new CSimpleVariable<uint32_t>(*record))->SharedFromThisAs<CBaseVariable>();
    EXPECT_THROW(event->GetProgress(), CInvalidTypeException);
    EXPECT_THROW(event->SetProgress(5, false), CInvalidTypeException);
}

}  // namespace
}  // namespace Opc::Ua::test
