// The program folder's firmware images as a bench keeps an eye on them:
// the ones there at its start, and for each headset taken whether its
// product's image file changed since it was last looked at (replaced,
// removed, appeared), so that the person knows that this headset gets
// another image than the one before. Files are named by the one rule from
// a product string to its image (ImageFilePath): a product that names no
// file of the folder has no image to watch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Headset.h"

class BenchImages {
public:
    explicit BenchImages(std::wstring programFolder) : folder_(std::move(programFolder)) {}

    // The products whose image is in the folder now, in file name order,
    // each image noted as it is.
    std::vector<std::string> ProductsAtStart();

    struct Change {
        std::string fileName;  // "Model 7.bin"
        std::int64_t size = 0;
        std::string text;  // "Model 7.bin was replaced (25200 bytes, was 25200); ..."
    };
    // How the image of headset's product changed since it was last noted
    // (nullopt: not at all), noted as it is now.
    std::optional<Change> NoteChange(const Headset& headset);

private:
    struct FileStamp {
        std::int64_t size = -1;  // -1: no such file
        std::int64_t mtimeNs = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The image file of product: its path's bytes, empty when it names none.
    std::string PathOf(const std::string& product) const;
    static FileStamp Stamp(const std::string& path);

    std::wstring folder_;
    std::map<std::string, FileStamp> stamps_;  // each image file as last noted, by path
};
