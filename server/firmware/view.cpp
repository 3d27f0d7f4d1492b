#include "server/firmware/view.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace korvane::firmware {

namespace {

using nlohmann::json;

// Writes the view's values; notes a text that is not UTF-8, which no JSON text can carry.
struct Writer {
  bool valid = true;

  json text(const std::string& s) {
    if (!is_valid_utf8(s)) valid = false;
    return s;
  }
  json text(const std::optional<std::string>& s) { return s ? text(*s) : json(nullptr); }
  template <class E>
  static json name(const std::optional<E>& e) {
    return e ? json(json_name(*e)) : json(nullptr);
  }
  json texts(const std::vector<std::string>& list) {
    json out = json::array();
    for (const auto& s : list) out.push_back(text(s));
    return out;
  }

  json latest(const LatestView& v) { return {{"tracker", text(v.tracker)}, {"receiver", text(v.receiver)}}; }

  json device(const DeviceView& v) {
    return {{"id", text(v.id)},
            {"kind", json_name(v.kind)},
            {"name", text(v.name)},
            {"version", text(v.version)},
            {"board", text(v.board)},
            {"latest", text(v.latest)},
            {"status", json_name(v.status)},
            {"file", v.file ? json(firmware::name(*v.file)) : json(nullptr)},
            {"experimental", v.experimental},
            {"address", text(v.address)},
            {"paired", v.paired ? json(*v.paired) : json(nullptr)},
            {"stored", v.stored ? texts(*v.stored) : json(nullptr)},
            {"can_forget", v.can_forget},
            {"dock", v.dock}};
  }

  json recovery(const RecoveryView& v) {
    return {{"id", text(v.id)}, {"bootloader", json_name(v.bootloader)}, {"label", text(v.label)}};
  }

  json job(const JobView& v) {
    return {{"device", text(v.device)},
            {"kind", json_name(v.kind)},
            {"from", text(v.from)},
            {"to", text(v.to)},
            {"file", firmware::name(v.file)},
            {"stage", json_name(v.stage)},
            {"progress", std::isfinite(v.progress) ? json(double(v.progress)) : json(nullptr)},
            {"failure", name(v.failure)},
            {"detail", text(v.detail)},
            {"retry", text(v.retry)},
            {"driver", name(v.driver)}};
  }

  json pairing(const PairingView& v) {
    return {{"tracker", text(v.tracker)},    {"receiver", text(v.receiver)},
            {"stage", json_name(v.stage)},   {"failure", name(v.failure)},
            {"detail", text(v.detail)},      {"seconds_left", v.seconds_left},
            {"added", texts(v.added)},       {"tracker_id", v.tracker_id ? json(*v.tracker_id) : json(nullptr)},
            {"old_firmware", v.old_firmware}};
  }

  template <class T, class F>
  static json list(const std::vector<T>& items, F&& one) {
    json out = json::array();
    for (const auto& item : items) out.push_back(one(item));
    return out;
  }

  json view(const FirmwareView& v) {
    // nlohmann's objects are ordered maps of std::string, so the keys come out in byte order.
    return {{"enabled", v.enabled},
            {"latest", v.latest ? latest(*v.latest) : json(nullptr)},
            {"devices", list(v.devices, [&](const DeviceView& d) { return device(d); })},
            {"recovery", list(v.recovery, [&](const RecoveryView& r) { return recovery(r); })},
            {"job", v.job ? job(*v.job) : json(nullptr)},
            {"batch", list(v.batch, [&](const JobView& j) { return job(j); })},
            {"dock",
             {{"enabled", v.dock.enabled},
              {"ports", v.dock.ports},
              {"rescued", v.dock.rescued ? json(*v.dock.rescued) : json(nullptr)}}},
            {"pairing", v.pairing ? pairing(*v.pairing) : json(nullptr)},
            {"guide", text(v.guide)}};
  }
};

}  // namespace

json firmware_view_json(const FirmwareView& view) {
  try {
    Writer writer;
    json out = writer.view(view);
    return writer.valid ? out : json(nullptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace korvane::firmware
