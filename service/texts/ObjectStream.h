// CObjectStream: texts, number lists and trees of typed objects over a
// CByteStream, the format of the alarm telegrams Sarvel and Korvex
// exchange. An object travels as its 32-bit type identifier (0: none)
// followed by its fields; reading creates it through an object factory.
//
// Texts are a 32-bit byte count 2 * (length + 1) and UTF-16LE units with a
// terminating zero unit; number lists a byte count and 32-bit elements;
// object lists a count and the objects; object maps a count and (key,
// object) pairs in ascending key order. Every count read is checked against
// the bytes that remain before anything is sized by it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/texts/ByteStream.h"

class CObjectStream : public CByteStream {
public:
    class Object {
    public:
        explicit Object(uint32_t typeId) : TypeId(typeId) {}
        virtual ~Object() = default;
        // Base-class fields first, then the class's own in declaration order;
        // Read mirrors Write.
        virtual void Write(CObjectStream& stream) const = 0;
        virtual void Read(CObjectStream& stream) = 0;

        const uint32_t TypeId;
    };

    // Fixes the type identifier per concrete class T.
    template <class T, uint32_t Id, class Base>
    class ObjectImpl : public Base {
    public:
        static constexpr uint32_t kTypeId = Id;

    protected:
        ObjectImpl() : Base(Id) {}
    };

    class IObjectFactory {
    public:
        virtual ~IObjectFactory() = default;
        // A new object, or empty for an unknown identifier.
        virtual std::shared_ptr<Object> CreateObject(uint32_t typeId) = 0;
    };

    // The factory is not owned and may be null (writing needs none).
    explicit CObjectStream(IObjectFactory* factory = nullptr) : m_factory(factory) {}
    CObjectStream(IObjectFactory* factory, const void* data, size_t size)
        : CByteStream(data, size), m_factory(factory) {}
    CObjectStream(IObjectFactory* factory, std::span<const uint8_t> bytes) : CByteStream(bytes), m_factory(factory) {}

    using CByteStream::Read;
    using CByteStream::Write;
    // Written up to its first zero character; read up to the first zero unit.
    void Read(std::wstring& text);
    void Write(const std::wstring& text);
    void Read(std::vector<uint32_t>& numbers);
    void Write(const std::vector<uint32_t>& numbers);

    template <class T>
    void WriteObject(const std::shared_ptr<T>& object) {
        WriteAnyObject(object.get());
    }

    // Throws "CObjectStream::ReadObject() Unsupported object type" for an
    // identifier the factory does not know or an object that is no T.
    template <class T>
    void ReadObject(std::shared_ptr<T>& object) {
        std::shared_ptr<Object> created = CreateNextObject("CObjectStream::ReadObject() No class factory");
        object.reset();
        if (!created)
            return;
        object = std::dynamic_pointer_cast<T>(created);
        if (!object)
            ThrowUnsupportedType();
        object->Read(*this);
    }

    template <class T>
    void WriteObjectVector(const std::vector<std::shared_ptr<T>>& objects) {
        WriteCount(objects.size());
        for (const auto& object : objects)
            WriteAnyObject(object.get());
    }

    template <class T>
    void ReadObjectVector(std::vector<std::shared_ptr<T>>& objects) {
        RequireFactory("CObjectStream::ReadObjectVector() No class factory");
        objects.clear();
        const uint32_t count = ReadCount();
        // Every element takes at least its 4-byte identifier.
        objects.reserve(std::min<size_t>(count, GetRemaining() / 4));
        for (uint32_t i = 0; i < count; ++i) {
            std::shared_ptr<T> object;
            ReadObject(object);
            objects.push_back(std::move(object));
        }
    }

    template <class T>
    void WriteObjectMap(const std::map<uint32_t, std::shared_ptr<T>>& objects) {
        WriteCount(objects.size());
        for (const auto& [key, object] : objects) {
            Write(key);
            WriteAnyObject(object.get());
        }
    }

    template <class T>
    void ReadObjectMap(std::map<uint32_t, std::shared_ptr<T>>& objects) {
        RequireFactory("CObjectStream::ReadObjectMap() No class factory");
        objects.clear();
        const uint32_t count = ReadCount();
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t key = 0;
            Read(key);
            std::shared_ptr<T> object;
            ReadObject(object);
            objects[key] = std::move(object);
        }
    }

private:
    void RequireFactory(const char* message) const;
    // Factory check, then the identifier: empty for 0, else the new object
    // (its fields not yet read).
    std::shared_ptr<Object> CreateNextObject(const char* noFactoryMessage);
    [[noreturn]] static void ThrowUnsupportedType();
    void WriteAnyObject(const Object* object);
    void WriteCount(size_t count);
    uint32_t ReadCount();

    IObjectFactory* m_factory = nullptr;
};
