#include "font_substitutes.h"

#include <QFont>
#include <QStringList>
#include <mutex>

namespace platform {

void InstallFontSubstitutes() {
    static std::once_flag once;
    std::call_once(once, [] {
        // fontconfig alone gives its default Latin face (DejaVu Sans) for
        // these names outside a Chinese locale. That face is wider than the
        // faces the dialog units were laid out for, and texts wrap inside
        // their controls. WenQuanYi Micro Hei is the Chinese UI sans that
        // Debian ships (the Chinese face asked for), and its Latin letters
        // keep the widths the layout expects.
        const QStringList chineseSans = {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
        const QStringList dialogSans = {QStringLiteral("Liberation Sans"), QStringLiteral("WenQuanYi Micro Hei")};
        QFont::insertSubstitutions(QString::fromWCharArray(L"\u5FAE\u8F6F\u96C5\u9ED1"), chineseSans);
        QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), chineseSans);
        for (const char* face : {"Microsoft Sans Serif", "MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"})
            QFont::insertSubstitutions(QString::fromLatin1(face), dialogSans);
    });
}

}  // namespace platform
