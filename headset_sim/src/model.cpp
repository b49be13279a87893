/*
 * Decides how a simulated headset reacts to what the host writes. The transport passes reports to
 * receive_locked(), which works out the write's outcome from the script, records the report and
 * acts on update requests and data reports; replies go back through the transport, and delayed
 * steps go to the scheduler. One mutex guards the recorded state: functions ending in _locked need
 * it held, while plugging and unplugging must happen without it, because the transport may take it
 * itself. Queued resumes and restarts carry the plug-in count of their time and drop themselves
 * once it has moved on.
 */
#include "model.h"

#include <algorithm>
#include <cerrno>

namespace headset_sim {
namespace {

constexpr std::size_t kReportSize = 64;
constexpr uint8_t kReportIdCmd = 0x55;
constexpr uint8_t kReportIdData = 0x41;
constexpr uint8_t kMsgEnterUpdate = 0x55;
// A restarting headset is away this long before it comes back.
constexpr std::chrono::milliseconds kRestartAway{200};

Report command(uint8_t code, uint8_t parameter, uint8_t byte3 = 0) {
    Report r(kReportSize, 0);
    r[0] = kReportIdCmd;
    r[1] = code;
    r[2] = parameter;
    r[3] = byte3;
    return r;
}

}  // namespace

Model::Model(Config config, Scheduler& scheduler) : config_(std::move(config)), scheduler_(scheduler) {
    received_.resize(config_.interfaces.size());
    // Events go to the last interface that uses the command report id, or to interface 0 if none
    // does, until an update request names another.
    for (std::size_t i = 0; i < config_.interfaces.size(); ++i)
        if (config_.interfaces[i].report_id == kReportIdCmd) event_iface_ = i;
}

// The callback runs with mutex_ held, so it must not call back into history(), image() or another
// method that locks: the mutex is not recursive.
void Model::changed_locked() {
    if (on_change_) on_change_();
}

void Model::plug() {
    // Counted before anything else, so that a resume or restart still queued for the earlier
    // plug-in finds a different number and does nothing.
    ++plugs_;
    {
        std::lock_guard lock(mutex_);
        pulling_ = false;
    }
    Identity identity;
    {
        std::lock_guard lock(mutex_);
        identity = config_.identity;
    }
    transport_->plug(identity, false);
}

void Model::user_unplug() {
    {
        // A restart's return holds pull_mutex_ from its check of pulls_ to the end of its plug.
        // The pull is therefore either counted before that check, which cancels the return, or
        // unplugs after it, which takes the returned device out again.
        std::lock_guard pull_lock(pull_mutex_);
        ++pulls_;
    }
    pull(false);
}

void Model::close() {
    // Set before waiting for pull_mutex_: a return already under way finishes and is then
    // unplugged here, and a later one sees the flag and gives up.
    closing_ = true;
    std::lock_guard pull_lock(pull_mutex_);
    transport_->unplug();
}

// An unplug that is not a restart's, with what comes of it.
void Model::pull(bool ends_upgrade) {
    transport_->unplug();
    std::lock_guard lock(mutex_);
    ++history_.pulled;
    if (ends_upgrade) ++history_.done;
    changed_locked();
}

WriteOutcome Model::receive_locked(std::size_t iface, const uint8_t* data, std::size_t size) {
    // Pulled out: what the host wrote meanwhile never reaches the headset
    // (a gadget's controller may have taken a few more reports before its
    // unbind, which a headset pulled out would not have).
    if (pulling_) return {-1, ENODEV, Scheduler::Clock::now(), {}};
    ++writes_;
    const Script& s = config_.script;
    const auto arrived = Scheduler::Clock::now();
    auto due = arrived;
    if (s.paced) {
        // Paced writes complete at least 1 ms apart: three that arrive together at 0 ms are due at
        // 0, 1 and 2 ms, while one arriving at 10 ms after a pause is due at once.
        due = std::max(due, last_paced_ + std::chrono::milliseconds(1));
        last_paced_ = due;
    }
    const bool is_data = size > 0 && data[0] == kReportIdData;
    if (is_data) ++data_writes_;
    // Both counts start at 1 and include failed attempts. A failed write is not recorded and adds
    // nothing to the image, so data_writes_ can run ahead of data_reports_.
    if (s.failing_writes.count(writes_) || (is_data && s.failing_data_writes.count(data_writes_)))
        return {-1, EIO, due, {}};

    // Cut or zero-filled to 64 bytes, so the first two bytes can be read below even after an empty
    // write. The host is still told the size it wrote.
    Report report(data, data + std::min(size, kReportSize));
    report.resize(kReportSize, 0);
    if (iface < received_.size()) received_[iface].push_back(report);
    // Must come before the request is handled: it ends the empty reads of an earlier request, and
    // done later it would also end those the new answer sets up.
    transport_->host_wrote_locked();

    if (report[0] == kReportIdCmd && report[1] == kMsgEnterUpdate) {
        on_update_request_locked(iface, report);
    } else if (report[0] == kReportIdData) {
        data_report_times_.push_back({arrived, due});
        on_data_report_locked(report);
        return {static_cast<long>(size), 0, due, returned_at(data_report_times_.size() - 1)};
    }
    return {static_cast<long>(size), 0, due, {}};
}

// Notes when the write of data report `index` has really returned (a loaded
// machine runs the scheduler late); a record cleared since (a new update
// request) is not touched.
std::function<void(Scheduler::Clock::time_point)> Model::returned_at(std::size_t index) {
    // The index alone is not enough: after a clear, the same index can belong to a report of the
    // next update, so the clear count must match too.
    return [this, index, cleared = times_cleared_](Scheduler::Clock::time_point now) {
        std::lock_guard lock(mutex_);
        if (times_cleared_ == cleared && index < data_report_times_.size()) data_report_times_[index].returned = now;
    };
}

void Model::on_update_request_locked(std::size_t iface, const Report& request) {
    const Script& s = config_.script;
    update_requests_.push_back(request);
    if (s.answer != Answer::Accept) {
        ++history_.done;
        changed_locked();
    }
    event_iface_ = iface;
    image_.clear();
    data_report_times_.clear();
    ++times_cleared_;
    data_reports_ = 0;
    // Scripted data write failures count afresh from each update request; writes_ runs on across
    // updates.
    data_writes_ = 0;
    switch (s.answer) {
        case Answer::Accept:
        case Answer::Refuse:
            // The read number counts from 1: an answer on read 3 is preceded by 2 empty reads, and
            // 0 or 1 means no empty read.
            transport_->answer_locked(iface, std::max(0, s.answer_on_read - 1),
                                      command(0x02, s.answer == Answer::Accept ? 0x01 : 0x00));
            break;
        case Answer::Never:
            transport_->no_answer_locked(iface);
            break;
    }
}

void Model::on_data_report_locked(const Report& report) {
    const Script& s = config_.script;
    ++data_reports_;
    image_.insert(image_.end(), report.begin() + 1, report.end());
    ++history_.data_reports;
    // Each report adds 63 bytes, its id left out. For an image of 100 bytes the first report gives
    // 63 percent, and the second, 126 percent with its padding, is capped at 100. The value never
    // falls, even when a new update starts.
    if (s.image_size > 0)
        history_.percent = std::max(history_.percent,
                                    static_cast<int>(std::min<std::size_t>(100, image_.size() * 100 / s.image_size)));
    const std::size_t events = event_iface_;
    for (const Pause& pause : s.pauses) {
        // Compared for equality, so a pause fires once per update, at its exact report. A negative
        // resume_after leaves the headset paused.
        if (pause.after_reports != data_reports_) continue;
        transport_->send_locked(events, command(0x60, 0xFF));
        if (pause.resume_after.count() >= 0) {
            // A resume meant for a plug-in that ended goes nowhere.
            scheduler_.after(pause.resume_after, [this, events, plug_number = plugs_.load()] {
                std::lock_guard lock(mutex_);
                if (plugs_ == plug_number) transport_->send_locked(events, command(0x60, 0x00));
            });
        }
    }
    // Pulled out from the scheduler's thread: unplugging takes the locks of
    // the transport whose handler this runs under.
    if (s.unplug_after_reports > 0 && data_reports_ == s.unplug_after_reports) {
        // Set at once, under the mutex, so that reports arriving before the scheduler gets to the
        // pull already fail with ENODEV.
        pulling_ = true;
        scheduler_.after(std::chrono::microseconds(0), [this] { pull(true); });
    }
    // An explicit count wins, and a negative one means no result at all. Zero derives it from the
    // image size, rounded up to whole reports of 63 bytes: 126 bytes give 188 / 63 = 2, and 127
    // give 3.
    int result_at = s.result_after_reports;
    if (result_at == 0 && s.image_size > 0) result_at = static_cast<int>((s.image_size + 62) / 63);
    if (result_at > 0 && data_reports_ == result_at) {
        if (s.result != Result::None)
            transport_->send_locked(events, command(0x01, s.result == Result::Success ? 0x01 : 0x00, s.result_byte3));
        // With a restart to come, the update is not done yet: restart() counts it once the headset
        // is back or has left for good.
        if (s.result == Result::Success && config_.restart.enabled) {
            scheduler_.after(config_.restart.delay, [this, plug_number = plugs_.load(), pulled = pulls_.load()] {
                restart(plug_number, pulled);
            });
        } else {
            ++history_.done;
        }
    }
    changed_locked();
}

// Leaves, and unless it never comes back, returns on the same port (or
// another one, `elsewhere`) with the new version. Runs on the scheduler's thread. A pull meanwhile (`pulls_`
// moved on from `pulled`) or another plug-in ends it.
void Model::restart(int plug_number, int pulled) {
    auto dropped = [this, plug_number, pulled] { return closing_ || plugs_ != plug_number || pulls_ != pulled; };
    if (dropped() || !transport_->plugged()) return;
    transport_->unplug_for_restart();
    if (config_.restart.never_back) {
        std::lock_guard lock(mutex_);
        ++history_.done;
        changed_locked();
        return;
    }
    scheduler_.after(kRestartAway, [this, dropped] {
        // Held over both the check and the plug, so no pull can slip in between them. The check is
        // repeated because the headset may have been pulled or plugged in while it was away.
        std::lock_guard pull_lock(pull_mutex_);
        if (dropped() || transport_->plugged()) return;
        Identity identity;
        bool same_port = true;
        {
            std::lock_guard lock(mutex_);
            same_port = !config_.restart.elsewhere;
            Identity& id = config_.identity;
            // Without a scripted version the number goes up by one, wrapping from 0xFFFF to 0. It
            // is stored in the configuration, so later plug-ins keep it.
            id.version = config_.restart.version.value_or(static_cast<uint16_t>(id.version + 1));
            identity = id;
        }
        // The return counts as a plug-in of its own, which drops flow-control resumes queued
        // before the restart.
        ++plugs_;
        transport_->plug(identity, same_port);
        std::lock_guard lock(mutex_);
        ++history_.back;
        ++history_.done;
        changed_locked();
    });
}

Script Model::script() const {
    std::lock_guard lock(mutex_);
    return config_.script;
}

void Model::script(const Script& s) {
    std::lock_guard lock(mutex_);
    config_.script = s;
}

std::vector<Report> Model::received(std::size_t iface) const {
    std::lock_guard lock(mutex_);
    return iface < received_.size() ? received_[iface] : std::vector<Report>{};
}

std::vector<uint8_t> Model::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::vector<Headset::Taken> Model::data_report_times() const {
    std::lock_guard lock(mutex_);
    return data_report_times_;
}

std::vector<Report> Model::update_requests() const {
    std::lock_guard lock(mutex_);
    return update_requests_;
}

void Model::clear_received() {
    std::lock_guard lock(mutex_);
    for (auto& r : received_) r.clear();
    image_.clear();
    data_report_times_.clear();
    // Makes writes still waiting to return leave the emptied record alone. The report counters and
    // the history are kept, so an update under way goes on counting.
    ++times_cleared_;
    update_requests_.clear();
}

History Model::history() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void Model::watch(std::function<void()> on_change) {
    std::lock_guard lock(mutex_);
    on_change_ = std::move(on_change);
}

}  // namespace headset_sim
