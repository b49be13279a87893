/*
 * Converts UTF-8 text to GBK through iconv and throws when the converter is absent or the text
 * cannot be converted.
 */
#include "gbk.h"

#include <iconv.h>

#include <stdexcept>

std::string gbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open GBK failed");
    std::string in = utf8;
    // A GBK character takes at most two bytes and a UTF-8 one at least one, so twice the input is
    // enough.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size();
    std::size_t dst_left = out.size();
    const std::size_t done = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible to GBK");
    out.resize(out.size() - dst_left);
    return out;
}
