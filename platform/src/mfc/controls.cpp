/*
 * List box and progress bar calls carried out on QListWidget and QProgressBar. Each call looks the
 * widget up again, so a CWnd without a matching widget yields -1, 0 or no effect. Reads and list
 * changes hop to the UI thread themselves, while the two progress setters go out as PBM_ messages
 * that DefWindowProc applies to the bar.
 */
#include "platform/mfc_controls.h"

#include <QListWidget>
#include <QProgressBar>
#include <algorithm>

#include "platform/ui_thread.h"

using platform::RunOnUiThread;

namespace {
QListWidget* List(const CWnd* w) { return qobject_cast<QListWidget*>(w->GetWidget()); }
QProgressBar* Bar(const CWnd* w) { return qobject_cast<QProgressBar*>(w->GetWidget()); }
}  // namespace

int CListBox::AddString(LPCWSTR text) {
    return RunOnUiThread([&]() -> int {
        QListWidget* list = List(this);
        if (!list) return -1;
        list->addItem(QString::fromWCharArray(text ? text : L""));
        return list->count() - 1;
    });
}

int CListBox::GetCount() const {
    return RunOnUiThread([&]() -> int {
        QListWidget* list = List(this);
        return list ? list->count() : -1;
    });
}

// Returns the length in wchar_t units, so an empty item gives 0 and only -1 means failure; text is
// then left as it was.
int CListBox::GetText(int index, std::wstring& text) const {
    return RunOnUiThread([&]() -> int {
        QListWidget* list = List(this);
        if (!list || index < 0 || index >= list->count()) return -1;
        text = list->item(index)->text().toStdWString();
        return static_cast<int>(text.size());
    });
}

int CListBox::DeleteString(int index) {
    return RunOnUiThread([&]() -> int {
        QListWidget* list = List(this);
        if (!list || index < 0 || index >= list->count()) return -1;
        // takeItem hands ownership to the caller, so the item must be deleted here or it leaks.
        delete list->takeItem(index);
        return list->count();
    });
}

void CListBox::ResetContent() {
    RunOnUiThread([&] {
        if (QListWidget* list = List(this)) list->clear();
    });
}

// Both limits share one lParam, the lower in the low word. DefWindowProc casts each back through
// short, so -10 travels as 0xFFF6 and returns as -10.
void CProgressCtrl::SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }

void CProgressCtrl::GetRange(int& lower, int& upper) const {
    RunOnUiThread([&] {
        QProgressBar* bar = Bar(this);
        lower = bar ? bar->minimum() : 0;
        upper = bar ? bar->maximum() : 0;
    });
}

int CProgressCtrl::SetPos(int position) {
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0));
}

int CProgressCtrl::GetPos() const {
    return RunOnUiThread([&]() -> int {
        QProgressBar* bar = Bar(this);
        return bar ? bar->value() : 0;
    });
}

LRESULT CProgressCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QProgressBar* bar = Bar(this);
    if (!bar) return CWnd::DefWindowProc(message, wParam, lParam);
    switch (message) {
        case PBM_SETRANGE: {
            LRESULT previous = MAKELPARAM(static_cast<WORD>(bar->minimum()), static_cast<WORD>(bar->maximum()));
            int lower = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            int upper = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            // The position stays, held inside the new range.
            int position = bar->value();
            // setRange resets a bar whose value falls outside the new range, hence the value read
            // beforehand: 80 becomes 50 when 0..100 shrinks to 0..50.
            bar->setRange(lower, upper);
            bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
            return previous;
        }
        case PBM_SETPOS: {
            int previous = bar->value();
            int wanted = static_cast<int>(static_cast<INT_PTR>(wParam));
            // QProgressBar ignores a value outside its range, so without the clamp 120 on a 0..100
            // bar would leave the position unchanged.
            bar->setValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
            return previous;
        }
        case PBM_GETPOS:
            return bar->value();
        case PBM_GETRANGE:
            // A nonzero wParam asks for the lower limit, zero for the upper.
            return wParam ? bar->minimum() : bar->maximum();
        default:
            return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
