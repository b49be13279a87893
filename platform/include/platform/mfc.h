// The MFC-shaped dialog layer on Qt 6 Widgets.
#pragma once

#include "dialog_template.h"
#include "end_session.h"
#include "mfc_app.h"
#include "mfc_controls.h"
#include "mfc_dialog.h"
#include "mfc_gdi.h"
#include "mfc_message_map.h"
#include "mfc_wnd.h"
#include "resources.h"
#include "ui_thread.h"
#include "win32.h"
#include "win32_device_notify.h"
#include "win32_user.h"
