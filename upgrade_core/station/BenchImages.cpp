/*
 * Watches the image files of one folder for changes. ProductsAtStart lists the products that have
 * an image and records a stamp of each file; NoteChange stamps one product's file anew and
 * describes how it differs from the stamp last recorded. Both key stamps_ by the path PathOf
 * gives, so a stamp recorded by one is found by the other.
 */
#include "BenchImages.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "FileName.h"
#include "ImagePlan.h"

namespace {

constexpr std::string_view kImageSuffix = ".bin";

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string BenchImages::PathOf(const std::string& product) const {
    Headset model;
    model.product = product;
    return FileNameBytes(ImageFilePath(folder_, model)).value_or(std::string());
}

BenchImages::FileStamp BenchImages::Stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // The inode tells apart a file renamed into place even when size and time are the same. The
    // time is in nanoseconds: 2 s and 5 ns give 2000000005.
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> BenchImages::ProductsAtStart() {
    const std::string folder = FileNameBytes(folder_).value_or(std::string());
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end; at.increment(error)) {
        const std::string name = at->path().filename().string();
        if (name.size() > kImageSuffix.size() && name.ends_with(kImageSuffix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> products;
    for (const std::string& name : names) {
        std::string product = name.substr(0, name.size() - kImageSuffix.size());
        const std::string path = PathOf(product);
        if (path.empty()) continue;
        stamps_[path] = Stamp(path);
        products.push_back(std::move(product));
    }
    return products;
}

std::optional<BenchImages::Change> BenchImages::NoteChange(const Headset& headset) {
    const std::string path = PathOf(headset.product);
    if (path.empty()) return std::nullopt;
    const FileStamp now = Stamp(path);
    const auto known = stamps_.find(path);
    // A product not stamped before counts as having had no file, so an image that is there now is
    // told as appeared.
    const FileStamp before = known == stamps_.end() ? FileStamp{} : known->second;
    // Recorded before the comparison, so a change is told once, by the first call that meets it.
    stamps_[path] = now;
    if (now == before) return std::nullopt;
    Change change;
    change.fileName = BaseName(path);
    change.size = now.size < 0 ? 0 : now.size;
    const std::string& name = change.fileName;
    if (now.size < 0)
        change.text = name + " was removed";
    else if (before.size < 0)
        change.text = name + " appeared (" + std::to_string(now.size) + " bytes)";
    else
        change.text = name + " was replaced (" + std::to_string(now.size) + " bytes, was " +
                      std::to_string(before.size) + "); it is checked again before this headset gets it";
    return change;
}
