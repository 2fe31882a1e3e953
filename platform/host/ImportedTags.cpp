#include "platform/host/ImportedTags.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>
#include <utility>

#include "platform/host/ImporterWrapper.h"
#include "platform/winapi/Text.h"

namespace host {
namespace {

// The reader's property numbers the import uses.
constexpr int32_t kId = 10;
constexpr int32_t kName = 11;
constexpr int32_t kType = 12;
constexpr int32_t kDataType = 21;
constexpr int32_t kAddress = 25;
constexpr int32_t kNamespace = 28;
constexpr int32_t kOpcUaDataType = 1000;
constexpr int32_t kArrayDimension = 1004;

struct TypeRow {
    int32_t imported;  // engineering-system data-type number
    HostTagType host;
};

// A text tag holds 32 bytes; a raw tag is sized by each value it receives
// (the channel sets the size).
constexpr TypeRow kTypes[] = {
    {1, {1, 8}},      // Boolean -> bool
    {2, {2, 8}},      // SByte -> int8
    {6, {3, 8}},      // Byte -> uint8
    {3, {4, 16}},     // Int16 -> int16
    {7, {5, 16}},     // UInt16 -> uint16
    {4, {6, 32}},     // Int32 -> int32
    {8, {7, 32}},     // UInt32 -> uint32
    {10, {8, 32}},    // Float -> float
    {11, {9, 64}},    // Double -> double
    {13, {19, 64}},   // DateTime -> date
    {21, {12, 0}},    // ByteString -> raw bytes
    {22, {10, 256}},  // String -> 8-bit text
};

const std::string* Field(const ImportedObject& object, int32_t number) {
    auto it = object.find(number);
    return it == object.end() || it->second.empty() ? nullptr : &it->second;
}

// What a project line cannot hold (it ends at a line break, and the host
// keeps its texts NUL-terminated), said of the text: empty when it can.
std::string UnstorableCharacter(const std::string& text) {
    if (text.find('\n') != std::string::npos)
        return "a line break";
    if (text.find('\r') != std::string::npos)
        return "a carriage return";
    if (text.find('\0') != std::string::npos)
        return "a NUL character";
    return {};
}

// A text in one output line: the characters a line cannot show written as
// the listing writes them.
std::string Quoted(const std::string& text) {
    return "\"" + winapi::WideToUtf8(Nimbra::EscapeListingValue(winapi::Utf8ToWide(text))) + "\"";
}

std::string Describe(const ImportedObject& object) {
    for (int32_t number : {kId, kName})
        if (const std::string* text = Field(object, number))
            return UnstorableCharacter(*text).empty() ? *text : Quoted(*text);
    return "(an object without id or name)";
}

// The reader's type texts of a folder row.
bool IsFolder(const ImportedObject& object) {
    const std::string* type = Field(object, kType);
    if (!type)
        return false;
    for (const char* folder : {"FOLDER_OPCFOLDER", "FOLDEROPCVIEW", "TAGTABLE", "BLOCKFOLDER", "TABLEFOLDER"})
        if (*type == folder)
            return true;
    return false;
}

// "name", "name and address", "name, address and namespace".
std::string MissingFields(const std::vector<const char*>& missing) {
    std::string text;
    for (size_t i = 0; i < missing.size(); ++i)
        text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + std::string(missing[i]);
    return text;
}

// The two numbers of a tag address ("item","<data type>;<value rank>",index)
// and the item before them; false when the address has another form.
struct AddressParts {
    std::string item;
    int32_t dataType = 0;
    int32_t valueRank = -1;
};

bool ParseNumber(const std::string& text, int32_t& number) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

bool SplitAddress(const std::string& address, AddressParts& parts) {
    const size_t numbersEnd = address.rfind("\",");
    if (numbersEnd == std::string::npos || numbersEnd < 2)
        return false;
    const size_t numbersStart = address.rfind('"', numbersEnd - 1);
    if (numbersStart == std::string::npos || numbersStart < 2 || address.compare(numbersStart - 2, 2, "\",") != 0 ||
        address.front() != '"')
        return false;
    const std::string numbers = address.substr(numbersStart + 1, numbersEnd - numbersStart - 1);
    const size_t semicolon = numbers.find(';');
    if (semicolon == std::string::npos || !ParseNumber(numbers.substr(0, semicolon), parts.dataType) ||
        !ParseNumber(numbers.substr(semicolon + 1), parts.valueRank))
        return false;
    parts.item = address.substr(1, numbersStart - 3);
    return true;
}

// The engineering-system data-type number the reader gives a variable of
// the OPC UA built-in type `builtIn` (the data type's numeric id); 0 when
// the host has none.
int32_t ImportedTypeOfBuiltIn(int32_t builtIn) {
    constexpr std::pair<int32_t, int32_t> kBuiltIn[] = {{1, 1}, {2, 2},   {3, 6},   {4, 3},   {5, 7},   {6, 4},
                                                        {7, 8}, {10, 10}, {11, 11}, {12, 22}, {13, 13}, {15, 21}};
    for (const auto& [ua, imported] : kBuiltIn)
        if (ua == builtIn)
            return imported;
    return 0;
}

// "[10000]" or "[2,3]": the dimensions; none for another text.
std::vector<uint64_t> Dimensions(const std::string& text) {
    std::vector<uint64_t> dimensions;
    if (text.size() < 3 || text.front() != '[' || text.back() != ']')
        return dimensions;
    size_t start = 1;
    while (start < text.size() - 1) {
        size_t end = text.find(',', start);
        if (end == std::string::npos || end > text.size() - 1)
            end = text.size() - 1;
        uint64_t number = 0;
        auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, number);
        if (ec != std::errc() || ptr != text.data() + end)
            return {};
        dimensions.push_back(number);
        start = end + 1;
    }
    return dimensions;
}

// The element form the tag sheet writes for an array or matrix element:
// the scalar's numbers and the indexes in brackets, the first element's.
std::string FirstElementAddress(const AddressParts& parts, size_t rank) {
    std::string indexes;
    for (size_t i = 0; i < rank; ++i)
        indexes += i == 0 ? "0" : ",0";
    return "\"" + parts.item + "\",\"" + std::to_string(parts.dataType) + ";-1\",[" + indexes + "]";
}

// "index 0 to 9999" or "indexes 0 to 1, 0 to 2".
std::string IndexRanges(const std::vector<uint64_t>& dimensions) {
    std::string text = dimensions.size() > 1 ? "indexes " : "index ";
    for (size_t i = 0; i < dimensions.size(); ++i)
        text += (i == 0 ? "0 to " : ", 0 to ") + std::to_string(dimensions[i] - 1);
    return text;
}

// Why an object with name, address and namespace is no host tag. The
// reader's type of a tag tells nothing here: every node of a tag listing
// comes as the same kind of tag copy, a variable as an object. The address
// does tell: the reader gives an object data type 0 and value rank -1, a
// variable its data type's numeric id (-1 when it has none) and its value
// rank.
std::string NotATag(const ImportedObject& object, const std::string& address, const std::string* typeText) {
    AddressParts parts;
    const bool known = SplitAddress(address, parts);
    // The reader's OPC UA type text carries an array's dimensions ("Double[3]").
    const std::string* uaType = Field(object, kOpcUaDataType);
    const std::string* dimensionText = Field(object, kArrayDimension);
    if (known && parts.dataType == 0 && parts.valueRank == -1 && !uaType && !dimensionText)
        return "an object, not a variable: import its node id for its variables";
    const std::vector<uint64_t> dimensions = Dimensions(dimensionText ? *dimensionText : "");
    const std::string elementType = uaType ? uaType->substr(0, uaType->find('[')) : "";
    if ((known && parts.valueRank != -1) || dimensions.size() > 0) {
        const bool matrix = dimensions.size() > 1 || (known && parts.valueRank > 1);
        std::string why = matrix ? "a matrix" : "an array";
        if (!elementType.empty() || dimensionText)
            why += " (" + elementType + (dimensionText ? *dimensionText : "") + ")";
        // The host serves tags of many values, but the import makes a tag
        // of one value each: an element is what it can offer.
        if (known && ImportedTypeOfBuiltIn(parts.dataType) == 0)
            return why + ": its elements' data type " +
                   (elementType.empty() ? "i=" + std::to_string(parts.dataType) : elementType) +
                   " has no host data type";
        if (std::find(dimensions.begin(), dimensions.end(), 0) != dimensions.end())
            return why + " without elements: no element to import";
        why += ": the import makes tags of one value";
        const size_t rank = !dimensions.empty()            ? dimensions.size()
                            : known && parts.valueRank > 1 ? static_cast<size_t>(parts.valueRank)
                                                           : 1;
        if (!known)
            return why;
        why += "; import one element as " + FirstElementAddress(parts, rank);
        if (!dimensions.empty() && (dimensions.size() > 1 || dimensions[0] > 1))
            why += " (" + IndexRanges(dimensions) + ")";
        return why;
    }
    std::string type = elementType;
    // A data type that is not built in is named with its number from the
    // address (i=884 (Range)).
    constexpr int32_t kLastBuiltIn = 25;
    if (!type.empty() && known && parts.dataType > kLastBuiltIn)
        type = "i=" + std::to_string(parts.dataType) + " (" + type + ")";
    if (type.empty() && typeText && *typeText != "0")
        type = *typeText;
    if (type.empty())
        type = known && parts.dataType > 0 ? "i=" + std::to_string(parts.dataType) : "unknown";
    return "data type " + type + " has no host data type";
}

// Why the project cannot store the object's name, address or namespace;
// empty when it can. The object is named by its node id then, as its name
// cannot be shown.
std::string Unstorable(const std::string& name, const std::string& address, const std::string& uri) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"name", &name}, {"address", &address}, {"namespace URI", &uri}};
    for (const auto& [what, text] : fields) {
        const std::string character = UnstorableCharacter(*text);
        if (!character.empty())
            return std::string("its ") + what + " " + Quoted(*text) + " holds " + character +
                   ", which a host project cannot store";
    }
    return {};
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return winapi::EqualsNoCase(winapi::Utf8ToWide(a), winapi::Utf8ToWide(b));
}

// The namespace URIs the listing shows the server has.
std::set<std::string> ServerUris(const std::vector<ImportedObject>& objects) {
    std::set<std::string> uris;
    for (const ImportedObject& object : objects)
        if (const std::string* uri = Field(object, kNamespace))
            uris.insert(*uri);
    return uris;
}

// Whether the project's URI `known` stands for the server's `uri` as the
// road resolves it: the same letters; or letters that differ only in case,
// where the server has neither a URI of known's letters nor another one
// that differs from them only in case. Two namespaces of one server whose
// URIs differ only in case stay two.
bool StandsFor(const std::string& known, const std::string& uri, const std::set<std::string>& serverUris) {
    if (known == uri)
        return true;
    if (serverUris.count(known) != 0 || !EqualsNoCase(known, uri))
        return false;
    return std::none_of(serverUris.begin(), serverUris.end(),
                        [&](const std::string& other) { return other != uri && EqualsNoCase(other, known); });
}

// The host namespace number standing for uri: the project's own (the same
// letters first), else the next free one from 1 on, added to the project.
uint32_t NamespaceNumber(Project& project, const std::string& uri, const std::set<std::string>& serverUris) {
    for (const auto& [number, known] : project.namespaces)
        if (known == uri)
            return number;
    for (const auto& [number, known] : project.namespaces)
        if (StandsFor(known, uri, serverUris))
            return number;
    uint32_t number = 1;
    while (project.namespaces.count(number))
        ++number;
    project.namespaces[number] = uri;
    return number;
}

}  // namespace

std::vector<ImportedObject> ParseListing(const std::wstring& listing) {
    std::vector<ImportedObject> objects;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find(L'\n', start);
        if (end == std::wstring::npos)
            end = listing.size();
        ImportedObject object;
        size_t field = start;
        while (field < end) {
            size_t fieldEnd = listing.find(L'\t', field);
            if (fieldEnd == std::wstring::npos || fieldEnd > end)
                fieldEnd = end;
            const std::wstring_view text(listing.data() + field, fieldEnd - field);
            const size_t equals = text.find(L'=');
            if (equals != std::wstring_view::npos) {
                const std::string digits = winapi::WideToUtf8(std::wstring(text.substr(0, equals)));
                int32_t number = 0;
                auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
                if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size())
                    object[number] = winapi::WideToUtf8(Nimbra::UnescapeListingValue(text.substr(equals + 1)));
            }
            field = fieldEnd + 1;
        }
        if (!object.empty())
            objects.push_back(std::move(object));
        start = end + 1;
    }
    return objects;
}

std::optional<HostTagType> HostTypeOfImported(int32_t dataType) {
    for (const TypeRow& row : kTypes)
        if (row.imported == dataType)
            return row.host;
    return std::nullopt;
}

std::vector<std::string> AddImportedTags(Project& project, const std::string& connection,
                                         const std::vector<ImportedObject>& objects, uint32_t cycle,
                                         std::vector<std::string>* present) {
    std::vector<std::string> skipped;
    const std::set<std::string> serverUris = ServerUris(objects);
    std::set<std::string> names;
    for (const ProjectTag& tag : project.tags)
        if (tag.connection == connection)
            names.insert(tag.name);
    for (const ImportedObject& object : objects) {
        const std::string* name = Field(object, kName);
        const std::string* address = Field(object, kAddress);
        const std::string* uri = Field(object, kNamespace);
        // A folder comes without address or namespace: it is no tag, as
        // an object is none.
        if (!address && IsFolder(object)) {
            skipped.push_back(Describe(object) + ": a folder, not a variable: import its node id for its variables");
            continue;
        }
        std::vector<const char*> missing;
        if (!name)
            missing.push_back("name");
        if (!address)
            missing.push_back("address");
        if (!uri)
            missing.push_back("namespace");
        if (!missing.empty()) {
            skipped.push_back(Describe(object) + ": lacks its " + MissingFields(missing));
            continue;
        }
        // Left out alone: the other objects are imported.
        const std::string unstorable = Unstorable(*name, *address, *uri);
        if (!unstorable.empty()) {
            skipped.push_back(Describe(object) + ": " + unstorable);
            continue;
        }
        // An array's data type is empty: the import makes no array tags.
        const std::string* typeText = Field(object, kDataType);
        int32_t dataType = 0;
        if (typeText) {
            auto [ptr, ec] = std::from_chars(typeText->data(), typeText->data() + typeText->size(), dataType);
            if (ec != std::errc() || ptr != typeText->data() + typeText->size())
                dataType = 0;
        }
        const std::optional<HostTagType> host = HostTypeOfImported(dataType);
        if (!host) {
            skipped.push_back(Describe(object) + ": " + NotATag(object, *address, typeText));
            continue;
        }
        // A tag the project has already (an import made before) stays as
        // the project holds it: the engineer may have changed it since.
        const auto same = std::find_if(project.tags.begin(), project.tags.end(), [&](const ProjectTag& tag) {
            auto known = project.namespaces.find(tag.ns);
            return tag.connection == connection && tag.address == *address && known != project.namespaces.end() &&
                   StandsFor(known->second, *uri, serverUris);
        });
        if (same != project.tags.end()) {
            if (present)
                present->push_back(same->name);
            continue;
        }
        ProjectTag tag;
        tag.name = *name;
        for (int copy = 2; names.count(tag.name); ++copy)
            tag.name = *name + "_" + std::to_string(copy);
        names.insert(tag.name);
        tag.connection = connection;
        tag.address = *address;
        tag.type = host->type;
        tag.bits = host->bits;
        tag.cycle = cycle;
        tag.ns = NamespaceNumber(project, *uri, serverUris);
        project.tags.push_back(std::move(tag));
    }
    return skipped;
}

}  // namespace host
