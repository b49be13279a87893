// The Connect command: opens the device session for the configured IDs;
// the session's Connected event shows the outcome.
#include "TavrelDlg.h"

int g_nConnectState = -1;

void CTavrelDlg::OnBnClickedConnect() { m_session->Connect(); }
