// The library's Chinese console and status texts, as GBK (code page 936)
// bytes: the upgrade tool and its users read them in that code page, and
// the upgrade core tells a download's outcome from some of them (its
// Outcome.cpp), so the library prints them from here and the core matches
// them from here. Written as byte escapes so that the source encoding
// cannot change them; the readable form is in the comment above each one.
#pragma once

// "检索hid报告端口：\n"
#define GBK_SCAN_HEADER \
    "\xBC\xEC\xCB\xF7"  \
    "hid"               \
    "\xB1\xA8\xB8\xE6\xB6\xCB\xBF\xDA\xA3\xBA\n"

// "\n  设备%d 报告描述符 %s"
#define GBK_SCAN_INTERFACE "\n  \xC9\xE8\xB1\xB8%d \xB1\xA8\xB8\xE6\xC3\xE8\xCA\xF6\xB7\xFB %s"

// "(共 %d bytes)\n"
#define GBK_SCAN_DESCRIPTOR_LENGTH "(\xB9\xB2 %d bytes)\n"

// "设备不在线\n"
#define GBK_DEVICE_NOT_ONLINE "\xC9\xE8\xB1\xB8\xB2\xBB\xD4\xDA\xCF\xDF\n"

// "设备升级初始化成功\n"
#define GBK_UPDATE_INIT_SUCCESS "\xC9\xE8\xB1\xB8\xC9\xFD\xBC\xB6\xB3\xF5\xCA\xBC\xBB\xAF\xB3\xC9\xB9\xA6\n"

// "设备升级初始化失败" (the library prints it with a line feed)
#define GBK_UPDATE_INIT_FAILED "\xC9\xE8\xB1\xB8\xC9\xFD\xBC\xB6\xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC"

// "读取到升级成功事件" (the listener prints it without a line feed)
#define GBK_SUCCESS_EVENT "\xB6\xC1\xC8\xA1\xB5\xBD\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6\xCA\xC2\xBC\xFE"

// "读取到升级失败事件" (the listener prints it without a line feed)
#define GBK_FAILURE_EVENT "\xB6\xC1\xC8\xA1\xB5\xBD\xC9\xFD\xBC\xB6\xCA\xA7\xB0\xDC\xCA\xC2\xBC\xFE"

// "读取升级结果超时\n"
#define GBK_RESULT_TIMEOUT "\xB6\xC1\xC8\xA1\xC9\xFD\xBC\xB6\xBD\xE1\xB9\xFB\xB3\xAC\xCA\xB1\n"

// "打开流控\n"
#define GBK_FLOW_PAUSED "\xB4\xF2\xBF\xAA\xC1\xF7\xBF\xD8\n"

// "解除流控\n"
#define GBK_FLOW_RESUMED "\xBD\xE2\xB3\xFD\xC1\xF7\xBF\xD8\n"

// "解除流控失败" (no line feed)
#define GBK_FLOW_RESUME_FAILED "\xBD\xE2\xB3\xFD\xC1\xF7\xBF\xD8\xCA\xA7\xB0\xDC"
