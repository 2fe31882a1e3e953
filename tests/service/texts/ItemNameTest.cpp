// The service's copy: item names to node ids and back, and the trace lines
// the mappers write.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>

#include "framework/Trace.h"
#include "service/texts/ConnectionMapper.h"
#include "service/texts/TagMapper.h"
#include "tests/framework/FrameworkTestSupport.h"
#include "uasdk/base/ExpandedNodeId.h"
#include "uasdk/base/NodeId.h"

namespace {

using Opc::Ua::CNodeId;

// Checks item names in both directions: ParseItemName turns a name into a CNodeId, Describe spells
// that id out without the mapper's help, and Encode must give the canonical name back. Fixed
// tables pin single cases, a random run compares the parser with two regular expressions, and the
// last tests compare trace lines. ScopedTrace makes those lines visible by installing a recording
// trace service for its own lifetime, so it must exist before the calls whose output is examined.
class ScopedTrace {
public:
    // Each instance records into a service of its own, so a table row counts its own lines and
    // none from the rows before.
    ScopedTrace() : m_service(std::make_shared<utils::test::RecordingTraceSrv>()) {
        utils::set_trace_service(m_service);
    }
    // Installs an empty service instead of the one that was set before, so instances must not be
    // nested: the end of an inner one would also stop the recording of the outer.
    ~ScopedTrace() { utils::set_trace_service({}); }
    std::vector<utils::test::RecordingTraceSrv::Line> Lines() const { return m_service->lines(); }
    size_t Count(const std::wstring& text) const { return m_service->count(text); }

private:
    std::shared_ptr<utils::test::RecordingTraceSrv> m_service;
};

// Written apart from QvTagMapper::Encode so that a mistake made alike in parsing and encoding
// cannot cancel itself out. Namespace 2 with the number 1001 gives "ns2 i 1001".
std::wstring Describe(const CNodeId& id) {
    std::wstring text = L"ns" + std::to_wstring(id.GetNamespaceIndex()) + L" ";
    switch (id.GetIdentifierType()) {
        case CNodeId::IdentifierNumeric:
            return text + L"i " + std::to_wstring(id.GetNumeric());
        case CNodeId::IdentifierString:
            return text + L"s " + id.GetString();
        case CNodeId::IdentifierGuid:
            return text + L"g " + id.GetGuid().ToString();
        // Every byte brings its own leading blank and is printed in decimal: the bytes 1, 2, 3 in
        // namespace 0 give "ns0 b 1 2 3".
        case CNodeId::IdentifierOpaque: {
            std::wstring bytes;
            for (uint8_t b : id.GetOpaque())
                bytes += L" " + std::to_wstring(b);
            return text + L"b" + bytes;
        }
        // The namespace is dropped for a null id. In the table it shows in the encoded column
        // instead, where a parsed "i=0" comes back as "ns=65535;i=0".
        default:
            return L"null";
    }
}

TEST(ItemNameTest, ParsesTheTable) {
    struct Case {
        const wchar_t* name;
        const wchar_t* nodeId;   // Describe() of the result; nullptr: rejected
        // The canonical spelling, which may differ from the name: "ns=0002;i= 17 " loses its zeros
        // and blanks, a Guid turns to upper case, and "AQ=A", which decodes to the single byte 1,
        // returns as "AQ==".
        const wchar_t* encoded;  // Encode with the namespace prefix
    } cases[] = {
        {L"ns=2;i=1001", L"ns2 i 1001", L"ns=2;i=1001"},
        {L"i=85", L"ns0 i 85", L"i=85"},
        {L"ns=2;s=a;b=c", L"ns2 s a;b=c", L"ns=2;s=a;b=c"},
        {L"s= with blanks ", L"ns0 s  with blanks ", L"s= with blanks "},
        {L"ns=0002;i= 17 ", L"ns2 i 17", L"ns=2;i=17"},
        {L"ns=65535;i=1", L"ns65535 i 1", L"ns=65535;i=1"},
        {L"i=4294967295", L"ns0 i 4294967295", L"i=4294967295"},
        {L"s=line\nrest", L"ns0 s line", L"s=line"},
        {L"ns=1;g=0123abcd-4567-89ef-a0b1-c2d3e4f50617", L"ns1 g 0123ABCD-4567-89EF-A0B1-C2D3E4F50617",
         L"ns=1;g=0123ABCD-4567-89EF-A0B1-C2D3E4F50617"},
        {L"b=AQID", L"ns0 b 1 2 3", L"b=AQID"},
        {L"ns=3;b=AQ=A", L"ns3 b 1", L"ns=3;b=AQ=="},
        {L"i=0", L"null", L"ns=65535;i=0"},
        {L"g=00000000-0000-0000-0000-000000000000", L"null", L"ns=65535;i=0"},
        // Outside namespace 0 the empty identifiers name nodes a server may serve.
        {L"ns=1;i=0", L"ns1 i 0", L"ns=1;i=0"},
        {L"ns=2;g=00000000-0000-0000-0000-000000000000", L"ns2 g 00000000-0000-0000-0000-000000000000",
         L"ns=2;g=00000000-0000-0000-0000-000000000000"},
        // A namespace index is 16 bits: a larger one is an error, not cut.
        {L"ns=70000;i=5", nullptr, nullptr},
        {L"ns=65536;i=5", nullptr, nullptr},
        {L"ns=99999999999999999999;i=5", nullptr, nullptr},
        {L"i=4294967296", nullptr, nullptr},
        // A number that is not all digits names no node: read by its first
        // digits (or as 0) it would name another.
        {L"i=abc", nullptr, nullptr},
        {L"ns=1;i=abc", nullptr, nullptr},
        {L"ns=2;i= 17x", nullptr, nullptr},
        {L"i=1 2", nullptr, nullptr},
        {L"i=-5", nullptr, nullptr},
        {L"i= ", nullptr, nullptr},
        {L"x=5", nullptr, nullptr},
        {L"ns=2;|=5", nullptr, nullptr},
        {L"|=5", nullptr, nullptr},
        {L"ns=2;x=5", nullptr, nullptr},
        {L"ns=;i=5", nullptr, nullptr},
        {L"i=", nullptr, nullptr},
        {L"i=\n5", nullptr, nullptr},
        {L" i=5", nullptr, nullptr},
        {L"g=0123ABCD-4567-89EF-A0B1-C2D3E4F5061", nullptr, nullptr},
        {L"g=not-a-guid", nullptr, nullptr},
        {L"g=0123ABCD-4567-89EF-A0B1-C2D3E4F5061Z", nullptr, nullptr},
        {L"g={0123ABCD-4567-89EF-A0B1-C2D3E4F50617}", nullptr, nullptr},
        {L"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        ScopedTrace trace;
        // No row expects ns=7;i=7, so a parse that reports success without setting the id fails
        // the Describe comparison.
        CNodeId id(7, 7);
        const bool ok = QvTagMapper::ParseItemName(c.name, id);
        // Has to stop the test on a mismatch: the comparisons further down use nodeId and encoded
        // as strings, and both are null in a rejected row.
        ASSERT_EQ(ok, c.nodeId != nullptr);
        // The tag page's check refuses exactly what the parse refuses.
        EXPECT_EQ(QvTagMapper::IsItemName(c.name), ok);
        const std::wstring error = L"ERROR: invalid item name: " + std::wstring(c.name) + L"\n\n";
        // ParseItemName and IsItemName have both run under this trace by now, so a count of 1 also
        // proves that the two together write the error line once, not twice.
        EXPECT_EQ(trace.Count(error), ok ? 0u : 1u);
        // What a failed parse leaves in the id is not part of the checks.
        if (!ok)
            continue;
        EXPECT_EQ(Describe(id), c.nodeId);
        EXPECT_EQ(QvTagMapper::Encode(id, true), c.encoded);
    }
}

// Bad base64 is a third outcome next to true and false: ParseItemName throws std::runtime_error,
// which its callers must be ready for, while IsItemName answers false. The rows differ in cause:
// three characters instead of four, padding already in the second place, and a character outside
// the alphabet. Padding in the third place is accepted, as "AQ=A" in the table above shows.
TEST(ItemNameTest, MalformedBase64LeavesByException) {
    struct Case {
        const wchar_t* name;
        const char* message;
    } cases[] = {
        {L"b=AQI", "Non-Valid base64!"},
        {L"b=A=AA", "Invalid Padding in Base 64!"},
        {L"b=AQ#D", "Non-Valid Character in Base 64!"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(QvTagMapper::IsItemName(c.name)) << testing::PrintToString(std::wstring(c.name));
        CNodeId id;
        try {
            QvTagMapper::ParseItemName(c.name, id);
            ADD_FAILURE() << "no exception for " << testing::PrintToString(std::wstring(c.name));
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The second argument asks for the namespace prefix, yet namespace 0 is left out even then:
// CNodeId(0, 1001) gives "i=1001" with the argument true.
TEST(ItemNameTest, EncodeWritesEveryIdentifierType) {
    EXPECT_EQ(QvTagMapper::Encode(CNodeId(2, 1001), true), L"ns=2;i=1001");
    EXPECT_EQ(QvTagMapper::Encode(CNodeId(2, 1001), false), L"i=1001");
    EXPECT_EQ(QvTagMapper::Encode(CNodeId(0, 1001), true), L"i=1001");
    CNodeId opaque;
    opaque.SetOpaque(Opc::Ua::CByteString{1, 2, 3});
    EXPECT_EQ(QvTagMapper::Encode(opaque, true), L"b=AQID");
    CNodeId text;
    text.SetNamespaceIndex(4);
    text.SetString(L"a\"b");
    // The quote inside the text is written as it stands, without an escape.
    EXPECT_EQ(QvTagMapper::Encode(text, true), L"ns=4;s=a\"b");
    // A default-constructed id is written without a prefix, unlike the null id that results from
    // parsing "i=0", which carries namespace 65535.
    EXPECT_EQ(QvTagMapper::Encode(CNodeId(), true), L"i=0");

    Opc::Ua::CGuid guid;
    // The test does not know the value Create gives, so it checks the length, the prefix and the
    // way back instead of a fixed text.
    guid.Create();
    CNodeId byGuid;
    byGuid.SetNamespaceIndex(9);
    byGuid.SetGuid(guid);
    const std::wstring encoded = QvTagMapper::Encode(byGuid, false);
    // Two characters for "g=" and 36 for the Guid, which is 32 digits and 4 hyphens without
    // braces.
    ASSERT_EQ(encoded.size(), 2u + 36u);
    EXPECT_EQ(encoded.substr(0, 2), L"g=");
    CNodeId back;
    // Encode was told to omit the namespace, so it is put back by hand; without it the parsed id
    // would lie in namespace 0 and differ from byGuid.
    ASSERT_TRUE(QvTagMapper::ParseItemName(L"ns=9;" + encoded, back));
    EXPECT_EQ(back, byGuid);

    // The server index is written even when it is 0, and a namespace URI takes the place of the
    // ns= part.
    EXPECT_EQ(QvTagMapper::EncodeExpanded(Opc::Ua::CExpandedNodeId(CNodeId(3, 1001))), L"srv=0;ns=3;i=1001");
    EXPECT_EQ(QvTagMapper::EncodeExpanded(Opc::Ua::CExpandedNodeId(CNodeId(0, 5), L"urn:x", 2)),
              L"srv=2;nsu=urn:x;i=5");
}

TEST(ItemNameTest, AcceptsWhatThePatternsAccept) {
    // Neither pattern is anchored at the end, and the dot does not match a line end, so whatever
    // follows the first line end of the identifier is ignored.
    static const std::wregex withNamespace(LR"(^ns=(\d+);([i|s|g|b])=(.+))");
    static const std::wregex withoutNamespace(LR"(^([i|s|g|b])=(.+))");
    // Entries listed twice are drawn twice as often, which raises the share of names that come
    // close to being valid. 70000 is there to exceed the 16-bit namespace range.
    const std::vector<std::wstring> pieces = {L"ns=", L"ns=", L"2", L"70000", L";", L"i",  L"s", L"|",   L"x",
                                              L"=",   L"=",   L"5", L"a",     L" ", L"\n", L"b", L"AQID"};
    // The fixed seed repeats the same names on each run, so a failing one can be reproduced.
    std::mt19937 random(777);
    for (int round = 0; round < 20000; ++round) {
        std::wstring name;
        const int count = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < count; ++i)
            name += pieces[random() % pieces.size()];
        std::wsmatch m;
        bool expected = false;
        std::wstring identifier;
        wchar_t letter = 0;
        if (std::regex_search(name, m, withNamespace)) {
            unsigned long index = 0;
            for (wchar_t c : m.str(1))
                index = std::min(index * 10 + (c - L'0'), 65536ul);
            expected = index <= 65535;
            letter = m.str(2)[0];
            identifier = m[3];
        } else if (std::regex_search(name, m, withoutNamespace)) {
            expected = true;
            letter = m.str(1)[0];
            identifier = m[2];
        }
        // The brackets in the patterns also match a literal bar, so "|=5" fits them although a bar
        // stands for no identifier type.
        expected = expected && letter != L'|' && letter != L'g';
        static const std::wregex number(LR"(\s*\d+\s*)");
        // The pattern takes any text after "i=", but a numeric identifier must be digits with
        // optional blanks around them: "i=5a" is refused, while "i=5\n2" passes because its
        // identifier ends at the line end.
        if (letter == L'i')
            expected = expected && std::regex_match(identifier, number);
        CNodeId id;
        bool ok = false;
        try {
            ok = QvTagMapper::ParseItemName(name, id);
        } catch (const std::runtime_error&) {
            // The patterns cannot tell whether base64 is well formed, so an exception is accepted
            // for the letter b and the comparison is skipped; for another letter it is a failure.
            ASSERT_EQ(letter, L'b') << testing::PrintToString(name);
            continue;
        }
        ASSERT_EQ(ok, expected) << testing::PrintToString(name);
        if (ok && letter == L's') {
            ASSERT_EQ(id.GetString(), identifier);
        }
    }
}

// A failed connection parse traces the address up to its first comma and replaces the rest by
// dots, which keeps user and password out of the trace.
TEST(MapperTraceTest, FailuresAreTracedWithoutThePassword) {
    ScopedTrace trace;
    QvConnectionMapper bad;
    EXPECT_FALSE(bad.Parse(L"opc.tcp://h:1,3,9,1,user,secret; <UA>;"));
    QvConnectionMapper unparsed;
    // This text holds no address that could be taken over, so the expected line has nothing in
    // front of its comma.
    EXPECT_FALSE(unparsed.Parse(L"nothing"));
    QvTagMapper tag;
    EXPECT_FALSE(tag.Parse(L"\"s=a\",\"0;-1\",3"));
    const auto lines = trace.Lines();
    // Three calls give four lines, because the tag parse announces the address before it reports
    // the error. The assertion also guards the indexed accesses that follow.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, L"ERROR: invalid connection params: opc.tcp://h:1,... \n\n");
    EXPECT_EQ(lines[1].text, L"ERROR: invalid connection params: ,... \n\n");
    EXPECT_EQ(lines[2].text, L"INFO:  QvTagMapper::Parse:  tag address: \"s=a\",\"0;-1\",3\n\n");
    EXPECT_EQ(lines[3].text, L"ERROR: invalid tag address: \"s=a\",\"0;-1\",3\n\n");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[2].level, 2);
    for (const auto& line : lines) {
        EXPECT_EQ(line.tag, L"Korvex    ");
        EXPECT_EQ(line.text.find(L"secret"), std::wstring::npos);
    }
}

// Url is set directly, without Parse. localhost is recognised without a trace; for another host
// the line shows the computer name that was looked up.
TEST(MapperTraceTest, LocalServerTestTracesTheComputerName) {
    ScopedTrace trace;
    QvConnectionMapper mapper;
    mapper.Url = L"opc.tcp://localhost:4840";
    EXPECT_TRUE(mapper.IsLocalServer());
    EXPECT_TRUE(trace.Lines().empty());
    mapper.Url = L"opc.tcp://remote.example:4840";
    EXPECT_FALSE(mapper.IsLocalServer());
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix. The computer name depends on the machine, so the
    // text is checked in front of it and behind it.
    EXPECT_EQ(lines[0].text.rfind(L"INFO: IsLocalServer: URL=opc.tcp://remote.example:4840  hostname=remote.example "
                                  L"computerName=",
                                  0),
              0u);
    EXPECT_NE(lines[0].text.find(L"  isLocal=0\n"), std::wstring::npos);
}

}  // namespace
