/*
 * Checks an XML configuration reader that is queried with XPath keys. A test writes text into its
 * own temporary folder, loads it and reads values back through typed getters, whose bool result
 * tells whether the key could be answered and whose output changes only if it could. Until a load
 * has succeeded the getters answer false; get_state is 0 up to then and 64 afterwards. The last
 * tests break the file under a loaded reader to pin down that the previous content survives, and
 * load a file in another encoding.
 */
#include "framework/ConfigMgtXml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One file binding elements to every registered namespace, the way the
// product's configuration files do.
const char kSample[] = R"(<?xml version="1.0" encoding="utf-8"?>
<s3:ApplicationConfiguration
    xmlns:s3="http://pexol.example/opc/ua/sdk/ApplicationConfiguration.xsd"
    xmlns:qv="http://pexol.example/opc/ua/UaChannel.xsd"
    xmlns:s1="http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd"
    xmlns:s2="http://opcfoundation.org/UA/SDK/Configuration.xsd"
    xmlns:ua="http://opcfoundation.org/UA/2008/02/Types.xsd"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <s1:SecuredApplication><s1:ApplicationName>Korvex</s1:ApplicationName></s1:SecuredApplication>
  <s2:Limits><s2:MaxSessions>12abc</s2:MaxSessions></s2:Limits>
  <ua:LocalizedText><ua:Text>Grüße €</ua:Text></ua:LocalizedText>
  <qv:Channel xsi:type="qv:UaChannel" Name="first"><qv:Rate>2.5</qv:Rate></qv:Channel>
  <Trace>
    <TraceFile>/tmp/Trace.log</TraceFile>
    <TraceEnable>True</TraceEnable>
    <TraceLevel>info</TraceLevel>
    <MaxRecords>  42</MaxRecords>
    <Port>4840</Port><Port>4841</Port><Port>none</Port>
    <Flag>true</Flag><Flag>tRUE</Flag><Flag>1</Flag><Flag>yes</Flag><Flag> true</Flag><Flag>TRUE</Flag>
    <Group><Name>a</Name><Name>b</Name></Group>
  </Trace>
</s3:ApplicationConfiguration>
)";

class ConfigMgtXmlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps tests that run in parallel processes out of each
        // other's folder. A run that died before TearDown may have left files behind, so the
        // folder is removed before it is created.
        dir_ = fs::temp_directory_path() /
               ("config_mgt_xml_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the file or overwrites it, and returns the path in the form load takes. The stream
    // is a temporary that closes at the end of its statement, so the content is on disk before the
    // caller loads it. Binary mode keeps the bytes as given, which the encoding and binary cases
    // need.
    std::wstring Write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.wstring();
    }

    fs::path dir_;
};

TEST_F(ConfigMgtXmlTest, LoadSetsStateAndAnswersWithAndWithoutPrefixes) {
    utils::CConfigMgtXml reader;
    EXPECT_EQ(reader.get_state(), 0);
    reader.load(Write("a.xml", kSample));
    EXPECT_EQ(reader.get_state(), 64);

    struct Case {
        const wchar_t* key;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"//Trace/TraceFile", L"/tmp/Trace.log"},  // no prefix: element without namespace
        {L"/s3:ApplicationConfiguration/s1:SecuredApplication/s1:ApplicationName", L"Korvex"},
        {L"//s2:Limits/s2:MaxSessions", L"12abc"},
        {L"//ua:LocalizedText/ua:Text", L"Grüße €"},
        {L"//qv:Channel/@Name", L"first"},
        {L"//qv:Channel[@xsi:type='qv:UaChannel']/qv:Rate", L"2.5"},
        {L"//Trace/Port", L"4840"},  // several nodes: the first in document order
        {L"//Trace/Group", L"ab"},   // element with children: all descendant text
    };
    for (const Case& c : cases) {
        // No expected text equals this start value, so a getter that answers true without writing
        // its output is caught.
        std::wstring value = L"untouched";
        EXPECT_TRUE(reader.get_string(c.key, value)) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }
    // The same element unreachable without its prefix: the default namespace
    // of a key is none.
    std::wstring value = L"untouched";
    EXPECT_FALSE(reader.get_string(L"//SecuredApplication/ApplicationName", value));
    EXPECT_EQ(value, L"untouched");
}

TEST_F(ConfigMgtXmlTest, ScalarConversions) {
    utils::CConfigMgtXml reader;
    reader.load(Write("a.xml", kSample));

    struct IntCase {
        const wchar_t* key;
        int32_t expected;
    };
    // Numbers are read from the front of the text: "12abc" gives 12 and "  42" gives 42. Text
    // without leading digits, such as "info", gives 0 and still counts as success, because the
    // result tells that the node was found and not that it held a number.
    for (const IntCase& c : {IntCase{L"//s2:MaxSessions", 12}, IntCase{L"//TraceLevel", 0},
                             IntCase{L"//MaxRecords", 42}, IntCase{L"//Port", 4840}}) {
        // Differs from all expected values, so the 0 for "info" must have been written by the
        // getter.
        int32_t value = -7;
        EXPECT_TRUE(reader.get_int(c.key, value)) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }

    float rate = 0;
    EXPECT_TRUE(reader.get_float(L"//qv:Rate", rate));
    EXPECT_FLOAT_EQ(rate, 2.5f);

    struct BoolCase {
        const wchar_t* key;
        bool expected;
    };
    // Only some spellings count as true: "True", "true", "TRUE" and "1" do, while "tRUE", "yes"
    // and " true" with its leading blank are false, again without an error. The parentheses in
    // (//Flag)[2] make the index count over the whole result, not per parent element.
    for (const BoolCase& c :
         {BoolCase{L"//TraceEnable", true}, BoolCase{L"(//Flag)[1]", true}, BoolCase{L"(//Flag)[2]", false},
          BoolCase{L"(//Flag)[3]", true}, BoolCase{L"(//Flag)[4]", false}, BoolCase{L"(//Flag)[5]", false},
          BoolCase{L"(//Flag)[6]", true}}) {
        bool value = !c.expected;
        EXPECT_TRUE(reader.get_bool(c.key, value)) << c.key;
        EXPECT_EQ(value, c.expected) << c.key;
    }

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(reader.get_bytes(L"//ua:Text", bytes));
    // The bytes are the element's text in UTF-8, not decoded in any way: seven characters become
    // eleven bytes, since ü and ß take two each and € takes three.
    const std::string utf8 = "Grüße €";
    EXPECT_EQ(bytes, std::vector<uint8_t>(utf8.begin(), utf8.end()));
}

TEST_F(ConfigMgtXmlTest, ListsAndNodeCount) {
    utils::CConfigMgtXml reader;
    reader.load(Write("a.xml", kSample));

    int32_t count = -1;
    EXPECT_TRUE(reader.get_node_count(L"//Port", count));
    EXPECT_EQ(count, 3);
    // Zero nodes is a valid answer for a count, so the call succeeds and writes 0, where the value
    // and list getters would answer false for the same key.
    EXPECT_TRUE(reader.get_node_count(L"//Missing", count));
    EXPECT_EQ(count, 0);

    std::vector<int32_t> ports;
    EXPECT_TRUE(reader.get_int_list(L"//Port", ports));
    // The third port is "none". It becomes 0 and keeps its place, so the list stays as long as the
    // node count.
    EXPECT_EQ(ports, (std::vector<int32_t>{4840, 4841, 0}));

    std::vector<std::wstring> names;
    EXPECT_TRUE(reader.get_string_list(L"//Group/Name", names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b"}));

    std::vector<bool> flags;
    EXPECT_TRUE(reader.get_bool_list(L"//Flag", flags));
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true, false, false, true}));

    std::vector<float> rates;
    EXPECT_TRUE(reader.get_float_list(L"//qv:Rate", rates));
    EXPECT_EQ(rates, (std::vector<float>{2.5f}));
}

// Keys that select nothing, name an unknown prefix or are not XPath at all:
// every getter answers false and leaves its output alone.
TEST_F(ConfigMgtXmlTest, BadOrMissingKeysLeaveOutputsUntouched) {
    utils::CConfigMgtXml reader;
    reader.load(Write("a.xml", kSample));

    // The keys fail for different reasons: no match, unbound prefix, broken syntax, a valid
    // expression that yields a number instead of nodes, an empty key, and a lone surrogate that
    // has no valid encoding.
    for (const wchar_t* key :
         {L"//Trace/Missing", L"//zz:Trace", L"//Trace[", L"count(//Port)", L"", L"//Trace/\xD800"}) {
        std::wstring s = L"keep";
        bool b = true;
        float f = 1.5f;
        int32_t i = 9;
        std::vector<std::wstring> sl{L"keep"};
        std::vector<uint8_t> by{1};
        std::vector<bool> bl{true};
        std::vector<float> fl{1.5f};
        std::vector<int32_t> il{9};
        EXPECT_FALSE(reader.get_string(key, s)) << key;
        EXPECT_FALSE(reader.get_bool(key, b)) << key;
        EXPECT_FALSE(reader.get_float(key, f)) << key;
        EXPECT_FALSE(reader.get_int(key, i)) << key;
        EXPECT_FALSE(reader.get_string_list(key, sl)) << key;
        EXPECT_FALSE(reader.get_bytes(key, by)) << key;
        EXPECT_FALSE(reader.get_bool_list(key, bl)) << key;
        EXPECT_FALSE(reader.get_float_list(key, fl)) << key;
        EXPECT_FALSE(reader.get_int_list(key, il)) << key;
        EXPECT_EQ(s, L"keep");
        EXPECT_TRUE(b);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(i, 9);
        EXPECT_EQ(sl, std::vector<std::wstring>{L"keep"});
        EXPECT_EQ(by, std::vector<uint8_t>{1});
        EXPECT_EQ(bl, std::vector<bool>{true});
        EXPECT_EQ(fl, std::vector<float>{1.5f});
        EXPECT_EQ(il, std::vector<int32_t>{9});
        // The one well-formed path in the list is left out here, because counting its matches
        // succeeds with 0.
        if (std::wstring(key) != L"//Trace/Missing") {
            int32_t count = 5;
            EXPECT_FALSE(reader.get_node_count(key, count)) << key;
            EXPECT_EQ(count, 5);
        }
    }
}

// Expects a std::runtime_error with this exact text. Despite the wording, a std::invalid_argument
// would not be caught here, as it derives from std::logic_error; it would escape and fail the
// test.
void ExpectInvalidArgument(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid argument");
    }
}

TEST_F(ConfigMgtXmlTest, FirstLoadFailures) {
    // The binary content needs its explicit length of 4: it begins with a zero byte, at which a
    // plain C string would end, turning this case into a second empty file.
    const std::string files[][2] = {
        {"missing.xml", ""},  // not written: cannot be opened
        {"empty.xml", ""},
        {"malformed.xml", "<Trace><TraceFile>x</Trace>"},
        {"binary.xml", std::string("\0\xff\xfe<", 4)},
    };
    for (const auto& f : files) {
        const std::wstring path = f[0] == "missing.xml" ? (dir_ / f[0]).wstring() : Write(f[0], f[1]);
        // A new reader for each file, since one with earlier good content would keep answering
        // from it.
        utils::CConfigMgtXml reader;
        ExpectInvalidArgument([&] { reader.load(path); });
        EXPECT_EQ(reader.get_state(), 0) << f[0];
        std::wstring s = L"keep";
        int32_t count = 3;
        EXPECT_FALSE(reader.get_string(L"//TraceFile", s));
        EXPECT_FALSE(reader.get_node_count(L"//TraceFile", count));
        EXPECT_EQ(s, L"keep");
    }
    utils::CConfigMgtXml reader;
    // With nothing loaded there is no content to parse, so parse fails just as load does.
    ExpectInvalidArgument([&] { reader.parse(); });
    ExpectInvalidArgument([&] { reader.load(dir_.wstring()); });  // a folder
    EXPECT_EQ(reader.get_state(), 0);
}

// The configuration manager re-reads its file when it changes; whatever goes
// wrong with the new file, the reader keeps answering from the last good one.
TEST_F(ConfigMgtXmlTest, LaterLoadFailureKeepsPreviousContent) {
    const std::wstring path = Write("a.xml", kSample);
    utils::CConfigMgtXml reader;
    reader.load(path);

    // An unreadable name: the previous content is parsed again.
    EXPECT_NO_THROW(reader.load(L"/no/such/\xD800.xml"));
    // The steps build on each other: the file is deleted, then comes back empty, then is cut off
    // in the middle of an element. No good load happens in between, so each round also shows that
    // the failure before it did not damage the kept content.
    const std::function<void()> breakers[] = {
        [&] { fs::remove(path); },
        [&] { Write("a.xml", ""); },
        [&] { Write("a.xml", "<Trace><TraceFile>half"); },
    };
    for (const auto& breakIt : breakers) {
        breakIt();
        // A file that is gone makes load fall back on the kept content without an error, while a
        // file that can be opened but not parsed makes it throw. The state and the answers are the
        // same after both.
        if (fs::exists(path))
            ExpectInvalidArgument([&] { reader.load(path); });
        else
            EXPECT_NO_THROW(reader.load(path));
        EXPECT_EQ(reader.get_state(), 64);
        std::wstring s;
        EXPECT_TRUE(reader.get_string(L"//TraceFile", s));
        EXPECT_EQ(s, L"/tmp/Trace.log");
        // Parsing again must work from the last good text, not from the bad text that load has
        // just refused.
        EXPECT_NO_THROW(reader.parse());
    }

    // A good new file replaces the old content.
    Write("a.xml", "<Trace><TraceFile>/var/new.log</TraceFile></Trace>");
    reader.load(path);
    std::wstring s;
    EXPECT_TRUE(reader.get_string(L"//TraceFile", s));
    EXPECT_EQ(s, L"/var/new.log");
}

TEST_F(ConfigMgtXmlTest, EncodingDeclaredInFileIsHonoured) {
    utils::CConfigMgtXml reader;
    // FC and DF are ü and ß in ISO-8859-1 and are not valid UTF-8 here, so the text comes out
    // right only if the declaration is followed. The literal is split before the "e" because that
    // is a hex digit and would otherwise be read as part of the escape \xdf.
    reader.load(Write("latin1.xml",
                      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Gr\xfc\xdf"
                      "e</a>"));
    std::wstring s;
    EXPECT_TRUE(reader.get_string(L"/a", s));
    EXPECT_EQ(s, L"Grüße");
}

}  // namespace
