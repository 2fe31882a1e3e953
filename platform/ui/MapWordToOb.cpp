/*
 * Backs the map with an ordered std::map and encodes each walk position as its key plus one, so a
 * position carries no iterator and is looked up again at every step.
 */
#include "platform/ui/MapWordToOb.h"

// A position is the key it stands for plus one, so 0 (null) marks the end.
namespace {
POSITION ToPosition(WORD key) { return reinterpret_cast<POSITION>(static_cast<UINT_PTR>(key) + 1); }
WORD FromPosition(POSITION pos) { return static_cast<WORD>(reinterpret_cast<UINT_PTR>(pos) - 1); }
}  // namespace

CMapWordToOb::CMapWordToOb(INT_PTR nBlockSize) : m_nBlockSize(nBlockSize) {}
CMapWordToOb::~CMapWordToOb() = default;

BOOL CMapWordToOb::Lookup(WORD key, CObject*& rValue) const {
    const auto found = m_map.find(key);
    if (found == m_map.end())
        return FALSE;
    rValue = found->second;
    return TRUE;
}

POSITION CMapWordToOb::GetStartPosition() const { return m_map.empty() ? nullptr : ToPosition(m_map.begin()->first); }

void CMapWordToOb::GetNextAssoc(POSITION& rNextPosition, WORD& rKey, CObject*& rValue) const {
    const auto at = m_map.find(FromPosition(rNextPosition));
    // Null decodes to key 65535, which may well exist, so it is tested separately. A key removed
    // mid-walk also ends the walk, leaving rKey and rValue unchanged.
    if (!rNextPosition || at == m_map.end()) {
        rNextPosition = nullptr;
        return;
    }
    rKey = at->first;
    rValue = at->second;
    const auto next = std::next(at);
    rNextPosition = next == m_map.end() ? nullptr : ToPosition(next->first);
}
