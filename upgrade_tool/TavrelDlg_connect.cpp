// The connect command. Filled by the connect work.
#include "TavrelDlg.h"

void CTavrelDlg::OnBnClickedConnect() {}
