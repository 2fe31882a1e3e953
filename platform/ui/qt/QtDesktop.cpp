// The desktop of a person at the Qt front end: the system clipboard, Qt's
// file dialog and the file manager. Without a person (offscreen) the
// built-in desktop answers, so scripted runs behave as headless ones.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <cstring>

#include "platform/ui/Desktop.h"
#include "platform/ui/qt/QtFrontEnd.h"

namespace ui::qt {
namespace {

// Serves the model's clipboard, save dialog and folder requests through Qt when a person is at the
// display, and through the ui::Desktop base when QtFrontEnd::Headless() is true. Clearing and
// putting also reach the base in both cases, so its own copy exists whatever the platform. With a
// person present, text is read back from the system clipboard and may therefore come from another
// program, while other formats come from the base. InstallDesktop registers one static instance
// that lasts as long as the process.
class QtDesktop final : public ui::Desktop {
public:
    void ClearClipboard() override {
        ui::Desktop::ClearClipboard();
        if (!QtFrontEnd::Headless())
            QApplication::clipboard()->clear();
    }

    void PutClipboard(UINT format, std::string bytes) override {
        if (!QtFrontEnd::Headless() && format == CF_UNICODETEXT) {
            // Two bytes make one UTF-16 unit, and an odd last byte is left out: 7 bytes give 3
            // units, and the copy below takes 6.
            std::u16string text(bytes.size() / 2, u'\0');
            std::memcpy(text.data(), bytes.data(), text.size() * 2);
            QApplication::clipboard()->setText(QString::fromStdU16String(text).section(QChar(0), 0, 0));
        } else if (!QtFrontEnd::Headless() && format == CF_TEXT) {
            QApplication::clipboard()->setText(QString::fromLocal8Bit(bytes.c_str()));
        }
        // The base call comes last because it moves the bytes away.
        ui::Desktop::PutClipboard(format, std::move(bytes));
    }

    std::optional<std::string> ClipboardData(UINT format) override {
        if (QtFrontEnd::Headless() || (format != CF_UNICODETEXT && format != CF_TEXT))
            return ui::Desktop::ClipboardData(format);
        QString text = QApplication::clipboard()->text();
        if (format == CF_TEXT)
            return text.toLocal8Bit().toStdString() + '\0';
        std::u16string wide = text.toStdU16String();
        wide += u'\0';
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }

    std::optional<std::wstring> AskSavePath(const SaveRequest& request) override {
        if (QtFrontEnd::Headless())
            return ui::Desktop::AskSavePath(request);
        QStringList filters;
        // Windows patterns are split by semicolons, Qt's by spaces: "*.a;*.b" becomes "(*.a *.b)".
        for (const auto& [name, pattern] : request.filters)
            filters << QString::fromStdWString(name + L" (" + pattern + L")").replace(QChar(';'), QChar(' '));
        QString start = QString::fromStdWString(request.startFolder);
        if (!request.proposedName.empty())
            start += QChar('/') + QString::fromStdWString(request.proposedName);
        QFileDialog dialog(nullptr, QString::fromStdWString(request.title), start, filters.join(QStringLiteral(";;")));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QString::fromStdWString(request.defaultExtension));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front().toStdWString();
    }

    void OpenFolder(const std::wstring& path) override {
        if (QtFrontEnd::Headless()) {
            ui::Desktop::OpenFolder(path);
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdWString(path)));
    }
};

}  // namespace

void InstallDesktop() {
    static QtDesktop desktop;
    ui::SetDesktop(&desktop);
}

}  // namespace ui::qt
