#pragma once
// The six commands of the Devices page. Each runs as its own task, takes no lock, resolves
// the five tools before it runs any (refused while ipatool or anisette is missing) and
// answers a value or one text.

#include "common/result.h"
#include "shell/command_inputs.h"
#include "shell/records.h"
#include "shell/services.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace dravin {

// Every paired iPhone that answers, ordered by name and UDID; when none answers, the
// connected device alone, or nothing. Fails only when the paired list cannot be read.
boost::asio::awaitable<Result<std::vector<DeviceInfo>>> list_connected_devices(Services& services);

// Reads the iPhone with the given UDID (trimmed; a blank one is refused before any tool
// runs) and stores it as the device every later operation addresses.
boost::asio::awaitable<Result<DeviceInfo>> select_device(Services& services, SelectDeviceInput input);

boost::asio::awaitable<Result<DeviceInfo>> get_device_info(Services& services);

// Pairs the computer with the selected (or connected) iPhone.
boost::asio::awaitable<Result<std::string>> trust_device(Services& services);

boost::asio::awaitable<Result<std::vector<InstalledApp>>> list_installed_apps(Services& services);

// Archives the application into an IPA in `output_dir` (created when missing) and answers
// the IPA's path: the newest IPA of the folder that this run created or changed.
boost::asio::awaitable<Result<std::string>> reverse_backup(Services& services, std::string bundle_id,
                                                           std::string output_dir);

inline constexpr const char* blank_udid_text = "Не указан UDID устройства";
inline constexpr const char* trust_done_text =
    "Доверие установлено. Если iPhone показал запрос, подтвердите его и нажмите «Обновить».";
inline constexpr const char* archive_without_ipa_text = "Архив создан без IPA-файла";

}  // namespace dravin
