// Event filters: the where clause as a test that never fails, then one
// field per select clause.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/base/Exceptions.h"

namespace Opc::Ua::test {
namespace {

// Checks what an event filter does with its output list as well as what it returns. The filters
// select Severity, Message and a field the event lacks, behind a where clause with an adjustable
// severity limit. Each list starts with four old values, so its size afterwards tells the cases
// apart: three when the event passes, none without select clauses, and still four after a
// rejection or an exception. Where-clause failures must come back as false, while an exception
// from reading a select field must reach the caller.
CEventFilter TankFilter(int32_t minimumSeverity) {
    CEventFilter filter;
    // This order fixes the positions that ExpectTankFields checks: 0 is Severity, 1 is Message and
    // 2 is the absent field.
    for (const wchar_t* name : {L"Severity", L"Message", L"Missing"})
        filter.SelectClauses.push_back(*SelectClause(name));
    // The event's severity is 500, so a limit of 400 passes, 600 rejects, and 0 keeps the clause
    // out of the way.
    filter.WhereClause = Filter({Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(minimumSeverity))})});
    return filter;
}

// A field list left over from an earlier event.
CEventFieldList StaleFields() {
    CEventFieldList fields;
    // One entry more than the filters here select, so an untouched list can't be mistaken for a
    // filled one by its size.
    fields.EventFields = BuiltInArray<CVariant>{Int32(7), Int32(7), Int32(7), Int32(7)};
    return fields;
}

void ExpectTankFields(const CEventFieldList& fields) {
    // Ends this helper when the size is wrong, before the lines below index past the end of the
    // list.
    ASSERT_EQ(fields.EventFields.size(), 3u);
    EXPECT_EQ(fields.EventFields[0].GetUInt16(), 500);
    EXPECT_EQ(fields.EventFields[1].GetString(), L"Tank high");
    // The event leaves a field it does not have alone; the filter hands it
    // an empty value, so nothing of the earlier event shows through.
    EXPECT_TRUE(fields.EventFields[2].IsEmpty());
}

TEST(EventFilter, FillsOneFieldPerSelectClauseWhenTheEventPasses) {
    const auto event = TankEvent();
    struct Row {
        const char* what;
        int32_t minimumSeverity;
        bool skipWhereClause;
        bool passes;
    };
    // Only the 600 rows depend on the skip flag: the same clause rejects the event when evaluated
    // and lets it through when skipped.
    const Row rows[] = {
        {"where clause passes", 400, false, true},
        {"where clause passes, skipped", 400, true, true},
        {"where clause rejects", 600, false, false},
        {"where clause rejects, skipped", 600, true, true},
    };
    for (const Row& row : rows) {
        const CEventFilter filter = TankFilter(row.minimumSeverity);
        CEventFieldList fields = StaleFields();
        EXPECT_EQ(filter.Evaluate(nullptr, event, fields, row.skipWhereClause), row.passes) << row.what;
        if (row.passes) {
            ExpectTankFields(fields);
        } else {
            EXPECT_EQ(fields.EventFields.size(), 4u) << row.what << ": field list touched";
        }
        // The event applies a filter to itself the same way.
        CEventFieldList applied = StaleFields();
        // The event passes itself back into the filter's Evaluate, so the same answer is expected.
        // A fresh stale list keeps the first call from affecting this one.
        EXPECT_EQ(event->ApplyFilter(nullptr, filter, applied, row.skipWhereClause), row.passes) << row.what;
    }
}

// An empty where clause passes and there is nothing to select, so the four old values must be gone
// and not merely left in place.
TEST(EventFilter, WithoutSelectClausesPassesWithNoFields) {
    CEventFilter filter;
    CEventFieldList fields = StaleFields();
    EXPECT_TRUE(filter.Evaluate(nullptr, TankEvent(), fields, false));
    EXPECT_TRUE(fields.EventFields.empty());
}

// The clauses fail for different reasons: an unsupported operator, a DateTime compared with an
// Int32, a Like list left open, a Like pattern that ends in its escape character, and an element
// that refers to itself.
TEST(EventFilter, WhereClauseFailuresRejectTheEvent) {
    const CContentFilter failing[] = {
        Filter({Element(InView, {Literal(Int32(1))})}),
        Filter({Element(Equals, {Field(L"Time"), Literal(Int32(1))})}),
        Filter({Element(Like, {Field(L"Message"), Literal(String(L"[abc"))})}),
        Filter({Element(Like, {Field(L"Message"), Literal(String(L"Tank\\"))})}),
        Filter({Element(Not, {ElementRef(0)})}),
    };
    for (const CContentFilter& whereClause : failing) {
        // The clause with limit 0 would pass, so once it is replaced the rejection can only come
        // from the clause under test.
        CEventFilter filter = TankFilter(0);
        filter.WhereClause = whereClause;
        EXPECT_FALSE(filter.EvaluateWhereClause(nullptr, TankEvent()));
        CEventFieldList fields = StaleFields();
        EXPECT_FALSE(filter.Evaluate(nullptr, TankEvent(), fields, false));
        EXPECT_EQ(fields.EventFields.size(), 4u);
    }
}

// An event whose field reads fail past the first field.
class BrokenEvent : public FakeEvent {
public:
    BrokenEvent() : FakeEvent({{L"Severity", UInt16(500)}}, nullptr) {}
    void GetFieldValue(const CSimpleAttributeOperand& selectClause, CVariant& value) override {
        // The count goes up in the base class, so it is 0 on the first call, which succeeds, and 1
        // on the second, which throws.
        if (fieldReads > 0)
            throw std::runtime_error("field store gone");
        FakeEvent::GetFieldValue(selectClause, value);
    }
};

TEST(EventFilter, AFailingFieldReadLeavesTheFieldListAsItWas) {
    const CEventFilter filter = TankFilter(0);
    CEventFieldList fields = StaleFields();
    // Skipping the where clause saves the one good read for the first select clause. The failure
    // then falls on the second, with one value already fetched.
    EXPECT_THROW(filter.Evaluate(nullptr, std::make_shared<BrokenEvent>(), fields, true), std::runtime_error);
    ASSERT_EQ(fields.EventFields.size(), 4u);
    // Severity 500 had been read before the failure, so a 7 here shows that no partial result was
    // written into the caller's list.
    EXPECT_EQ(fields.EventFields[0].GetInt32(), 7);
}

}  // namespace
}  // namespace Opc::Ua::test
