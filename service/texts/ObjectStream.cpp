/*
 * Encodes and decodes counts, texts and number lists, and does the type-independent part of
 * writing and creating objects. An object's own Write receives the stream and may write further
 * objects to it, so a tree goes out depth first. On the way back CreateNextObject reads the
 * identifier and asks the factory, and the ReadObject template then has the new object read its
 * fields from the position reached.
 */
#include "service/texts/ObjectStream.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "platform/winapi/Text.h"

namespace {

const char kWriteError[] = "Error writing to stream: not all data could be written!";

}  // namespace

void CObjectStream::RequireFactory(const char* message) const {
    if (!m_factory)
        throw std::runtime_error(message);
}

std::shared_ptr<CObjectStream::Object> CObjectStream::CreateNextObject(const char* noFactoryMessage) {
    RequireFactory(noFactoryMessage);
    uint32_t typeId = 0;
    Read(typeId);
    // The mark WriteAnyObject leaves for a null pointer; the factory is not asked.
    if (typeId == 0)
        return nullptr;
    std::shared_ptr<Object> object = m_factory->CreateObject(typeId);
    // No length precedes an object's fields, so those of an unknown type cannot be skipped.
    if (!object)
        ThrowUnsupportedType();
    return object;
}

void CObjectStream::ThrowUnsupportedType() {
    throw std::runtime_error("CObjectStream::ReadObject() Unsupported object type");
}

void CObjectStream::WriteAnyObject(const Object* object) {
    if (!object) {
        Write(uint32_t{0});
        return;
    }
    Write(object->TypeId);
    object->Write(*this);
}

void CObjectStream::WriteCount(size_t count) {
    if (count > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error(kWriteError);
    Write(static_cast<uint32_t>(count));
}

uint32_t CObjectStream::ReadCount() {
    uint32_t count = 0;
    Read(count);
    return count;
}

void CObjectStream::Write(const std::wstring& text) {
    // Without a zero character find gives npos, the largest size_t, and min keeps the whole text.
    const std::wstring_view written(text.data(), std::min(text.size(), text.find(L'\0')));
    const std::u16string units = winapi::WideToUtf16(written);
    // "AB" is announced as 2 * (2 + 1) = 6 bytes, the zero unit included.
    const size_t byteCount = 2 * (units.size() + 1);
    if (byteCount > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error(kWriteError);
    Write(static_cast<uint32_t>(byteCount));
    // The units as one piece where memory holds them as the stream does.
    if constexpr (std::endian::native == std::endian::little) {
        WriteBytes(units.data(), 2 * units.size());
    } else {
        for (char16_t unit : units)
            Write(static_cast<uint16_t>(unit));
    }
    Write(uint16_t{0});
}

void CObjectStream::Read(std::wstring& text) {
    text.clear();
    const uint32_t byteCount = ReadCount();
    // Write announces at least 2 bytes, but 0 is also taken as an empty text.
    if (byteCount == 0)
        return;
    // All announced bytes are consumed; an odd last byte and whatever
    // follows the first zero unit are not part of the text.
    const uint8_t* bytes = Consume(byteCount);
    std::u16string units;
    for (size_t i = 0; i + 1 < byteCount; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    text = winapi::Utf16ToWide(units);
}

void CObjectStream::Write(const std::vector<uint32_t>& numbers) {
    // Dividing the limit keeps 4 * size within 32 bits: at most 1073741823 numbers pass.
    if (numbers.size() > std::numeric_limits<uint32_t>::max() / 4)
        throw std::runtime_error(kWriteError);
    Write(static_cast<uint32_t>(4 * numbers.size()));
    for (uint32_t number : numbers)
        Write(number);
}

void CObjectStream::Read(std::vector<uint32_t>& numbers) {
    numbers.clear();
    const uint32_t byteCount = ReadCount();
    // All announced bytes are consumed; a count that is no multiple of 4
    // leaves its last bytes out of the list.
    const uint8_t* bytes = Consume(byteCount);
    // Sized only after Consume has found the bytes; 10 bytes give 2 numbers.
    numbers.resize(byteCount / 4);
    for (size_t i = 0; i < numbers.size(); ++i) {
        const uint8_t* p = bytes + 4 * i;
        // Widened before the shift, since a byte shifted by 24 as an int could reach the sign bit.
        numbers[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
}
