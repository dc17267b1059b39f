#pragma once
// How the stand-in device tools fail for an iPhone that is connected but whose lockdown
// service refuses them, as libimobiledevice 1.3.0 and the two ideviceinstaller releases print
// it. `why`: "passcode" (locked with a passcode, never trusted: lockdownd's PasswordProtected,
// -17), "pending" (the trust prompt waits for its answer: PairingDialogResponsePending, -19),
// "denied" (the user chose not to trust: UserDeniedPairing, -18), "hostid" (the iPhone no
// longer knows this computer's pairing record: InvalidHostID, -21), "ssl" (the record's
// certificate no longer opens a session: SSL error, -5) or "unknown" (an answer the library
// has no name for: Unknown Error, -256).
//   ideviceinfo:            stderr "ERROR: Could not connect to lockdownd: <reason> (<code>)", 255
//   ideviceinstaller 1.1.1: stderr "Could not connect to lockdownd. Exiting.", 255 (no reason)
//   ideviceinstaller 1.2.0: stderr "Could not connect to lockdownd: <reason>. Exiting.", 1
//   idevicepair pair:       stdout its own sentence for each reason, exit 1; an iPhone that
//                           forgot the pairing shows its trust prompt again

#include "fakes/fake_device_installer.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravin::testing::device_lockdown {

struct Refusal {
    std::string_view reason;  // lockdownd_strerror's wording
    int code;
};

inline Refusal refusal_of(std::string_view why)
{
    if (why == "pending")
        return {"Pairing dialog response pending", -19};
    if (why == "denied")
        return {"User denied pairing", -18};
    if (why == "hostid")
        return {"Invalid HostID", -21};
    if (why == "ssl")
        return {"SSL error", -5};
    if (why == "unknown")
        return {"Unknown Error", -256};
    return {"Password protected", -17};
}

inline std::string udid_of(const std::vector<std::string>& args, std::string_view fallback)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-u")
            return args[i + 1];
    }
    return std::string(fallback);
}

// Answers the exit code; `udid` names the device when no "-u" was given.
inline int refuse(std::string_view program, std::string_view why, const std::vector<std::string>& args,
                  std::string_view udid, std::string_view installer_release)
{
    using device_installer::write_all;
    Refusal refusal = refusal_of(why);
    if (program == "idevicepair") {
        std::string device = udid_of(args, udid);
        if (why == "pending" || why == "hostid" || why == "ssl")
            write_all(1, "ERROR: Please accept the trust dialog on the screen of device " + device +
                             ", then attempt to pair again.\n");
        else if (why == "denied")
            write_all(1, "ERROR: Device " + device + " said that the user denied the trust dialog.\n");
        else if (why == "unknown")
            write_all(1, "ERROR: Device " + device + " returned unhandled error code " +
                             std::to_string(refusal.code) + "\n");
        else
            write_all(1, "ERROR: Could not validate with device " + device +
                             " because a passcode is set. Please enter the passcode on the device and retry.\n");
        return 1;
    }
    if (program == "ideviceinstaller") {
        if (installer_release == "1.1.1") {
            write_all(2, "Could not connect to lockdownd. Exiting.\n");
            return 255;
        }
        write_all(2, "Could not connect to lockdownd: " + std::string(refusal.reason) + ". Exiting.\n");
        return 1;
    }
    write_all(2, "ERROR: Could not connect to lockdownd: " + std::string(refusal.reason) + " (" +
                     std::to_string(refusal.code) + ")\n");
    return 255;
}

}  // namespace dravin::testing::device_lockdown
