/*
 * Answers typed queries on one XML document through libxml2's XPath. Loading parses the bytes of a
 * file into a tree and keeps both; a getter then builds a fresh XPath context on that tree,
 * evaluates the key and converts the text of the selected nodes. Inside the getters a standard
 * exception or a null result becomes false, while load and parse let their exceptions out. The
 * tree is owned through a raw pointer, so replacing it must free the old one.
 */
#include "framework/ConfigMgtXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "framework/TextConvert.h"

namespace utils {
namespace {

// Every XPath context gets all six, in this order.
constexpr struct {
    // The name that keys use. Matching goes by the URI, so a file may bind the same URI to another
    // prefix or make it the default namespace.
    const char* prefix;
    const char* uri;
} kNamespaces[] = {
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"ua", "http://opcfoundation.org/UA/2008/02/Types.xsd"},
    {"s1", "http://opcfoundation.org/UA/2011/03/SecuredApplication.xsd"},
    {"s2", "http://opcfoundation.org/UA/SDK/Configuration.xsd"},
    {"s3", ConfigNamespaceApplicationConfiguration},
    {"qv", ConfigNamespaceUaChannel},
};

// libxml2 strings are unsigned char; the cast changes the type only, so the text must outlive the
// use of the result.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// These deleters let the unique_ptr aliases release libxml2 objects on every way out, exceptions
// included.
struct ContextDeleter {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using ContextPtr = std::unique_ptr<xmlXPathContext, ContextDeleter>;
using ObjectPtr = std::unique_ptr<xmlXPathObject, ObjectDeleter>;

// The context only refers to the document and does not free it. Null means it could not be set up.
ContextPtr NewContext(xmlDoc* document) {
    ContextPtr context(xmlXPathNewContext(document));
    if (!context)
        return nullptr;
    // A bad key is answered with false; libxml2's report of it is dropped.
    context->error = [](void*, auto) {};
    // An expression with an unregistered prefix fails to evaluate, so a context lacking one of
    // them is given up.
    for (const auto& ns : kNamespaces) {
        if (xmlXPathRegisterNs(context.get(), X(ns.prefix), X(ns.uri)) != 0)
            return nullptr;
    }
    return context;
}

// Null for a key that is not a valid expression. The nodes in the result belong to the document,
// so the result must be dropped before the tree is freed; the context may go earlier.
ObjectPtr Evaluate(xmlXPathContext* context, const std::wstring& key) {
    const std::string expression = WideToUtf8Strict(key);
    return ObjectPtr(xmlXPathEvalExpression(X(expression.c_str()), context));
}

// For an element this is the joined text of all its descendants. libxml2 allocates the buffer,
// hence the copy and the xmlFree.
std::string NodeText(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content)
        return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// Exact match without trimming: " true" with a leading blank reads as false.
bool ToBool(const std::string& text) { return text == "true" || text == "True" || text == "TRUE" || text == "1"; }
// Takes the leading number: "12ms" gives 12, and text without one gives 0.
int32_t ToInt(const std::string& text) { return std::atoi(text.c_str()); }
// The decimal separator follows the C locale of the process.
float ToFloat(const std::string& text) { return static_cast<float>(std::atof(text.c_str())); }
std::wstring ToWide(const std::string& text) { return Utf8ToWideStrict(text); }
// The UTF-8 text itself as bytes, with no decoding: "AB" gives 0x41 and 0x42.
std::vector<uint8_t> ToBytes(const std::string& text) { return {text.begin(), text.end()}; }

xmlDoc* ParseDocument(const std::string& bytes) {
    // The parser takes its size as an int, so a longer buffer must be refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX))
        throw std::runtime_error("invalid argument");
    xmlDoc* document = xmlParseMemory(bytes.data(), static_cast<int>(bytes.size()));
    if (!document)
        throw std::runtime_error("invalid argument");
    return document;
}

// Throws instead of returning null, so callers need a try block. A valid expression that yields no
// node set, such as count(//a), is refused too.
ObjectPtr EvaluateNodeSet(xmlDoc* document, const std::wstring& key) {
    ContextPtr context = document ? NewContext(document) : nullptr;
    if (!context)
        throw std::invalid_argument("failed to create XPath context");
    ObjectPtr result = Evaluate(context.get(), key);
    if (!result || result->type != XPATH_NODESET)
        throw std::invalid_argument("invalid XPath expression");
    return result;
}

// libxml2 may represent an empty selection by a null node set.
int NodeCount(const xmlXPathObject& result) { return result.nodesetval ? result.nodesetval->nodeNr : 0; }

// False when the file cannot be opened or read. Other processes may hold
// it open for writing meanwhile; a plain read-only open shares it here.
bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    try {
        std::ifstream file(WideToUtf8Strict(path), std::ios::binary);
        if (!file)
            return false;
        // An empty file counts as read, so load then throws on it instead of falling back to the
        // held content.
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return !file.bad();
    } catch (const std::exception&) {
        // An unreadable name, a folder, a failing device.
        return false;
    }
}

}  // namespace

CConfigMgtXml::CConfigMgtXml() { xmlCheckVersion(20906); }

CConfigMgtXml::~CConfigMgtXml() {
    if (document_)
        xmlFreeDoc(document_);
}

void CConfigMgtXml::initialize(const application_ref&) {}
void CConfigMgtXml::uninitialize(const application_ref&) {}
int32_t CConfigMgtXml::get_state() { return state_; }

void CConfigMgtXml::load(const std::wstring& path) {
    std::string bytes;
    if (ReadWholeFile(path, bytes)) {
        // The new bytes replace the old only once they parse, so a file
        // caught half-written keeps the reader on the last good content.
        xmlDoc* document = ParseDocument(bytes);
        if (document_)
            xmlFreeDoc(document_);
        document_ = document;
        content_ = std::move(bytes);
    } else {
        // With no readable file the held content is parsed again. Before the first successful load
        // it is empty, so this throws.
        parse();
    }
    // The value of fwk_state_active. It is reached only when nothing threw, so a failed reload
    // leaves the state as it was.
    state_ = 64;
}

// Parses before freeing, so a throw leaves document_ pointing at the old, still valid tree.
void CConfigMgtXml::parse() {
    xmlDoc* document = ParseDocument(content_);
    if (document_)
        xmlFreeDoc(document_);
    document_ = document;
}

// Takes the first entry of the node set and ignores further ones. An existing but empty element is
// a hit with empty text.
bool CConfigMgtXml::lookup_single(const std::wstring& key, std::string& text) {
    text.clear();
    if (!document_)
        return false;
    ContextPtr context = NewContext(document_);
    if (!context)
        return false;
    ObjectPtr result = Evaluate(context.get(), key);
    if (!result || result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr < 1)
        return false;
    text = NodeText(result->nodesetval->nodeTab[0]);
    return true;
}

// Converts before assigning, so a throwing conversion leaves value alone. For a node with the text
// "42", get_int gets "42" from lookup_single and 42 from ToInt; an empty node gives 0 and true.
template <class T, class Convert>
bool CConfigMgtXml::get_scalar(const std::wstring& key, T& value, Convert convert) {
    try {
        std::string text;
        if (!lookup_single(key, text))
            return false;
        value = convert(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Converts every selected node in node-set order; nodes "1", "2" and "x" read through ToInt give
// 1, 2, 0. An empty selection returns false and keeps the caller's list.
template <class T, class Convert>
bool CConfigMgtXml::get_list(const std::wstring& key, std::vector<T>& values, Convert convert) {
    try {
        const ObjectPtr result = EvaluateNodeSet(document_, key);
        const int count = NodeCount(*result);
        if (count < 1)
            return false;
        // Filled aside, so a conversion failing half-way leaves the
        // caller's list as it was.
        std::vector<T> converted;
        converted.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            converted.push_back(convert(NodeText(result->nodesetval->nodeTab[i])));
        values = std::move(converted);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CConfigMgtXml::get_string(const std::wstring& key, std::wstring& value) { return get_scalar(key, value, ToWide); }

bool CConfigMgtXml::get_bool(const std::wstring& key, bool& value) { return get_scalar(key, value, ToBool); }

bool CConfigMgtXml::get_float(const std::wstring& key, float& value) { return get_scalar(key, value, ToFloat); }

bool CConfigMgtXml::get_int(const std::wstring& key, int32_t& value) { return get_scalar(key, value, ToInt); }

bool CConfigMgtXml::get_bytes(const std::wstring& key, std::vector<uint8_t>& value) {
    return get_scalar(key, value, ToBytes);
}

bool CConfigMgtXml::get_string_list(const std::wstring& key, std::vector<std::wstring>& values) {
    return get_list(key, values, ToWide);
}

bool CConfigMgtXml::get_bool_list(const std::wstring& key, std::vector<bool>& values) {
    return get_list(key, values, ToBool);
}

bool CConfigMgtXml::get_float_list(const std::wstring& key, std::vector<float>& values) {
    return get_list(key, values, ToFloat);
}

bool CConfigMgtXml::get_int_list(const std::wstring& key, std::vector<int32_t>& values) {
    return get_list(key, values, ToInt);
}

// Selecting nothing is an answer here: count becomes 0 and the result is true. False means that
// there is no document or that the key did not yield a node set.
bool CConfigMgtXml::get_node_count(const std::wstring& key, int32_t& count) {
    try {
        count = NodeCount(*EvaluateNodeSet(document_, key));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace utils
