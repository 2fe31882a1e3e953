// Tags imported through the tag browser's reader, turned into host tags of
// a project: the test engineering system's side of an import. The reader
// names data types in the engineering system's numbering (TAG_DATATYPE);
// the host's own numbering differs, so each imported type is translated by
// the table in README.md beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/Project.h"

namespace host {

// One object of a reader listing: its property values by property number.
using ImportedObject = std::map<int32_t, std::string>;

// The objects of the importer driver's listing: one line per object,
// "number=value" fields separated by tabs; the text is UTF-16, the values
// come back as UTF-8.
std::vector<ImportedObject> ParseListing(const std::wstring& listing);

struct HostTagType {
    uint32_t type;  // host data type
    uint32_t bits;  // size of the value in bits
};

// The host data type for an engineering-system data-type number; none for
// the types the host cannot hold as a tag.
std::optional<HostTagType> HostTypeOfImported(int32_t dataType);

// Adds the importable objects as tags of `connection` with read cycle
// `cycle` (ms): the address as imported, the namespace URI as a host
// namespace number (a URI the project does not know yet gets the next free
// number from 1 on), the name made unique within the connection. A URI of
// the project is the server's of the same letters; one that differs only
// in letter case stands for it only where the server (as far as the
// listing shows) has no URI of exactly the project's letters. An object
// the connection has as a tag already (the same address and namespace) is
// not added again: that tag's name goes to `present`. Answers one line per
// object left out, saying why.
std::vector<std::string> AddImportedTags(Project& project, const std::string& connection,
                                         const std::vector<ImportedObject>& objects, uint32_t cycle,
                                         std::vector<std::string>* present = nullptr);

}  // namespace host
