// COpcTagAddress: the one page of the tag property sheet. It edits the node
// id, data type, scalar or array access and value index of one host tag,
// checks the node id and the index while they are typed (a balloon on the
// edit says what is wrong, and OK stays disabled until both are right) and
// on OK writes the parts and the tag-address text into the tag's binary
// record.
#pragma once

#include <string>

#include "channel/src/dialogs/RefusedCharacters.h"
#include "platform/host/HostChannel.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Edit.h"
#include "platform/ui/PropertyPage.h"
#include "platform/ui/Static.h"
#include "service/texts/NodeIdLimit.h"

inline constexpr UINT IDD_TAG_ADDRESS_PAGE = 7044;
inline constexpr UINT IDC_TAG_NODE_ID = 9120;
inline constexpr UINT IDC_TAG_DATA_TYPE = 9121;
inline constexpr UINT IDC_TAG_SCALAR = 9122;
inline constexpr UINT IDC_TAG_ARRAY = 9123;
inline constexpr UINT IDC_TAG_INDEX = 9124;
inline constexpr UINT IDC_TAG_HINT = 9125;
inline constexpr UINT IDC_TAG_HINT_GROUP = 9126;

// The node-id edit holds exactly what the check takes: a longer text would
// be cut by the edit without a word, and the cut one stored.
inline constexpr UINT kNodeIdEditLimit = 2 + qvtext::kLongestIdentifier;
// The longest index the index edit takes.
inline constexpr UINT kIndexEditLimit = 240;

class COpcTagAddress : public CPropertyPage {
    DECLARE_DYNAMIC(COpcTagAddress)
public:
    struct DataTypeEntry {
        UINT nameTextId;
        int type;  // the OPC UA built-in type number
    };
    // The data types offered, in list order.
    static const DataTypeEntry kDataTypes[12];

    // `variable` may be null (or have no binary record): the page then
    // shows empty fields and OK writes nothing.
    COpcTagAddress(VARIABLESTRUCT* variable, DWORD reset);
    ~COpcTagAddress() override;

    // The message for a node-id text: empty when the page takes it (s, i,
    // g or b, "=" and 1 to 254 characters the service reads as such a
    // node), else what is wrong with it. A namespace ("ns=") is refused:
    // the host puts the tag's namespace in.
    static std::wstring NodeIdMessage(const std::wstring& text);
    // The message for an index text: empty when it is valid or empty (an
    // empty index is no error to point at, but not valid either).
    static std::wstring IndexMessage(const std::wstring& text);
    // Removes the brackets of an array's dimensions text ("[0,1]" gives
    // "0,1"); false, and the text unchanged, when it is not in brackets.
    static bool StripArrayBrackets(std::wstring& text);

    // Shows the hint text again in the current language.
    void RefreshHint();

    BOOL PreTranslateMessage(MSG* pMsg) override;
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnHelp();
    afx_msg void OnScalar();
    afx_msg void OnArray();
    afx_msg void OnNodeIdChanged();
    afx_msg void OnNodeIdFull();
    afx_msg void OnIndexChanged();
    afx_msg void OnIndexFull();

    DECLARE_MESSAGE_MAP()

private:
    VariableBinaryRecord* Record() const;
    void LoadAddress();
    void ShowError(CEdit& edit, const std::wstring& text);
    void UpdateOkButton();

    VARIABLESTRUCT* m_pVariable;
    DWORD m_dwReset;
    BOOL m_bNodeIdValid = FALSE;
    BOOL m_bIndexValid = FALSE;
    std::wstring m_title;

    CEdit m_nodeId;
    CEdit m_index;
    CComboBox m_dataType;
    CButton m_scalar;
    CButton m_array;
    CStatic m_hint;
    RefusedCharacters m_refusedIndex;
    RefusedCharacters m_refusedNodeId;
    // The text of a paste into the node id while the edit takes it.
    std::wstring m_pastedNodeId;
};
