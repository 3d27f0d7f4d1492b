/*
 * Maps updater failures to the short error codes the page translates, copies the shared update
 * state under its lock, and writes status, outcome, offered release and error as ordered JSON.
 * write_update_status nests write_update_outcome. The or_null helper turns each empty optional
 * into JSON null, so every member is always written.
 */
#include "ui/shell/update/status.h"

namespace korvane::shell::update {

UpdateError classify_update_error(UpdaterFailure failure) {
  std::string code;
  switch (failure.kind) {
    case FailureKind::no_release_json:
    case FailureKind::http:
    case FailureKind::download:
      code = "network";
      break;
    case FailureKind::unsupported:
      code = "unsupported";
      break;
    case FailureKind::signature:
      code = "signature";
      break;
    // Every kind not named above, such as manifest, io, archive or insecure_endpoint, falls back
    // to "install".
    default:
      code = "install";
      break;
  }
  return {std::move(code), std::move(failure.message)};
}

UpdateStatus update_status(UpdateState& state) {
  // The lock is held for the whole copy, so phase, progress, outcome and previous version all come
  // from one consistent moment of the state.
  std::lock_guard lock(state.mutex);
  const UpdateFields& f = state.guarded;
  return {f.phase, f.downloaded, f.total, f.outcome, f.persisted.previous};
}

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json write_update_outcome(const UpdateOutcome& outcome) {
  nlohmann::ordered_json out;
  switch (outcome.kind) {
    case UpdateOutcome::Kind::updated:
      out["kind"] = "updated";
      break;
    case UpdateOutcome::Kind::rolled_back:
      out["kind"] = "rolled_back";
      break;
    // A failed outcome returns early with only kind and to, so "from" is left out, as in
    // {"kind":"failed","to":"0.19.0"}.
    case UpdateOutcome::Kind::failed:
      out["kind"] = "failed";
      out["to"] = outcome.to;
      return out;
  }
  out["from"] = outcome.from;
  out["to"] = outcome.to;
  return out;
}

nlohmann::ordered_json write_update_status(const UpdateStatus& status) {
  nlohmann::ordered_json out;
  out["phase"] = std::string(phase_name(status.phase));
  out["downloaded"] = status.downloaded;
  out["total"] = or_null(status.total);
  out["outcome"] = status.outcome ? write_update_outcome(*status.outcome) : nlohmann::ordered_json(nullptr);
  out["previous"] = or_null(status.previous);
  return out;
}

nlohmann::ordered_json write_update_info(const UpdateInfo& info) {
  nlohmann::ordered_json out;
  out["version"] = info.version;
  out["current"] = info.current;
  out["notes"] = or_null(info.notes);
  out["skipped"] = info.skipped;
  return out;
}

nlohmann::ordered_json write_update_error(const UpdateError& error) {
  nlohmann::ordered_json out;
  out["code"] = error.code;
  out["detail"] = error.detail;
  return out;
}

}  // namespace korvane::shell::update
