// CMapWordToOb: a map from 16-bit keys to CObject pointers. The map does not
// own the objects. Positions walk the keys in ascending order.
#pragma once

#include <iterator>
#include <map>

#include "platform/ui/Object.h"
#include "platform/winapi/WinTypes.h"

struct __POSITION;
using POSITION = __POSITION*;

class CMapWordToOb : public CObject {
public:
    // The block size is kept for the platform's interface; memory grows as
    // needed.
    explicit CMapWordToOb(INT_PTR nBlockSize = 10);
    ~CMapWordToOb() override;

    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_map.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    bool IsEmpty() const { return m_map.empty(); }

    BOOL Lookup(WORD key, CObject*& rValue) const;
    CObject*& operator[](WORD key) { return m_map[key]; }
    void SetAt(WORD key, CObject* newValue) { m_map[key] = newValue; }
    BOOL RemoveKey(WORD key) { return m_map.erase(key) ? TRUE : FALSE; }
    void RemoveAll() { m_map.clear(); }

    // Null for an empty map. GetNextAssoc gives the entry at `pos` and moves
    // `pos` to the next one (null after the last).
    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& rNextPosition, WORD& rKey, CObject*& rValue) const;

    INT_PTR m_nBlockSize;

private:
    std::map<WORD, CObject*> m_map;
};
