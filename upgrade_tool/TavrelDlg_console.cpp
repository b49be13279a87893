// The raw report console. Filled by the console work.
#include "TavrelDlg.h"

void CTavrelDlg::OnBnClickedSend() {}
