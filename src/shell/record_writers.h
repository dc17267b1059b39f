#pragma once
// The compact JSON form of every record that goes to the page: members in declaration
// order, absent values as null unless the member is left out.

#include "shell/records.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace dravin {

class JsonWriter;

void write_record(JsonWriter& writer, const AccountStatus& record);
void write_record(JsonWriter& writer, const AuthStatus& record);
void write_record(JsonWriter& writer, const DeviceInfo& record);
void write_record(JsonWriter& writer, const InstalledApp& record);
void write_record(JsonWriter& writer, const CachedIpa& record);
void write_record(JsonWriter& writer, const InstallJob& record);
void write_record(JsonWriter& writer, const InstallProgress& record);
void write_record(JsonWriter& writer, const ActionHistoryEntry& record);
void write_record(JsonWriter& writer, const AppVersionInfo& record);
void write_record(JsonWriter& writer, const CatalogInstallResolution& record);
void write_record(JsonWriter& writer, const RestoreProbeItem& record);
void write_record(JsonWriter& writer, const AccountRestoreProbe& record);
void write_record(JsonWriter& writer, const UpdateCheckResult& record);
void write_record(JsonWriter& writer, const AppUpdateFound& record);

template <class Record>
void write_record(JsonWriter& writer, const std::vector<Record>& records);

// The whole compact text of one record or list.
template <class Record>
std::string to_json_text(const Record& record);

// The "ota-available", "ota-progress" and "background-status" payloads, built as JSON
// values and so written with their members in byte order.
nlohmann::json update_check_value(const UpdateCheckResult& record);
std::string ota_available_payload(const UpdateCheckResult& update);
std::string ota_progress_payload(double percent);
std::string background_status_payload(const std::string& error);

}  // namespace dravin

#include "shell/record_writers_inl.h"
