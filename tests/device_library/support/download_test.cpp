/*
 * Runs one firmware download on the test thread while a sampler thread records the status channel
 * and an optional reactor thread plays the headset's part. The reactor watches the captured
 * console text, so it can answer in the middle of the blocking call. Call open() first, since it
 * plugs and connects.
 */
#include "download_test.h"

#include <atomic>
#include <chrono>
#include <thread>

void DownloadTest::open(headset_sim::Script script, std::vector<headset_sim::Interface> interfaces) {
    plug({.interfaces = std::move(interfaces), .script = std::move(script)});
    ASSERT_EQ(connect().result, 1);
    // Drops what connecting sent, so later checks see the download's reports alone.
    headset->clear_received();
}

Download DownloadTest::download(const std::string& path, int32_t index, std::optional<HeadsetReaction> reaction) {
    ChannelSampler sampler(*channel);
    OutputCapture out;
    std::atomic<bool> done{false};
    std::thread reactor;
    if (reaction) {
        reactor = std::thread([&] {
            while (!done.load()) {
                if (occurrences(out.text(), reaction->text) >= reaction->times) {
                    headset->send(0, reaction->event);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    const int32_t result = lib.DownFW(path.c_str(), index);
    // Ends the reactor when its text never appeared; it must be joined before the locals it
    // references go.
    done.store(true);
    if (reactor.joinable()) reactor.join();
    return {result, out.text(), sampler.stop()};
}

std::vector<headset_sim::Report> DownloadTest::data_reports() const {
    std::vector<headset_sim::Report> data;
    for (const auto& r : headset->received(1))
        if (r[0] == 0x41) data.push_back(r);
    return data;
}

std::vector<uint8_t> padded_image(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image = file;
    // Rounds up to whole 63-byte payloads: 64 bytes give 126 / 63 * 63 = 126, 63 stay 63 and an
    // empty file stays empty.
    image.resize((file.size() + 62) / 63 * 63, 0);
    return image;
}
