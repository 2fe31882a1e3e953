#include "channel/src/dialogs/OpcTagAddress.h"

#include "channel/src/ChannelUnit.h"
#include "channel/src/dialogs/HtmlHelp.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/OPCUAApp.h"
#include "platform/com/Bstr.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/WinApp.h"
#include "platform/winapi/Text.h"
#include "platform/winapi/Format.h"
#include "service/texts/GuidText.h"
#include "service/texts/ItemNameParts.h"
#include "service/texts/NodeIdLimit.h"
#include "service/texts/TagMapper.h"
#include "service/texts/TextScan.h"

namespace {

constexpr UINT kHintText = 70617;
constexpr UINT kInvalidNodeId = 70613;
constexpr UINT kIndexLeadingComma = 70614;
constexpr UINT kIndexTrailingComma = 70615;
constexpr UINT kIndexDoubleComma = 70616;
// An index travels as a signed 32-bit number (the tag address's index list).
constexpr unsigned long long kLargestIndex = 2147483647;
const wchar_t* const kIndexForm =
    L"Each index is a whole number from 0 to 2147483647; the dimensions are separated by commas, as 0 or 0,1.";

// What is wrong with a node id whose letter the page knows; the texts
// name the fault and then the form the letter takes. Lengths are said as
// the limit counts them, in UTF-16 units.
const wchar_t* const kIdentifierEmpty = L"Node id: the value after %lc= is empty; %ls";
const wchar_t* const kIdentifierTooLong = L"Node id: the value after %lc= is longer than %zu UTF-16 units; %ls";
const wchar_t* const kNotANumber = L"Node id: the value after i= is not a number; %ls";
const wchar_t* const kNumberTooLarge = L"Node id: the number after i= is above 4294967295; %ls";
const wchar_t* const kNotAGuid = L"Node id: the value after g= is not a GUID; %ls";
const wchar_t* const kNotBase64 = L"Node id: the value after b= is not base64; %ls";
// Blanks and line breaks are easily brought along with a copied id and
// never seen: each is said rather than taken silently.
const wchar_t* const kLeadingBlanks = L"Node id: it begins with %zu blank%ls; a node id begins with s=, i=, g= or b=.";
const wchar_t* const kTrailingBlanks = L"Node id: it ends with %zu blank%ls, kept as part of the identifier after s=.";
const wchar_t* const kManyLines =
    L"Node id: the pasted text has more than one line; nothing was pasted, as a node id is one line.";

const wchar_t* Plural(size_t count) { return count == 1 ? L"" : L"s"; }

// Blanks (white space) at the end of a string node id; 0 for any other.
size_t TrailingBlanks(const std::wstring& text) {
    if (text.rfind(L"s=", 0) != 0)
        return 0;
    size_t end = text.size();
    while (end > 2 && qvtext::IsSpace(text[end - 1]))
        --end;
    return text.size() - end;
}

// Whether a pasted text holds more than its first line (line breaks at its
// end alone leave nothing out).
bool HasFurtherLines(const std::wstring& pasted) {
    const size_t lineEnd = qvtext::FirstLineEnd(pasted, 0);
    return qvtext::SkipSpaces(pasted, lineEnd) != pasted.size();
}

// The form each letter takes.
std::wstring FormOf(wchar_t letter) {
    switch (letter) {
        case L'i':
            return L"i= takes a number from 0 to 4294967295.";
        case L'g':
            return L"g= takes a GUID written as 8-4-4-4-12 hexadecimal digits, as "
                   L"72962B91-FA75-4AE6-8D28-B404DC7DAF63.";
        case L'b':
            return winapi::FormatW(
                L"b= takes base64 of 1 to %zu UTF-16 units: groups of 4 of A-Z, a-z, 0-9, + and "
                L"/, with = or == only at the end.",
                qvtext::kLongestIdentifier);
        default:
            return winapi::FormatW(
                L"s= takes 1 to %zu UTF-16 units (a character beyond the Basic Multilingual "
                L"Plane, such as an emoji, counts 2).",
                qvtext::kLongestIdentifier);
    }
}

std::wstring TooLong(wchar_t letter) {
    return winapi::FormatW(kIdentifierTooLong, letter, qvtext::kLongestIdentifier, FormOf(letter).c_str());
}

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

bool IsNodeIdLetter(wchar_t ch) { return ch == L's' || ch == L'i' || ch == L'g' || ch == L'b'; }

// Whether the text begins with a letter the page knows and "=".
bool HasNodeIdPrefix(const std::wstring& text) {
    return text.size() >= 2 && IsNodeIdLetter(text[0]) && text[1] == L'=';
}

// Digits only, with white space around them: a number, whatever its size.
bool IsDigitsOnly(std::wstring_view text) {
    const size_t start = qvtext::SkipSpaces(text, 0);
    const size_t end = qvtext::SkipDigits(text, start);
    return end > start && qvtext::SkipSpaces(text, end) == text.size();
}

// The fault of the identifier after a known letter; empty when there is
// none the letter's own reading finds.
std::wstring IdentifierFault(wchar_t letter, const std::wstring& identifier) {
    if (identifier.empty())
        return winapi::FormatW(kIdentifierEmpty, letter, FormOf(letter).c_str());
    if (winapi::Utf16Length(identifier) > qvtext::kLongestIdentifier)
        return TooLong(letter);
    switch (letter) {
        case L'i':
            if (qvtext::ReadNumericIdentifier(identifier))
                return {};
            return winapi::FormatW(IsDigitsOnly(identifier) ? kNumberTooLarge : kNotANumber, FormOf(L'i').c_str());
        case L'g': {
            GUID guid{};
            return TextToGuid(identifier, guid) ? std::wstring() : winapi::FormatW(kNotAGuid, FormOf(L'g').c_str());
        }
        case L'b':
            return qvtext::IsBase64Text(identifier) ? std::wstring()
                                                    : winapi::FormatW(kNotBase64, FormOf(L'b').c_str());
        default:
            return {};
    }
}

// Whether each part between the commas is a number an index can hold.
bool IndexNumbersFit(const std::wstring& text) {
    unsigned long long value = 0;
    for (wchar_t ch : text) {
        if (ch == L',') {
            value = 0;
            continue;
        }
        if (!IsDigit(ch))
            return false;
        value = value * 10 + static_cast<unsigned>(ch - L'0');
        if (value > kLargestIndex)
            return false;
    }
    return true;
}

std::wstring Text(UINT id) { return winapi::Utf8ToWide(Languages().LoadResString(id)); }

std::wstring TextOf(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The record's texts are the channel's: the one replaced is freed.
void Store(BSTR& field, const std::wstring& text) {
    SysFreeString(field);
    field = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Empties the item, type and address texts and sets the run-time fields to
// their start values; dimensions, m and the data type stay.
void ResetAddress(VariableBinaryRecord& record) {
    for (BSTR* text : {&record.bstrItem, &record.bstrNumbers, &record.bstrAddress})
        SysFreeString(*text);
    CChannelUnit::ResetVariableRecord(record);
}

std::wstring WindowText(const CWnd& window) {
    CString text;
    window.GetWindowText(text);
    return text.str();
}

}  // namespace

const COpcTagAddress::DataTypeEntry COpcTagAddress::kDataTypes[12] = {
    {70601, 1}, {70602, 2},  {70603, 3},  {70604, 4},  {70605, 5},  {70606, 6},
    {70607, 7}, {70608, 10}, {70609, 11}, {70611, 13}, {70610, 12}, {70612, 15},
};

IMPLEMENT_DYNAMIC(COpcTagAddress, CPropertyPage)

BEGIN_MESSAGE_MAP(COpcTagAddress, CPropertyPage)
ON_COMMAND(ID_HELP, &COpcTagAddress::OnHelp)
ON_BN_CLICKED(IDC_TAG_SCALAR, &COpcTagAddress::OnScalar)
ON_BN_CLICKED(IDC_TAG_ARRAY, &COpcTagAddress::OnArray)
ON_EN_CHANGE(IDC_TAG_NODE_ID, &COpcTagAddress::OnNodeIdChanged)
ON_EN_MAXTEXT(IDC_TAG_NODE_ID, &COpcTagAddress::OnNodeIdFull)
ON_EN_CHANGE(IDC_TAG_INDEX, &COpcTagAddress::OnIndexChanged)
ON_EN_MAXTEXT(IDC_TAG_INDEX, &COpcTagAddress::OnIndexFull)
END_MESSAGE_MAP()

COpcTagAddress::COpcTagAddress(VARIABLESTRUCT* variable, DWORD reset)
    : CPropertyPage(IDD_TAG_ADDRESS_PAGE), m_pVariable(variable), m_dwReset(reset) {
    m_title = L"OPC UA Address";
    // The template is the channel library's own, whoever else has resources.
    m_psp.hInstance = AfxGetInstanceHandle();
    m_psp.dwFlags |= PSP_USETITLE | PSP_HASHELP;
    m_psp.pszTitle = m_title.c_str();
}

COpcTagAddress::~COpcTagAddress() = default;

void COpcTagAddress::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TAG_NODE_ID, m_nodeId);
    DDX_Control(pDX, IDC_TAG_INDEX, m_index);
    DDX_Control(pDX, IDC_TAG_DATA_TYPE, m_dataType);
    DDX_Control(pDX, IDC_TAG_SCALAR, m_scalar);
    DDX_Control(pDX, IDC_TAG_ARRAY, m_array);
    DDX_Control(pDX, IDC_TAG_HINT, m_hint);
}

VariableBinaryRecord* COpcTagAddress::Record() const { return m_pVariable ? m_pVariable->pBinary : nullptr; }

std::wstring COpcTagAddress::NodeIdMessage(const std::wstring& text) {
    // Counted rather than matched with a pattern: a counter needs no stack
    // however long a stored text gets. Lengths are UTF-16 units, as the
    // edit counts them.
    if (const size_t blanks = qvtext::SkipSpaces(text, 0))
        return winapi::FormatW(kLeadingBlanks, blanks, Plural(blanks));
    if (!HasNodeIdPrefix(text))
        return Text(kInvalidNodeId);
    const std::wstring fault = IdentifierFault(text[0], text.substr(2));
    if (!fault.empty())
        return fault;
    // What the service could not make a node of would be stored here and
    // refused at every registration; the general form covers what the
    // faults above do not name.
    return QvTagMapper::IsItemName(text) ? std::wstring() : Text(kInvalidNodeId);
}

std::wstring COpcTagAddress::IndexMessage(const std::wstring& text) {
    if (text.empty())
        return {};
    if (text.front() == L',')
        return Text(kIndexLeadingComma);
    if (text.find(L",,") != std::wstring::npos)
        return Text(kIndexDoubleComma);
    if (text.back() == L',')
        return Text(kIndexTrailingComma);
    // A number too large for an index would be cut short on the way to
    // the server; a character other than digits and commas arrives only
    // with a stored or pasted text.
    if (!IndexNumbersFit(text))
        return kIndexForm;
    return {};
}

bool COpcTagAddress::StripArrayBrackets(std::wstring& text) {
    if (text.size() < 2 || text.front() != L'[' || text.back() != L']')
        return false;
    text = text.substr(1, text.size() - 2);
    return true;
}

BOOL COpcTagAddress::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    m_nodeId.SetLimitText(kNodeIdEditLimit);
    m_index.SetLimitText(kIndexEditLimit);
    LoadAddress();
    m_nodeId.SetCueBanner(L"eg: \"s=Demo\"");
    m_index.SetCueBanner(L"eg: \"0\" for 1D Array or \"0,1\" 2D Array");
    if (auto* app = dynamic_cast<COPCUAApp*>(AfxGetApp()))
        app->SetHelpFilePath();
    return TRUE;
}

void COpcTagAddress::LoadAddress() {
    VariableBinaryRecord* record = Record();
    if (!record)
        return;
    if (m_dwReset)
        ResetAddress(*record);
    m_refusedNodeId.Reset();
    m_nodeId.SetWindowText(TextOf(record->bstrItem).c_str());

    m_dataType.ResetContent();
    int selected = -1;
    for (size_t entry = 0; entry < std::size(kDataTypes); ++entry) {
        const std::wstring name = Text(kDataTypes[entry].nameTextId);
        if (name.empty())
            continue;
        const int row = m_dataType.AddString(name.c_str());
        m_dataType.SetItemData(row, entry);
        if (selected < 0 && kDataTypes[entry].type == static_cast<int>(record->dwN))
            selected = row;
    }
    m_dataType.SetCurSel(selected < 0 ? 0 : selected);
    RefreshHint();

    std::wstring index = TextOf(record->bstrDimensions);
    if (StripArrayBrackets(index)) {
        OnArray();
        m_index.SetWindowText(index.c_str());
    } else {
        OnScalar();
    }
    UpdateData(FALSE);
}

void COpcTagAddress::RefreshHint() {
    if (m_hint.GetSafeHwnd())
        m_hint.SetWindowText(Text(kHintText).c_str());
}

void COpcTagAddress::OnScalar() {
    m_refusedIndex.Reset();
    m_scalar.SetCheck(BST_CHECKED);
    m_array.SetCheck(BST_UNCHECKED);
    m_index.EnableWindow(FALSE);
    m_index.SetWindowText(L"0");
    UpdateOkButton();
    UpdateData(FALSE);
}

void COpcTagAddress::OnArray() {
    m_refusedIndex.Reset();
    m_array.SetCheck(BST_CHECKED);
    m_scalar.SetCheck(BST_UNCHECKED);
    m_index.EnableWindow(TRUE);
    m_index.SetWindowText(L"");
    UpdateData(FALSE);
}

void COpcTagAddress::OnNodeIdChanged() {
    m_pastedNodeId.clear();
    const std::wstring message = NodeIdMessage(WindowText(m_nodeId));
    m_bNodeIdValid = message.empty() && !m_refusedNodeId.Pending();
    // As with the index: a text the edit cut short is not the one typed,
    // and that outweighs whatever the rest says.
    if (!m_refusedNodeId.ShowAgain(m_nodeId)) {
        const std::wstring text = WindowText(m_nodeId);
        if (!message.empty())
            ShowError(m_nodeId, message);
        else if (const size_t blanks = TrailingBlanks(text))
            m_nodeId.ShowBalloonTip(L"Warning", winapi::FormatW(kTrailingBlanks, blanks, Plural(blanks)).c_str(),
                                    TTI_WARNING);
        else
            m_nodeId.HideBalloonTip();
    }
    UpdateOkButton();
}

void COpcTagAddress::OnNodeIdFull() {
    // The edit refused what went beyond the longest node id: the text it
    // holds is the engineer's cut short, never to be stored as it stands.
    const std::wstring text = m_pastedNodeId.empty() ? WindowText(m_nodeId) : m_pastedNodeId;
    m_pastedNodeId.clear();
    const std::wstring message = HasNodeIdPrefix(text) ? TooLong(text[0]) : Text(kInvalidNodeId);
    m_refusedNodeId.Refused(m_nodeId, L"Error", message);
    m_bNodeIdValid = FALSE;
    UpdateOkButton();
}

void COpcTagAddress::OnIndexChanged() {
    const std::wstring text = WindowText(m_index);
    const std::wstring message = IndexMessage(text);
    m_bIndexValid = !text.empty() && message.empty() && !m_refusedIndex.Pending();
    // A message stays only while its fault does: the engineer who mends
    // the text sees no error left over. A refused character outweighs the
    // rest: the text shown is not the one typed.
    if (!m_refusedIndex.ShowAgain(m_index)) {
        if (!message.empty())
            ShowError(m_index, message);
        else
            m_index.HideBalloonTip();
    }
    UpdateOkButton();
}

void COpcTagAddress::OnIndexFull() {
    // A paste the index edit has no room for is refused whole, with words.
    m_refusedIndex.Refused(m_index, L"Error",
                           winapi::FormatW(L"The index takes at most %u characters. %ls", kIndexEditLimit, kIndexForm));
    m_bIndexValid = FALSE;
    UpdateOkButton();
}

void COpcTagAddress::ShowError(CEdit& edit, const std::wstring& text) {
    edit.ShowBalloonTip(L"Error", text.c_str(), TTI_ERROR);
}

void COpcTagAddress::UpdateOkButton() {
    CWnd* sheet = GetParent();
    if (CWnd* ok = sheet ? sheet->GetDlgItem(IDOK) : nullptr)
        ok->EnableWindow(m_bNodeIdValid && m_bIndexValid);
}

BOOL COpcTagAddress::PreTranslateMessage(MSG* pMsg) {
    // A paste over the whole text gives it anew, as typing it does; the
    // edit checks the pasted text against its limit, the page the rest.
    if (ui::IsEditPaste(*pMsg)) {
        if (pMsg->hwnd == m_nodeId.GetSafeHwnd()) {
            const std::wstring pasted = ui::ClipboardText(m_nodeId.GetSafeHwnd()).value_or(std::wstring());
            // The edit would keep the first line alone: a paste of more is
            // refused whole, as one it has no room for, and held refused.
            if (HasFurtherLines(pasted)) {
                m_refusedNodeId.Refused(m_nodeId, L"Error", kManyLines);
                m_bNodeIdValid = FALSE;
                UpdateOkButton();
                return TRUE;
            }
            m_refusedNodeId.Pasting(m_nodeId);
            // A paste the edit refuses is named by its own letter.
            m_pastedNodeId = pasted;
        } else if (pMsg->hwnd == m_index.GetSafeHwnd())
            m_refusedIndex.Pasting(m_index);
    }
    // Every character may go into the node id; erasing or typing the text
    // anew ends a refusal of the edit's limit.
    if (pMsg->message == WM_CHAR && m_nodeId.GetSafeHwnd() && ::GetFocus() == m_nodeId.GetSafeHwnd())
        m_refusedNodeId.Filter(m_nodeId, static_cast<wchar_t>(pMsg->wParam), true, L"Error", {});
    if (pMsg->message == WM_CHAR && m_index.GetSafeHwnd() && ::GetFocus() == m_index.GetSafeHwnd()) {
        const wchar_t ch = static_cast<wchar_t>(pMsg->wParam);
        // The clipboard keys are no characters of the index: what they
        // paste is checked as a whole.
        const bool passes = IsDigit(ch) || ch == L',' || ch == VK_BACK || ui::EditCommandOfCharacter(ch) != 0;
        // A refused character is said, and the index stays refused until
        // it is erased or typed anew: "1.5" must not pass as 15.
        if (m_refusedIndex.Filter(m_index, ch, passes, L"Error", kIndexForm)) {
            m_bIndexValid = false;
            UpdateOkButton();
            return TRUE;
        }
    }
    return CPropertyPage::PreTranslateMessage(pMsg);
}

void COpcTagAddress::OnOK() {
    UpdateData(TRUE);
    VariableBinaryRecord* record = Record();
    const int selected = m_dataType.GetCurSel();
    if (!record || selected < 0) {
        CPropertyPage::OnOK();
        return;
    }
    const size_t entry = static_cast<size_t>(m_dataType.GetItemData(selected));
    const int type = entry < std::size(kDataTypes) ? kDataTypes[entry].type : kDataTypes[0].type;
    record->dwN = static_cast<DWORD>(type);
    const std::wstring typeText = std::to_wstring(type);

    const std::wstring nodeId = WindowText(m_nodeId);
    Store(record->bstrItem, nodeId);

    std::wstring index = WindowText(m_index);
    if (m_array.GetCheck() == BST_CHECKED)
        index = L"[" + index + L"]";
    Store(record->bstrDimensions, index);

    record->dwM = static_cast<DWORD>(-1);
    Store(record->bstrNumbers, typeText + L";-1");
    Store(record->bstrAddress, L"\"" + nodeId + L"\",\"" + typeText + L";-1\"," + index);
    CPropertyPage::OnOK();
}

void COpcTagAddress::OnHelp() {
    const char* helpFile = "";
    if (auto* app = dynamic_cast<COPCUAApp*>(AfxGetApp())) {
        app->SetHelpFilePath();
        if (app->m_pszHelpFilePath)
            helpFile = app->m_pszHelpFilePath;
    }
    InvokeHtmlHelp(GetSafeHwnd(), helpFile, 0, 0, 1, kHelpTopicTagAddress);
}
