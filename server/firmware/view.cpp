/*
 * Turns a FirmwareView into JSON: a Writer builds one object per record with every field present
 * and absent values as null, noting any text that is not valid UTF-8. In that case, or when
 * building throws, firmware_view_json gives null instead of the built value.
 */
#include "server/firmware/view.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace korvane::firmware {

namespace {

using nlohmann::json;

// An object filled in place: nlohmann's initializer lists copy every value once more.
class Object {
 public:
  // value_ is declared before map_, so it already holds an empty object when map_ binds to the map
  // inside it.
  Object() : value_(json::value_t::object), map_(*value_.get_ptr<json::object_t*>()) {}
  // A copy's map_ would still point into the original's value.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object& add(const char* key, json value) {
    // emplace keeps the first value if a key is added twice.
    map_.emplace(key, std::move(value));
    return *this;
  }
  // The object moves to the caller while map_ still refers to it, so no add may follow done.
  json done() { return std::move(value_); }

 private:
  json value_;
  json::object_t& map_;
};

// Writes the view's values; notes a text that is not UTF-8, which no JSON text can carry.
struct Writer {
  // Starts true and only ever turns false; one bad text anywhere in the view voids the whole
  // result.
  bool valid = true;

  json text(const std::string& s) {
    // The text is still returned, so building goes on and the result is dropped only at the end.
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

  json latest(const LatestView& v) {
    return Object().add("tracker", text(v.tracker)).add("receiver", text(v.receiver)).done();
  }

  // The file is written by firmware::name while the other enums use json_name; paired and stored
  // are null when absent, and each of stored's texts is checked.
  json device(const DeviceView& v) {
    return Object()
        .add("id", text(v.id))
        .add("kind", json_name(v.kind))
        .add("name", text(v.name))
        .add("version", text(v.version))
        .add("board", text(v.board))
        .add("latest", text(v.latest))
        .add("status", json_name(v.status))
        .add("file", v.file ? json(firmware::name(*v.file)) : json(nullptr))
        .add("experimental", v.experimental)
        .add("address", text(v.address))
        .add("paired", v.paired ? json(*v.paired) : json(nullptr))
        .add("stored", v.stored ? texts(*v.stored) : json(nullptr))
        .add("can_forget", v.can_forget)
        .add("dock", v.dock)
        .done();
  }

  json recovery(const RecoveryView& v) {
    return Object().add("id", text(v.id)).add("bootloader", json_name(v.bootloader)).add("label", text(v.label)).done();
  }

  // progress is widened to double, and a NaN or infinite value, which JSON numbers cannot hold, is
  // written as null.
  json job(const JobView& v) {
    return Object()
        .add("device", text(v.device))
        .add("kind", json_name(v.kind))
        .add("from", text(v.from))
        .add("to", text(v.to))
        .add("file", firmware::name(v.file))
        .add("stage", json_name(v.stage))
        .add("progress", std::isfinite(v.progress) ? json(double(v.progress)) : json(nullptr))
        .add("failure", name(v.failure))
        .add("detail", text(v.detail))
        .add("retry", text(v.retry))
        .add("driver", name(v.driver))
        .done();
  }

  json pairing(const PairingView& v) {
    return Object()
        .add("tracker", text(v.tracker))
        .add("receiver", text(v.receiver))
        .add("stage", json_name(v.stage))
        .add("failure", name(v.failure))
        .add("detail", text(v.detail))
        .add("seconds_left", v.seconds_left)
        .add("added", texts(v.added))
        .add("tracker_id", v.tracker_id ? json(*v.tracker_id) : json(nullptr))
        .add("old_firmware", v.old_firmware)
        .done();
  }

  template <class T, class F>
  static json list(const std::vector<T>& items, F&& one) {
    json out = json::array();
    out.get_ptr<json::array_t*>()->reserve(items.size());
    for (const auto& item : items) out.push_back(one(item));
    return out;
  }

  // dock is built inline as a nested object of its three fields, and empty vectors give empty
  // arrays, not null.
  json view(const FirmwareView& v) {
    // nlohmann's objects are ordered maps of std::string, so the keys come out in byte order.
    return Object()
        .add("enabled", v.enabled)
        .add("latest", v.latest ? latest(*v.latest) : json(nullptr))
        .add("devices", list(v.devices, [&](const DeviceView& d) { return device(d); }))
        .add("recovery", list(v.recovery, [&](const RecoveryView& r) { return recovery(r); }))
        .add("job", v.job ? job(*v.job) : json(nullptr))
        .add("batch", list(v.batch, [&](const JobView& j) { return job(j); }))
        .add("dock", Object()
                         .add("enabled", v.dock.enabled)
                         .add("ports", v.dock.ports)
                         .add("rescued", v.dock.rescued ? json(*v.dock.rescued) : json(nullptr))
                         .done())
        .add("pairing", v.pairing ? pairing(*v.pairing) : json(nullptr))
        .add("guide", text(v.guide))
        .done();
  }
};

}  // namespace

json firmware_view_json(const FirmwareView& view) {
  // A fresh Writer per call, so valid starts true each time.
  try {
    Writer writer;
    json out = writer.view(view);
    return writer.valid ? out : json(nullptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace korvane::firmware
