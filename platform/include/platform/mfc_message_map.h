// Message maps: a table per class from a message (or, for WM_COMMAND, a
// notification code and control id) to a member handler. A class declares
// its table with DECLARE_MESSAGE_MAP() and defines it with
// BEGIN_MESSAGE_MAP(Class, Base) ... END_MESSAGE_MAP(); dispatch looks in
// the most derived class's table first, each table in its written order,
// then in its base class's table. A message no table handles goes to the
// window's default processing (CWnd::DefWindowProc).
#pragma once

#include <functional>
#include <vector>

#include "win32_types.h"
#include "win32_user.h"

#define afx_msg

class CCmdTarget;
class CWnd;
class CDC;

struct AFX_MSGMAP_ENTRY {
    UINT message;
    UINT code;  // WM_COMMAND only: the notification code
    UINT id;    // WM_COMMAND only: the control or command id
    std::function<LRESULT(CCmdTarget*, WPARAM, LPARAM)> call;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*baseMap)();  // null for the root
    std::vector<AFX_MSGMAP_ENTRY> entries;
};

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the first handler that the message map has for the message; FALSE
    // when there is none.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual const AFX_MSGMAP* GetMessageMap() const;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
};

namespace platform {

// What a colour request carries beside the device context.
struct CtlColorRequest {
    CWnd* control;
    UINT kind;  // CTLCOLOR_...
};

template <class T>
AFX_MSGMAP_ENTRY PaintEntry(void (T::*fn)()) {
    return {WM_PAINT, 0, 0, [fn](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T*>(t)->*fn)();
                return 0;
            }};
}

template <class T>
AFX_MSGMAP_ENTRY QueryDragIconEntry(HCURSOR (T::*fn)()) {
    return {WM_QUERYDRAGICON, 0, 0, [fn](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
                return reinterpret_cast<LRESULT>((static_cast<T*>(t)->*fn)());
            }};
}

template <class T>
AFX_MSGMAP_ENTRY QueryEndSessionEntry(BOOL (T::*fn)()) {
    return {WM_QUERYENDSESSION, 0, 0,
            [fn](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { return (static_cast<T*>(t)->*fn)(); }};
}

template <class T>
AFX_MSGMAP_ENTRY CommandEntry(UINT code, UINT id, void (T::*fn)()) {
    return {WM_COMMAND, code, id, [fn](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T*>(t)->*fn)();
                return 0;
            }};
}

template <class T>
AFX_MSGMAP_ENTRY TimerEntry(void (T::*fn)(UINT_PTR)) {
    return {WM_TIMER, 0, 0, [fn](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT {
                (static_cast<T*>(t)->*fn)(static_cast<UINT_PTR>(w));
                return 0;
            }};
}

template <class T>
AFX_MSGMAP_ENTRY DeviceChangeEntry(BOOL (T::*fn)(UINT, DWORD_PTR)) {
    return {WM_DEVICECHANGE, 0, 0, [fn](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {
                return (static_cast<T*>(t)->*fn)(static_cast<UINT>(w), static_cast<DWORD_PTR>(l));
            }};
}

template <class T>
AFX_MSGMAP_ENTRY CtlColorEntry(HBRUSH (T::*fn)(CDC*, CWnd*, UINT)) {
    return {WM_CTLCOLOR, 0, 0, [fn](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {
                auto* request = reinterpret_cast<CtlColorRequest*>(l);
                return reinterpret_cast<LRESULT>(
                    (static_cast<T*>(t)->*fn)(reinterpret_cast<CDC*>(w), request->control, request->kind));
            }};
}

template <class T>
AFX_MSGMAP_ENTRY MessageEntry(UINT message, LRESULT (T::*fn)(WPARAM, LPARAM)) {
    return {message, 0, 0,
            [fn](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return (static_cast<T*>(t)->*fn)(w, l); }};
}

}  // namespace platform

// Inside a class declaration; leaves the access at protected.
#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        using TheBaseClass = baseClass;                                               \
        static const AFX_MSGMAP messageMap {                                          \
            &TheBaseClass::GetThisMessageMap, {
#define END_MESSAGE_MAP() \
    }                     \
    }                     \
    ;                     \
    return &messageMap;   \
    }

#define ON_WM_PAINT() platform::PaintEntry(&ThisClass::OnPaint),
#define ON_WM_QUERYDRAGICON() platform::QueryDragIconEntry(&ThisClass::OnQueryDragIcon),
#define ON_WM_QUERYENDSESSION() platform::QueryEndSessionEntry(&ThisClass::OnQueryEndSession),
#define ON_WM_TIMER() platform::TimerEntry(&ThisClass::OnTimer),
#define ON_WM_DEVICECHANGE() platform::DeviceChangeEntry(&ThisClass::OnDeviceChange),
#define ON_WM_CTLCOLOR() platform::CtlColorEntry(&ThisClass::OnCtlColor),
#define ON_BN_CLICKED(id, memberFxn) platform::CommandEntry(BN_CLICKED, static_cast<UINT>(id), memberFxn),
#define ON_COMMAND(id, memberFxn) platform::CommandEntry(0, static_cast<UINT>(id), memberFxn),
#define ON_MESSAGE(message, memberFxn) platform::MessageEntry(message, memberFxn),
