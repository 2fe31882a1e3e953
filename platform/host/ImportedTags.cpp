#include "platform/host/ImportedTags.h"

#include <charconv>
#include <set>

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

std::string Describe(const ImportedObject& object) {
    for (int32_t number : {kId, kName})
        if (const std::string* text = Field(object, number))
            return *text;
    return "(an object without id or name)";
}

// "name", "name and address", "name, address and namespace".
std::string MissingFields(const std::vector<const char*>& missing) {
    std::string text;
    for (size_t i = 0; i < missing.size(); ++i)
        text += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + std::string(missing[i]);
    return text;
}

// Why an object with name, address and namespace is no host tag; empty
// when it is one.
std::string NotATag(const ImportedObject& object, const std::string* typeText) {
    // The reader's type of a tag: 1 a variable, 3 a variable of a structure;
    // 2, 4 and 8 (or the texts of 2 and 4) an object.
    const std::string* kind = Field(object, kType);
    if (kind && (*kind == "2" || *kind == "4" || *kind == "8" || *kind == "STRUCT" || *kind == "STRUCTMEMBER"))
        return "an object, not a variable: import its node id for its variables";
    // The reader's OPC UA type text carries an array's dimensions ("Double[3]").
    const std::string* uaType = Field(object, kOpcUaDataType);
    if (!typeText) {
        const std::string* dimension = Field(object, kArrayDimension);
        const std::string shape = uaType ? *uaType : dimension ? *dimension : "";
        return "an array" + (shape.empty() ? std::string() : " (" + shape + ")") +
               " has no host data type: a host tag holds one value";
    }
    return "data type " + (uaType ? *uaType + " (" + *typeText + ")" : *typeText) + " has no host data type";
}

// The host namespace number standing for uri: the project's own, else the
// next free one from 1 on, added to the project.
uint32_t NamespaceNumber(Project& project, const std::string& uri) {
    for (const auto& [number, known] : project.namespaces)
        if (known == uri)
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
            const std::string text = winapi::WideToUtf8(listing.substr(field, fieldEnd - field));
            const size_t equals = text.find('=');
            int32_t number = 0;
            if (equals != std::string::npos) {
                auto [ptr, ec] = std::from_chars(text.data(), text.data() + equals, number);
                if (ec == std::errc() && ptr == text.data() + equals)
                    object[number] = text.substr(equals + 1);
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
                                         const std::vector<ImportedObject>& objects, uint32_t cycle) {
    std::vector<std::string> skipped;
    std::set<std::string> names;
    for (const ProjectTag& tag : project.tags)
        if (tag.connection == connection)
            names.insert(tag.name);
    for (const ImportedObject& object : objects) {
        const std::string* name = Field(object, kName);
        const std::string* address = Field(object, kAddress);
        const std::string* uri = Field(object, kNamespace);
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
        // An array's data type is empty: the host has no array tags.
        const std::string* typeText = Field(object, kDataType);
        int32_t dataType = 0;
        if (typeText) {
            auto [ptr, ec] = std::from_chars(typeText->data(), typeText->data() + typeText->size(), dataType);
            if (ec != std::errc() || ptr != typeText->data() + typeText->size())
                dataType = 0;
        }
        const std::optional<HostTagType> host = HostTypeOfImported(dataType);
        if (!host) {
            skipped.push_back(Describe(object) + ": " + NotATag(object, typeText));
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
        tag.ns = NamespaceNumber(project, *uri);
        project.tags.push_back(std::move(tag));
    }
    return skipped;
}

}  // namespace host
