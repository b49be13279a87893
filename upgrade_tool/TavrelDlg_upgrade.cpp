// The firmware upgrade command and its progress timer. Filled by the
// upgrade work.
#include "TavrelDlg.h"

void CTavrelDlg::OnBnClickedUpgrade() {}

void CTavrelDlg::OnTimer(UINT_PTR nIDEvent) { CDialog::OnTimer(nIDEvent); }
