/*
 * Lets the C stack size, write, read and destroy SDK objects that it holds only as untyped
 * pointers. The sizing, encoding and decoding callbacks wrap the stack's coder, call the object's
 * virtual Encode or Decode, and run inside Guarded, which turns exceptions into status codes. Type
 * records carry these callbacks; one function swaps the stack's own records for SDK copies before
 * the serializer starts, and another adds further tables to the running stack.
 */
#include "uasdk/encoding/EncodeableType.h"

#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "platform/uastack/opcua_proxystub.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/Encoder.h"
#include "uasdk/encoding/EncodingLimits.h"

namespace Opc::Ua {
namespace {

// The pointer must be the address of the IEncodeable part, as the record factories return it: a
// cast from void* adjusts nothing, so the address of another part of the object would not work.
IEncodeable* Object(void* object) { return static_cast<IEncodeable*>(object); }

// Turns the failure being handled into a status code for the stack.
OpcUa_StatusCode FailureStatus(OpcUa_StatusCode other, bool keepStatusCodes) noexcept {
    try {
        // Rethrows the exception in flight to sort it by type, so this may run only inside a catch
        // block; with nothing in flight, the throw ends the process.
        throw;
    } catch (const CStatusCodeException& e) {
        // With the flag off, the code is dropped and the general status at the end is returned.
        if (keepStatusCodes)
            return e.GetStatusCode();
    } catch (uint32_t code) {
        if (keepStatusCodes)
            return code;
    } catch (const std::exception& e) {
        TraceException("type record callback failed: %s", e.what());
    } catch (...) {
        TraceException("type record callback failed");
    }
    return other;
}

template <class F>
OpcUa_StatusCode Guarded(OpcUa_StatusCode other, bool keepStatusCodes, F&& body) noexcept {
    try {
        // Taken inside the try, so an exception for too deep nesting becomes a status as well.
        detail::NestingLevel level;
        body();
        return OpcUa_Good;
    } catch (...) {
        return FailureStatus(other, keepStatusCodes);
    }
}

}  // namespace

void EncodeableInitialize(void*) {}

void EncodeableClear(void* object) {
    if (object != nullptr)
        Object(object)->~IEncodeable();
}

OpcUa_StatusCode EncodeableGetSize(void* object, OpcUa_Encoder* encoder, OpcUa_Int32* size) {
    *size = 0;
    return Guarded(OpcUa_BadEncodingError, true, [&] {
        CEncoder sdkEncoder(encoder);
        // Encode adds to the total, which is why it was zeroed first; a non-null size asks for
        // counting instead of writing.
        Object(object)->Encode(sdkEncoder, "", size);
    });
}

OpcUa_StatusCode EncodeableEncode(void* object, OpcUa_Encoder* encoder) {
    return Guarded(OpcUa_BadEncodingError, true, [&] {
        CEncoder sdkEncoder(encoder);
        Object(object)->Encode(sdkEncoder, nullptr, nullptr);
    });
}

OpcUa_StatusCode EncodeableDecode(void* object, OpcUa_Decoder* decoder) {
    return Guarded(OpcUa_BadDecodingError, true, [&] {
        CDecoder sdkDecoder(decoder);
        Object(object)->Decode(sdkDecoder, nullptr);
    });
}

OpcUa_StatusCode MessageEncode(void* object, OpcUa_Encoder* encoder) {
    return Guarded(OpcUa_BadEncodingError, false, [&] {
        CEncoder sdkEncoder(encoder);
        Object(object)->Encode(sdkEncoder, nullptr, nullptr);
    });
}

OpcUa_StatusCode MessageDecode(void* object, OpcUa_Decoder* decoder) {
    return Guarded(OpcUa_BadDecodingError, false, [&] {
        CDecoder sdkDecoder(decoder);
        Object(object)->Decode(sdkDecoder, nullptr);
    });
}

void UseSdkCopiesOfKnownTypes() {
    static std::mutex mutex;
    // The copies never move (a deque keeps its elements in place) and are
    // found again by the stack record they copy.
    static std::deque<EncodeableTypeDescriptor> copies;
    static std::map<const OpcUa_EncodeableType*, EncodeableTypeDescriptor*> copyOf;
    const std::lock_guard<std::mutex> lock(mutex);
    for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry) {
        OpcUa_EncodeableType* record = *entry;
        bool isCopy = false;
        // An entry that already points at a copy must be left alone, or a second run would copy
        // the copy.
        for (const auto& [original, copy] : copyOf)
            isCopy = isCopy || reinterpret_cast<OpcUa_EncodeableType*>(copy) == record;
        if (isCopy)
            continue;
        auto found = copyOf.find(record);
        if (found == copyOf.end()) {
            EncodeableTypeDescriptor& copy = copies.emplace_back();
            copy.TypeName = record->TypeName;
            copy.TypeId = record->TypeId;
            copy.BinaryEncodingTypeId = record->BinaryEncodingTypeId;
            copy.XmlEncodingTypeId = record->XmlEncodingTypeId;
            copy.NamespaceUri = record->NamespaceUri;
            copy.AllocationSize = record->AllocationSize;
            copy.Initialize = record->Initialize;
            copy.Clear = record->Clear;
            copy.GetSize = record->GetSize;
            copy.Encode = record->Encode;
            copy.Decode = record->Decode;
            copy.BaseType = nullptr;
            copy.Create = nullptr;
            copy.Clone = nullptr;
            found = copyOf.emplace(record, &copy).first;
        }
        *entry = reinterpret_cast<OpcUa_EncodeableType*>(found->second);
    }
}

void AddTypesToStack(const EncodeableTypeDescriptor* const* table) {
    // The cast relies on a descriptor starting with the stack's own record fields in the same
    // order.
    ThrowIfBadStatus(OpcUa_ProxyStub_AddTypes(
        reinterpret_cast<OpcUa_EncodeableType**>(const_cast<EncodeableTypeDescriptor**>(table))));
}

}  // namespace Opc::Ua
