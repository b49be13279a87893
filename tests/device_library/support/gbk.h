// Expected Chinese texts, converted from UTF-8 to GBK with iconv at run
// time: an independent check of the bytes the library emits.
#pragma once

#include <string>

std::string gbk(const std::string& utf8);
