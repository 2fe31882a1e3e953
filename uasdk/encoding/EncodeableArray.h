// Arrays of structures and of enumeration values as the encoder and decoder
// see them: a size, elements by index, a resize and the element's record.
// The implementations hold their elements by value in one vector.
//
// Neither interface has a virtual destructor: the arrays are members of the
// structures that hold them and die with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uasdk/base/Encodeable.h"
#include "uasdk/encoding/EnumTypeDescriptor.h"

namespace Opc::Ua {

// BadInvalidArgument for an index at or beyond the size.
[[noreturn]] void ThrowArrayIndexOutOfRange();

class IEncodeableArray {
public:
    virtual int32_t size() const = 0;
    virtual IEncodeable* element(uint32_t index) = 0;
    virtual const IEncodeable* element(uint32_t index) const = 0;
    // Keeps the first count elements, or appends default ones up to count.
    virtual void resize(uint32_t count) = 0;
    // Room for count elements, so that growing up to it moves none: the
    // structures copy as they move, every value they hold.
    virtual void reserve(uint32_t count) = 0;
    // The memory one element takes.
    virtual size_t elementBytes() const = 0;
    virtual const EncodeableTypeDescriptor* elementType() const = 0;

protected:
    IEncodeableArray() = default;
    IEncodeableArray(const IEncodeableArray&) = default;
    IEncodeableArray& operator=(const IEncodeableArray&) = default;
    ~IEncodeableArray() = default;
};

class IEnumeratedArray {
public:
    virtual int32_t size() const = 0;
    virtual int32_t* element(uint32_t index) = 0;
    virtual const int32_t* element(uint32_t index) const = 0;
    virtual void resize(uint32_t count) = 0;
    virtual const EnumTypeDescriptor* enumerationType() const = 0;

protected:
    IEnumeratedArray() = default;
    IEnumeratedArray(const IEnumeratedArray&) = default;
    IEnumeratedArray& operator=(const IEnumeratedArray&) = default;
    ~IEnumeratedArray() = default;
};

template <class T>
class CEncodeableArray : public std::vector<T>, public IEncodeableArray {
public:
    using std::vector<T>::vector;
    CEncodeableArray() = default;
    CEncodeableArray(const CEncodeableArray&) = default;
    CEncodeableArray(CEncodeableArray&&) noexcept = default;
    CEncodeableArray& operator=(const CEncodeableArray&) = default;
    CEncodeableArray& operator=(CEncodeableArray&&) noexcept = default;
    virtual ~CEncodeableArray() = default;

    int32_t size() const override { return static_cast<int32_t>(std::vector<T>::size()); }
    IEncodeable* element(uint32_t index) override { return &At(index); }
    const IEncodeable* element(uint32_t index) const override {
        return &const_cast<CEncodeableArray*>(this)->At(index);
    }
    void resize(uint32_t count) override { std::vector<T>::resize(count); }
    void reserve(uint32_t count) override { std::vector<T>::reserve(count); }
    size_t elementBytes() const override { return sizeof(T); }
    // The record of T, the same that T's GetEncodeableType gives.
    const EncodeableTypeDescriptor* elementType() const override {
        static const EncodeableTypeDescriptor* const type = T().GetEncodeableType();
        return type;
    }

private:
    T& At(uint32_t index) {
        if (index >= std::vector<T>::size())
            ThrowArrayIndexOutOfRange();
        return (*this)[index];
    }
};

// The record of an enumeration type; defined next to each enumeration that
// arrays are made of.
template <class T>
const EnumTypeDescriptor* EnumTypeOf();

// T is an enumeration stored as 32 bits.
template <class T>
class CEnumeratedArray : public std::vector<T>, public IEnumeratedArray {
    static_assert(sizeof(T) == sizeof(int32_t), "enumeration values are 32 bits");

public:
    using std::vector<T>::vector;
    CEnumeratedArray() = default;
    CEnumeratedArray(const CEnumeratedArray&) = default;
    CEnumeratedArray(CEnumeratedArray&&) noexcept = default;
    CEnumeratedArray& operator=(const CEnumeratedArray&) = default;
    CEnumeratedArray& operator=(CEnumeratedArray&&) noexcept = default;
    virtual ~CEnumeratedArray() = default;

    int32_t size() const override { return static_cast<int32_t>(std::vector<T>::size()); }
    int32_t* element(uint32_t index) override { return reinterpret_cast<int32_t*>(&At(index)); }
    const int32_t* element(uint32_t index) const override {
        return reinterpret_cast<const int32_t*>(&const_cast<CEnumeratedArray*>(this)->At(index));
    }
    void resize(uint32_t count) override { std::vector<T>::resize(count); }
    const EnumTypeDescriptor* enumerationType() const override { return EnumTypeOf<T>(); }

private:
    T& At(uint32_t index) {
        if (index >= std::vector<T>::size())
            ThrowArrayIndexOutOfRange();
        return (*this)[index];
    }
};

}  // namespace Opc::Ua
