// Imported tags as the test engineering system writes them into a host
// project: what is left out and why, names kept unique, namespace URIs
// numbered beside those the project has. The type table itself is shown
// against the test peer by the whole-road test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/ImportedTags.h"
#include "platform/host/ImporterWrapper.h"
#include "platform/host/Project.h"
#include "tests/support/ChildProcess.h"
#include "platform/winapi/Text.h"
#include "tests/support/TempRoot.h"

namespace {

TEST(ImportedTags, ListingBecomesTagsAndWhatCannotBeATagIsLeftOut) {
    const std::wstring listing =
        L"10=ns=2;s=A\t11=Level\t21=11\t25=\"s=A\",\"11;-1\",0\t28=urn:plant\n"
        // The same name again, from another server namespace.
        L"10=ns=3;s=A\t11=Level\t21=4\t25=\"s=A\",\"6;-1\",0\t28=urn:other\n"
        // A namespace the project knows already; a field that is no number.
        L"10=ns=4;i=7\tx=1\t11=Speed\t21=8\t25=\"i=7\",\"7;-1\",0\t28=urn:known\n"
        // An array: the reader gives no data type.
        L"10=ns=2;s=Row\t11=Row\t21=\t25=\"s=Row\",\"11;1\",0\t28=urn:plant\t1000=Double[10000]\t1004=[10000]\n"
        L"10=ns=2;s=Col\t11=Col\t21=\t25=\"s=Col\",\"11;1\",0\t28=urn:plant\t1004=[4]\n"
        // An empty array has no element to offer; one of unknown length
        // offers its first.
        L"10=ns=2;s=Void\t11=Void\t21=\t25=\"s=Void\",\"11;1\",0\t28=urn:plant\t1000=Double[0]\t1004=[0]\n"
        L"10=ns=2;s=Open\t11=Open\t21=\t25=\"s=Open\",\"1;1\",0\t28=urn:plant\t1000=Boolean\n"
        L"10=ns=2;s=Big\t11=Big\t21=0\t25=\"s=Big\",\"8;-1\",0\t28=urn:plant\t1000=Int64\n"
        L"10=ns=2;s=Odd\t11=Odd\t21=99\t25=\"s=Odd\",\"6;-1\",0\t28=urn:plant\n"
        // The reader gives every node of a tag listing the same type (8):
        // variables are told from objects by their address.
        L"10=ns=2;s=Grid\t11=Grid\t12=8\t21=\t25=\"s=Grid\",\"6;2\",0\t28=urn:plant\t1000=Int32[2,3]\t1004=[2,3]\n"
        L"10=ns=2;s=Cube\t11=Cube\t12=8\t21=\t25=\"s=Cube\",\"6;3\",0\t28=urn:plant\t1000=Int32\n"
        L"10=ns=2;s=Text\t11=Text\t12=8\t21=0\t25=\"s=Text\",\"21;-1\",0\t28=urn:plant\t1000=LocalizedText\n"
        L"10=ns=2;s=Ids\t11=Ids\t12=8\t21=\t25=\"s=Ids\",\"14;1\",0\t28=urn:plant\t1000=Guid[2]\t1004=[2]\n"
        L"10=ns=2;s=Pump\t11=Pump\t12=8\t21=0\t25=\"s=Pump\",\"0;-1\",0\t28=urn:plant\n"
        L"10=ns=2;s=Pump.Valve\t11=Valve\t12=STRUCTMEMBER\t21=0\t25=\"s=Pump.Valve\",\"0;-1\",0\t28=urn:plant\n"
        // A structure: the reader names its data type, the address gives
        // that type's number.
        L"10=ns=2;s=Span\t11=Span\t12=8\t21=0\t25=\"s=Span\",\"884;-1\",0\t28=urn:plant\t1000=Range\n"
        // Folders come without address and namespace, the standard's
        // Locations folder among them.
        L"10=i=31915\t11=Locations\t12=FOLDER_OPCFOLDER\t28=\n"
        L"10=ns=2;s=Area\t11=Area\t12=FOLDER_OPCFOLDER\t28=\n"
        L"10=ns=2;s=NoAddress\t11=NoAddress\t21=4\t28=urn:plant\n"
        L"11=NoNamespace\t21=4\t25=\"s=N\",\"6;-1\",0\n"
        // What an object under an object came as before it was named.
        L"10=ns=2;s=Unnamed\t11=\t21=4\t28=urn:plant\n"
        L"10=ns=2;s=Bare\n"
        // A line without fields is no object.
        L"\n";
    const std::vector<host::ImportedObject> objects = host::ParseListing(listing);
    ASSERT_EQ(objects.size(), 22u);

    host::Project project;
    project.name = "Plant";
    project.namespaces[1] = "urn:known";
    // Names are kept apart within a connection only.
    const std::pair<const char*, const char*> existing[] = {{"PLC1", "Level"}, {"PLC2", "Speed"}};
    for (const auto& [connectionName, tagName] : existing) {
        host::ProjectConnection connection;
        connection.name = connectionName;
        connection.text = "opc.tcp://plc:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";
        project.connections.push_back(connection);
        host::ProjectTag tag;
        tag.name = tagName;
        tag.connection = connectionName;
        tag.address = "\"s=Old\",\"11;-1\",0";
        project.tags.push_back(tag);
    }
    const std::vector<std::string> skipped = host::AddImportedTags(project, "PLC1", objects, 250);
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "ns=2;s=Row: an array (Double[10000]): the import makes tags of one value; import one "
                           "element as \"s=Row\",\"11;-1\",[0] (index 0 to 9999)",
                           "ns=2;s=Col: an array ([4]): the import makes tags of one value; import one element as "
                           "\"s=Col\",\"11;-1\",[0] (index 0 to 3)",
                           "ns=2;s=Void: an array (Double[0]) without elements: no element to import",
                           "ns=2;s=Open: an array (Boolean): the import makes tags of one value; import one element "
                           "as \"s=Open\",\"1;-1\",[0]",
                           "ns=2;s=Big: data type Int64 has no host data type",
                           "ns=2;s=Odd: data type 99 has no host data type",
                           "ns=2;s=Grid: a matrix (Int32[2,3]): the import makes tags of one value; import one "
                           "element as \"s=Grid\",\"6;-1\",[0,0] (indexes 0 to 1, 0 to 2)",
                           "ns=2;s=Cube: a matrix (Int32): the import makes tags of one value; import one element as "
                           "\"s=Cube\",\"6;-1\",[0,0,0]",
                           "ns=2;s=Text: data type LocalizedText has no host data type",
                           "ns=2;s=Ids: an array (Guid[2]): its elements' data type Guid has no host data type",
                           "ns=2;s=Pump: an object, not a variable: import its node id for its variables",
                           "ns=2;s=Pump.Valve: an object, not a variable: import its node id for its variables",
                           "ns=2;s=Span: data type i=884 (Range) has no host data type",
                           "i=31915: a folder, not a variable: import its node id for its variables",
                           "ns=2;s=Area: a folder, not a variable: import its node id for its variables",
                           "ns=2;s=NoAddress: lacks its address",
                           "NoNamespace: lacks its namespace",
                           "ns=2;s=Unnamed: lacks its name and address",
                           "ns=2;s=Bare: lacks its name, address and namespace",
                       }));

    struct Expected {
        const char* name;
        const char* address;
        uint32_t type;
        uint32_t bits;
        uint32_t ns;
    };
    const Expected expected[] = {
        {"Level_2", "\"s=A\",\"11;-1\",0", 9, 64, 2},
        {"Level_3", "\"s=A\",\"6;-1\",0", 6, 32, 3},
        {"Speed", "\"i=7\",\"7;-1\",0", 7, 32, 1},
    };
    ASSERT_EQ(project.tags.size(), 2 + std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const host::ProjectTag& tag = project.tags[2 + i];
        EXPECT_EQ(tag.name, expected[i].name);
        EXPECT_EQ(tag.connection, "PLC1");
        EXPECT_EQ(tag.address, expected[i].address);
        EXPECT_EQ(tag.type, expected[i].type);
        EXPECT_EQ(tag.bits, expected[i].bits);
        EXPECT_EQ(tag.cycle, 250u);
        EXPECT_EQ(tag.ns, expected[i].ns);
    }
    EXPECT_EQ(project.namespaces,
              (std::map<uint32_t, std::string>{{1, "urn:known"}, {2, "urn:plant"}, {3, "urn:other"}}));

    // The host reads the project back as it was made.
    const host::Project read = host::ParseProject(host::FormatProject(project), "project.pexol");
    ASSERT_EQ(read.tags.size(), project.tags.size());
    EXPECT_EQ(read.tags[3].name, "Level_3");
    EXPECT_EQ(read.tags[3].address, project.tags[3].address);
    EXPECT_EQ(read.namespaces, project.namespaces);

    // Imported again: every tag is found where the first import put it,
    // and nothing is added.
    std::vector<std::string> present;
    EXPECT_EQ(host::AddImportedTags(project, "PLC1", objects, 250, &present), skipped);
    EXPECT_EQ(present, (std::vector<std::string>{"Level_2", "Level_3", "Speed"}));
    EXPECT_EQ(project.tags.size(), 2 + std::size(expected));
}

// The session takes a project's namespace URI for the server's in other
// letters where the server has none of the project's own: a reader giving
// the project's URI in other letters finds the project's namespace and the
// tag it has there, and adds neither again.
TEST(ImportedTags, ANamespaceInOtherLettersIsTheProjectsOwn) {
    host::Project project;
    project.namespaces = {{1, "urn:PexolTestPeer"}};
    project.tags = {
        host::ProjectTag{"T2", "PEER", "\"s=Scalar.Double\",\"11;-1\",0", 9, 64, 500, std::nullopt, 1, std::nullopt}};
    std::vector<std::string> present;
    EXPECT_TRUE(host::AddImportedTags(project, "PEER",
                                      host::ParseListing(L"10=ns=1;s=Scalar.Double\t11=Double\t21=11\t25=\"s=Scalar."
                                                         L"Double\",\"11;-1\",0\t28=urn:pexoltestpeer\n"),
                                      500, &present)
                    .empty());
    EXPECT_TRUE(host::AddImportedTags(project, "PEER",
                                      host::ParseListing(L"10=ns=1;s=Scalar.Float\t11=Float\t21=10\t25=\"s=Scalar."
                                                         L"Float\",\"10;-1\",0\t28=URN:PEXOLTESTPEER\n"),
                                      500, &present)
                    .empty());
    EXPECT_EQ(present, (std::vector<std::string>{"T2"}));
    EXPECT_EQ(project.namespaces, (std::map<uint32_t, std::string>{{1, "urn:PexolTestPeer"}}));
    ASSERT_EQ(project.tags.size(), 2u);
    EXPECT_EQ(project.tags[1].name, "Float");
    EXPECT_EQ(project.tags[1].ns, 1u);
}

// Two namespaces of one server whose URIs differ only in letter case are
// two: each of its s=Same is a tag of its own namespace, found again by an
// import made later. A project URI in other letters than both is neither.
TEST(ImportedTags, UrisThatDifferOnlyInCaseOnOneServerAreTwoNamespaces) {
    const std::wstring listing =
        L"10=ns=2;s=Same\t11=SameUpper\t21=4\t25=\"s=Same\",\"6;-1\",0\t28=urn:Site:Plant\n"
        L"10=ns=3;s=Same\t11=SameLower\t21=4\t25=\"s=Same\",\"6;-1\",0\t28=urn:site:plant\n";
    struct Case {
        const char* name;
        std::map<uint32_t, std::string> before;
        std::map<uint32_t, std::string> after;
        uint32_t upper;  // the namespace numbers of the two tags
        uint32_t lower;
    };
    const Case cases[] = {
        {"a new project", {}, {{1, "urn:Site:Plant"}, {2, "urn:site:plant"}}, 1, 2},
        {"the project has the lower one",
         {{1, "urn:site:plant"}},
         {{1, "urn:site:plant"}, {2, "urn:Site:Plant"}},
         2,
         1},
        {"the project has the upper one",
         {{4, "urn:Site:Plant"}},
         {{4, "urn:Site:Plant"}, {1, "urn:site:plant"}},
         4,
         1},
        {"the project has the URI in letters of neither",
         {{1, "URN:SITE:PLANT"}},
         {{1, "URN:SITE:PLANT"}, {2, "urn:Site:Plant"}, {3, "urn:site:plant"}},
         2,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::Project project;
        project.namespaces = c.before;
        const std::vector<host::ImportedObject> objects = host::ParseListing(listing);
        std::vector<std::string> present;
        EXPECT_TRUE(host::AddImportedTags(project, "PLANT", objects, 500, &present).empty());
        EXPECT_TRUE(present.empty());
        EXPECT_EQ(project.namespaces, c.after);
        ASSERT_EQ(project.tags.size(), 2u);
        EXPECT_EQ(project.tags[0].name, "SameUpper");
        EXPECT_EQ(project.tags[0].ns, c.upper);
        EXPECT_EQ(project.tags[1].name, "SameLower");
        EXPECT_EQ(project.tags[1].ns, c.lower);

        // Imported again, each is found in its own namespace.
        EXPECT_TRUE(host::AddImportedTags(project, "PLANT", objects, 500, &present).empty());
        EXPECT_EQ(present, (std::vector<std::string>{"SameUpper", "SameLower"}));
        EXPECT_EQ(project.tags.size(), 2u);
    }
}

// A listing carries every value whole: the characters that separate its
// fields and objects, and the backslash that escapes them, come back as
// they went.
TEST(ImportedTags, ListingValuesComeBackAsTheyWent) {
    const std::wstring values[] = {
        L"Line\nBreak", L"Carriage\rReturn",          L"Tab\tName", std::wstring(L"Nul\0Name", 8), L"back\\slash\\n",
        L"trailing\\",  L"Gr\u00fc\u00dfe \U0001F600"};
    std::wstring listing;
    for (const std::wstring& value : values)
        listing += L"10=id\t11=" + Nimbra::EscapeListingValue(value) + L"\t25=a\n";
    const std::vector<host::ImportedObject> objects = host::ParseListing(listing);
    ASSERT_EQ(objects.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(objects[i].at(11), winapi::WideToUtf8(values[i])) << i;
        EXPECT_EQ(objects[i].at(25), "a") << i;
    }
}

// A server's name may hold what a host project cannot store: that object
// is left out alone, named by its node id with the reason, and the others
// are imported; a name the project can hold is taken whole.
TEST(ImportedTags, ANameTheProjectCannotStoreIsLeftOutAlone) {
    struct Case {
        const char* node;
        std::wstring name;
        const char* tag;  // the tag made; null: left out
        const char* said;
    };
    const Case cases[] = {
        {"ns=1;s=Names.LineBreak", L"Line\nBreak", nullptr,
         "ns=1;s=Names.LineBreak: its name \"Line\\nBreak\" holds a line break, which a host project cannot store"},
        {"ns=1;s=Names.CarriageReturn", L"Carriage\rReturn", nullptr,
         "ns=1;s=Names.CarriageReturn: its name \"Carriage\\rReturn\" holds a carriage return, which a host project "
         "cannot store"},
        {"ns=1;s=Names.Nul", std::wstring(L"Nul\0Name", 8), nullptr,
         "ns=1;s=Names.Nul: its name \"Nul\\0Name\" holds a NUL character, which a host project cannot store"},
        {"ns=1;s=Names.Tab", L"Tab\tName", "Tab\tName", nullptr},
        {"ns=1;s=Names.Plain", L"Plain", "Plain", nullptr},
    };
    std::wstring listing;
    for (const Case& c : cases)
        listing += L"10=" + winapi::Utf8ToWide(c.node) + L"\t11=" + Nimbra::EscapeListingValue(c.name) +
                   L"\t21=4\t25=\"" + winapi::Utf8ToWide(c.node + 5) + L"\",\"6;-1\",0\t28=urn:PexolTestPeer\n";
    host::Project project;
    project.name = "Names";
    host::ProjectConnection connection;
    connection.name = "PEER";
    connection.text = "opc.tcp://peer:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    project.connections.push_back(connection);
    const std::vector<std::string> skipped = host::AddImportedTags(project, "PEER", host::ParseListing(listing), 1000);
    std::vector<std::string> said;
    std::vector<std::string> made;
    for (const Case& c : cases) {
        if (c.said)
            said.push_back(c.said);
        if (c.tag)
            made.push_back(c.tag);
    }
    EXPECT_EQ(skipped, said);
    std::vector<std::string> names;
    for (const host::ProjectTag& tag : project.tags)
        names.push_back(tag.name);
    EXPECT_EQ(names, made);
    // What was made reads back as the host reads it, the tab in its name.
    const host::Project again = host::ParseProject(host::FormatProject(project), "names.pexol");
    ASSERT_EQ(again.tags.size(), made.size());
    EXPECT_EQ(again.tags[0].name, "Tab\tName");
}

// The namespace table alone, as the service's transmuter reads it: the
// project's other records are not kept (a tag the host would refuse does not
// hide the table), but a line that is no record and a bad namespace record
// are refused as the whole project's reading refuses them.
TEST(ProjectNamespaces, OnlyTheNamespaceRecordsAreTakenAndBadLinesAreStillRefused) {
    TempRoot root;
    root.Write("project.pexol",
               "[project]\nname=P\n[namespace]\nindex=2\nuri=urn:a\n[connection]\nname=C\ntext=t\n"
               "[tag]\nname=T\nconnection=C\naddress=x\ncolour=red\n[namespace]\nindex=3\nuri=urn:b\n");
    EXPECT_EQ(host::Project::LoadNamespaces(root.File("")),
              (std::map<uint32_t, std::string>{{2, "urn:a"}, {3, "urn:b"}}));
    EXPECT_THROW(host::Project::Load(root.File("")), host::ProjectError);

    const struct {
        const char* text;
        const char* message;
    } refused[] = {
        {"[project]\nname=P\n[tag\n", ":3: a malformed section heading"},
        {"name=P\n", ":1: a value before the first section"},
        {"[tag]\nname\n", ":2: a line that is neither"},
        {"[namespace]\nindex=2\nuri=a\n[namespace]\nindex=2\nuri=b\n", ":5: host namespace 2 given twice"},
        {"[namespace]\nindex=2\nuri=a\ncolour=red\n", ":4: unknown key \"colour\" in [namespace]"},
        {"[namespace]\nindex=x\nuri=a\n", ":2: \"index\" is not a number"},
    };
    for (const auto& c : refused) {
        root.Write("project.pexol", c.text);
        try {
            host::Project::LoadNamespaces(root.File(""));
            ADD_FAILURE() << "not refused: " << c.text;
        } catch (const host::ProjectError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(host::Project::LoadNamespaces(root.File("none")), host::ProjectError);
}

// The import program refuses a bad command line, and without the
// browser's importer it writes nothing.
TEST(ImportProgram, BadCommandLinesAndAMissingImporterWriteNothing) {
    TempRoot root;
    const std::string project = root.File("imported");
    const std::string text = "opc.tcp://127.0.0.1:1,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{}, 1},
        {{"--project", project, "--connection", "PLC1", text}, 1},  // no folder
        {{"--project", project, "--connection", "PLC1", "--cycle", "fast", text, "i=85"}, 1},
        {{"--project", project, "--connection", "PLC1", "--unknown", text, "i=85"}, 1},
        // Nothing registered in this platform root: no importer to create.
        {{"--project", project, "--connection", "PLC1", text, "i=85"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {PEXOL_IMPORT_PROGRAM};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.size());
        EXPECT_EQ(ChildProcess(arguments).Wait(), c.status);
        EXPECT_FALSE(std::filesystem::exists(project));
    }
}

// What the project or the command line refuses is said before the importer
// is asked (none is registered here: a run that gets that far says it
// cannot create one), and an error about the file names a line it has.
// A connection whose text names another connection's password item is no
// refusal: the host lets two connections share one.
TEST(ImportProgram, WhatIsRefusedIsSaidBeforeTheImportAndNamesTheFilesLine) {
    TempRoot root;
    const std::string shared = "opc.tcp://127.0.0.1:1,1,1,1,operator,OPCUA_PWD_1; <UA2>; 10000; 30000; 10000; 0";
    const std::string file =
        "[project]\nname=Plant\n\n# Line3 logs on as Line1 does\n"
        "[connection]\nname=Line1\ntext=" +
        shared + "\nnumber=1\n\n[connection]\nname=Line3\ntext=" + shared +
        "\nnumber=3\n\n[data]\nname=OPCUA_PWD_1\ncategory=8\nvalue=pw\n";
    const std::string twice =
        "[project]\nname=Plant\n\n# Line3 logs on as Line1 does\n"
        "[connection]\nname=Line1\ntext=" +
        shared + "\nnumber=1\n\n[connection]\nname=Line3\ntext=" + shared + "\n\n\n\n\n\nnumber=1\n";
    // The file's line of the second "number=1".
    const std::string secondNumber =
        std::to_string(std::count(twice.begin(), twice.begin() + static_cast<long>(twice.rfind("number=1")), '\n') + 1);
    const std::string text = "opc.tcp://127.0.0.1:1,1,1,0; <UA2>; 10000; 30000; 10000; 0";
    const std::string notCreated = "pexol-import: the importer QVOpcUa.Importer.1 is not registered";
    struct Case {
        const char* what;
        std::string project;
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"a name the host cannot hold",
         file,
         {"--connection", std::string(34, 'L'), text, "i=85"},
         1,
         "pexol-import: a connection name has 1 to 33 bytes: \"" + std::string(34, 'L') + "\" has 34\n"},
        {"an option pexol-import does not have",
         file,
         {"--connection", "Line4", "--new", "Line4", text, "i=85"},
         1,
         "pexol-import: no option --new\nusage: pexol-import "},
        {"a text the file cannot hold",
         file,
         {"--connection", "Line4", "opc.tcp://127.0.0.1:1\n,1,1,0; <UA2>; 10000; 30000; 10000; 0", "i=85"},
         2,
         "pexol-import: the project cannot take connection Line4: a value of \"text\" holds a line break or NUL and "
         "cannot be stored; nothing is written\n"},
        {"two connections of one number",
         twice,
         {"--connection", "Line3", shared, "i=85"},
         2,
         "project.pexol:" + secondNumber + ": connections \"Line1\" and \"Line3\" have the same number 1"},
        {"into a connection sharing another's item", file, {"--connection", "Line3", shared, "i=85"}, 2, notCreated},
        // A connection the project holds is taken by its name, with its own
        // text; one it does not hold needs its text.
        {"by the name of a connection the project holds",
         file,
         {"--connection", "Line1", "ns=1;s=Dynamic"},
         2,
         notCreated},
        {"by a name the project does not hold",
         file,
         {"--connection", "Line4", "i=85", "ns=1;s=Dynamic"},
         1,
         "pexol-import: the project has no connection Line4 to take the text of: give its connection text before the "
         "folders\n"},
        {"by name without a folder", file, {"--connection", "Line1"}, 1, "usage: pexol-import "},
        {"a new one naming an existing item", file, {"--connection", "Line7", shared, "i=85"}, 2, notCreated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.Write("plant/project.pexol", c.project);
        std::vector<std::string> arguments = {
            "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", PEXOL_IMPORT_PROGRAM, "--project", root.File("plant")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess import(arguments);
        std::string output;
        for (std::string line = import.ReadLine(); !line.empty(); line = import.ReadLine())
            output += line + "\n";
        EXPECT_EQ(import.Wait(), c.status) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_EQ(output.find(c.said == notCreated ? "same number" : notCreated), std::string::npos) << output;
        EXPECT_EQ(root.Read("plant/project.pexol"), c.project);
    }
}

}  // namespace
