/*
 * Pins the Russian text a user gets for a failed tool run or a failed Apple ID sign-in.
 * Table-driven cases pass a tool path, exit code and printed output to tool_error_message, or a
 * text and password to login_error_message, and compare the whole string, so a reworded message
 * fails here as well as a misread keyword. Output is sorted into classes that are tried in a fixed
 * order, and many cases hold the words of two classes to show which one wins. Finished messages
 * are also passed back through the keyword tests, because a device's state is read from them
 * again. The tests run no tool and share nothing but constants, so their order is free.
 */
#include "tools/tool_messages.h"

#include "common/unicode_text.h"
#include "tools/tool_patterns.h"
#include "tools/tool_runner.h"

#include <gtest/gtest.h>

namespace dravin {
namespace {

// The fallback when no keyword class matches. The tool name and the exit code are part of the
// sentence, so this constant fits only a path ending in "ipatool" with code 1; another tool or
// code needs its own string.
constexpr const char* generic_ipatool = "ipatool завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.";
// Also used further down as an input: waiting_device_text must find nothing in it.
constexpr const char* device_text = "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";
constexpr const char* purchases_text = "Приложение не найдено в покупках этого Apple ID.";
// The adjacent literals are joined with nothing between them, so the space at the end of the first
// piece is what separates the two words.
constexpr const char* anisette_text =
    "Не удалось запустить anisette. Убедитесь, что файл лежит рядом с ipatool и его можно запустить. Затем полностью "
    "перезапустите Dravin.";
constexpr const char* passphrase_text =
    "Для работы с Apple ID нужен ключ шифрования ipatool. Откройте «Настройки» → «Ключ ipatool» и выберите «Рандом» "
    "или «Свой ключ».";
constexpr const char* network_text = "Не удалось подключиться к сервису. Проверьте интернет и повторите попытку.";
constexpr const char* session_text = "Сессия Apple ID устарела. Войдите в аккаунт снова.";
// Expected when the App Store client's output speaks of a failed verification. The same failure
// named by ideviceinstaller gives install_refused_text instead, so the two must not be merged.
constexpr const char* verification_text =
    "iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку.";
constexpr const char* disk_text = "Недостаточно свободного места для завершения операции.";

// The order proved here is: store account, companion, passphrase, broken session, device, network,
// session, purchases, verification, disk, rights. For neighbours in that order a case carries
// keywords of both and expects the earlier one. Moving a class in tool_error_message therefore
// breaks a case named for the pair.
TEST(ToolErrorMessage, KeywordClassesInOrder)
{
    // The name is only the label shown when a case fails; output is what the tool printed, and
    // want is the complete message, not a fragment of it.
    struct Case {
        const char* name;
        std::string output;
        std::string want;
    };
    // Traced example: "unauthorized: request timed out" holds a session word and a network word,
    // and network is tried first, so network_text is wanted. A plain order does not explain every
    // row: "no device; license not found" holds the device words, yet must give purchases_text.
    // Storefront words count only with empty brackets, so "store front (XX)" falls through to the
    // fallback.
    const Case cases[] = {
        {"store account, any case", "Error: ACCOUNT NOT IN STORE", store_account_not_ready_text},
        {"empty storefront", "storefront () is empty", store_account_not_ready_text},
        {"store class beats the companion", "anisette: store front ()", store_account_not_ready_text},
        {"companion before time-out", "anisette timed out", anisette_text},
        {"missing passphrase", "keychain passphrase is required; not found",
         "Для работы с Apple ID нужен ключ шифрования ipatool. Откройте «Настройки» → «Ключ ipatool» и выберите «Рандом» "
         "или «Свой ключ»."},
        {"broken session before device", "failed to get account: item not found",
         "Сессия ipatool повреждена или сменился ключ шифрования. Выйдите из аккаунта на странице «Аккаунт» и войдите "
         "снова — Dravin сбросит локальные ключи Apple ID."},
        {"the client's bare not found is no iPhone", "Something NOT FOUND", generic_ipatool},
        {"the client's Cyrillic not found is no iPhone", "устройство не найден", generic_ipatool},
        {"the client's no device is", "ERROR: No device found!", device_text},
        {"Cyrillic keyword in capitals does not match", "НЕ НАЙДЕН", generic_ipatool},
        {"the stock client's unowned app", "failed to purchase app: license is required", purchases_text},
        {"the stock client's empty keyring is no damaged session",
         "failed to get account: failed to get item: The specified item could not be found in the keyring",
         session_text},
        {"a changed key is a damaged session",
         "failed to get account: failed to get item: aes.KeyUnwrap(): integrity check failed.",
         "Сессия ipatool повреждена или сменился ключ шифрования. Выйдите из аккаунта на странице «Аккаунт» и войдите "
         "снова — Dravin сбросит локальные ключи Apple ID."},
        {"app not found in the store", "failed to lookup app: app not found", generic_ipatool},
        {"unknown storefront", "store front (XX) was not found", generic_ipatool},
        {"an old client's command", "unknown command \"list-versions\" for \"ipatool\"", old_client_text},
        {"an old client's flag", "unknown shorthand flag: 'i' in -i", old_client_text},
        {"license not found is the purchases class", "license not found", purchases_text},
        {"network", "dial tcp: connection refused",
         "Не удалось подключиться к сервису. Проверьте интернет и повторите попытку."},
        {"session expired", "Unauthorized", "Сессия Apple ID устарела. Войдите в аккаунт снова."},
        {"a store call's own sign-in refused", "password token is expired", session_text},
        {"a store call asked for a code", "auth code is required", session_text},
        {"rate limited", "rate limited by Apple (HTTP 429): too many requests", rate_limited_text},
        {"a paid app", "purchasing paid apps is not supported", free_apps_only_text},
        {"a subscription app", "failed to purchase item with param 'STDQ': subscription required", free_apps_only_text},
        {"purchase history", "not in purchase history", purchases_text},
        {"verification", "ApplicationVerificationFailed",
         "iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку."},
        {"disk", "write: no space left on device", "Недостаточно свободного места для завершения операции."},
        {"rights", "open: permission denied",
         "Недостаточно прав для выполнения операции. Проверьте доступ к файлам Dravin."},
        {"colour codes do not hide a keyword", "\x1b[31mpermission\x1b[0m denied",
         "Недостаточно прав для выполнения операции. Проверьте доступ к файлам Dravin."},
        // Each class against the one after it.
        {"companion before passphrase", "anisette: keychain passphrase is required", anisette_text},
        {"passphrase before broken session", "failed to get account: keychain passphrase is required", passphrase_text},
        {"device before network", "no device found; connection refused", device_text},
        {"license not found skips the device class", "no device; license not found", purchases_text},
        {"network before session", "unauthorized: request timed out", network_text},
        {"session before purchases", "session expired; not purchased", session_text},
        {"purchases before verification", "not purchased; verification failed", purchases_text},
        {"verification before disk", "verification failed: no space left", verification_text},
        {"disk before rights", "disk full; permission denied", disk_text},
        {"nothing matches", "something else", generic_ipatool},
        {"empty output", "", generic_ipatool},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every broken row, and the
    // trace tells which row it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path and the code are fixed because the fallback quotes both: the last path
        // component gives "ipatool" and 1 gives "(код 1)". With details off the log is not
        // appended, so the result can equal the bare text.
        EXPECT_EQ(tool_error_message("/opt/tools/ipatool", 1, c.output, DetailedErrors::Off), c.want);
    }
}

// The bare "not found" speaks of a missing iPhone only in the device tools' output.
TEST(ToolErrorMessage, DeviceToolsOwnTheDeviceClass)
{
    // Same sentence as the client's fallback with the other tool name; both end in the same advice
    // about the Apple ID and the iPhone.
    const char* generic_pair =
        "idevicepair завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.";
    struct Case {
        const char* name;
        std::string output;
        std::string want;
    };
    // The first two outputs are the ones that give the fallback for ipatool in the table above.
    // Only the path differs, which shows that the tool name decides whether "not found" means a
    // missing iPhone. Latin keywords match in any case, while the Cyrillic one is given in lower
    // case, the form that matches.
    const Case cases[] = {
        {"not found", "Something NOT FOUND", device_text},
        {"Cyrillic keyword in its own case", "устройство не найден", device_text},
        {"anything else", "ERROR: something else", generic_pair},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool_error_message("/usr/bin/idevicepair", 1, c.output, DetailedErrors::Off), c.want);
    }
}

// A connected iPhone that lockdownd keeps closed, as each tool says it (lockdownd_strerror's
// words; libimobiledevice 1.3.0's codes): the text tells what the user must do, never that
// the iPhone is missing. A reason other than the passcode, the denied pairing or the open
// prompt means the iPhone no longer accepts this computer's pairing record. ideviceinstaller
// 1.1.1 names no reason at all.
TEST(ToolErrorMessage, AWaitingIphoneInTheWordsOfEachTool)
{
    // The tool is a field here because the same iPhone state is worded differently by each
    // program, and the path passed in selects whose words are read.
    struct Case {
        const char* name;
        const char* tool;
        std::string output;
        std::string want;
    };
    // The number in brackets is absent from the ideviceinstaller rows, so the reason has to be
    // recognised by its words. "Unknown Error" is expected to give trust_lost_text, the same as a
    // refused session, while a line with no reason at all gives lockdown_no_reason_text. A new
    // reason that asks something else of the user needs a row for both dialects.
    const Case cases[] = {
        {"ideviceinfo 1.3.0, locked", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: Password protected (-17)", pairing_passcode_text},
        {"ideviceinfo 1.3.0, prompt open", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: Pairing dialog response pending (-19)", trust_pending_text},
        {"ideviceinfo 1.3.0, trust denied", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: User denied pairing (-18)", pairing_denied_text},
        {"ideviceinfo 1.3.0, pairing record no longer accepted", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: Invalid HostID (-21)", trust_lost_text},
        {"ideviceinfo 1.3.0, no host id", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: Missing HostID (-20)", trust_lost_text},
        {"ideviceinfo 1.3.0, session refused", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: SSL error (-5)", trust_lost_text},
        {"ideviceinfo 1.3.0, a code it cannot name", "/usr/bin/ideviceinfo",
         "ERROR: Could not connect to lockdownd: Unknown Error (-256)", trust_lost_text},
        {"ideviceinstaller 1.1.1, no reason", "/usr/bin/ideviceinstaller", "Could not connect to lockdownd. Exiting.",
         lockdown_no_reason_text},
        {"ideviceinstaller 1.2.0, locked", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: Password protected. Exiting.", pairing_passcode_text},
        {"ideviceinstaller 1.2.0, prompt open", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: Pairing dialog response pending. Exiting.", trust_pending_text},
        {"ideviceinstaller 1.2.0, trust denied", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: User denied pairing. Exiting.", pairing_denied_text},
        {"ideviceinstaller 1.2.0, pairing record no longer accepted", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: Invalid HostID. Exiting.", trust_lost_text},
        {"ideviceinstaller 1.2.0, session refused", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: SSL error. Exiting.", trust_lost_text},
        {"ideviceinstaller 1.2.0, a code it cannot name", "/usr/bin/ideviceinstaller",
         "Could not connect to lockdownd: Unknown Error. Exiting.", trust_lost_text},
        {"idevicepair, prompt open", "/usr/bin/idevicepair",
         "ERROR: Please accept the trust dialog on the screen of device 00008030-001A, then attempt to pair again.",
         trust_pending_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = tool_error_message(c.tool, 255, c.output, DetailedErrors::Off);
        // The exit code 255 does not appear in any wanted text: a fallback would quote it and fail
        // this comparison.
        EXPECT_EQ(text, c.want);
        // Run on the finished message, not on the tool's output. If a waiting text were reworded
        // to contain "не найден", this test would take it for a missing iPhone and fail here.
        EXPECT_FALSE(mentions_no_device(text));
        // The device list reads the same state from the text, and from the detailed log too.
        EXPECT_EQ(waiting_device_text(text), c.want);
        // Detailed mode appends a heading and the log, yet the value read back must be the short
        // text alone, equal to the one from the brief form.
        EXPECT_EQ(waiting_device_text(tool_error_message(c.tool, 255, c.output, DetailedErrors::On)), c.want);
    }
    // Only the passcode's own text says the iPhone is locked; the one for a line without a
    // reason names both things the iPhone may wait for.
    EXPECT_EQ(std::string(trust_lost_text).find("заблокирован"), std::string::npos);
    // These searches hold for the wording of the constant itself, so they sit outside the loop and
    // need no tool output.
    EXPECT_NE(std::string(lockdown_no_reason_text).find("код-пароль"), std::string::npos);
    EXPECT_NE(std::string(lockdown_no_reason_text).find("«Доверять»"), std::string::npos);
    // A missing iPhone waits for nothing.
    EXPECT_EQ(waiting_device_text(device_text), std::nullopt);
    // Raw tool output is tried as well as the finished text, since both forms may reach
    // waiting_device_text.
    EXPECT_EQ(waiting_device_text("ERROR: No device found!"), std::nullopt);
}

// idevicepair's refusals name what went wrong with the pairing. The iPhone is there: none of
// them may read as a missing one (the device lookup turns such a text into the no-device
// text) or send the user to the Apple ID.
TEST(ToolErrorMessage, PairingRefusals)
{
    // No tool field is needed: the loop passes idevicepair for every row.
    struct Case {
        const char* name;
        std::string output;
        std::string want;
    };
    // The first row wraps one long line over several literals; the tool's sentence has no line
    // break in it. The last two rows name different causes but share pairing_failed_text, so the
    // user sees no difference between them.
    const Case cases[] = {
        {"a passcode is set",
         "ERROR: Could not validate with device 00008030-001A because a passcode is set. Please enter the passcode on "
         "the device and retry.",
         pairing_passcode_text},
        {"trust denied", "ERROR: Device 00008030-001A said that the user denied the trust dialog.", pairing_denied_text},
        {"pairing failed (1.4)", "ERROR: Pairing with device 00008030-001A failed.", pairing_failed_text},
        {"not over this connection (1.4)", "ERROR: Pairing is not possible over this connection.", pairing_failed_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = tool_error_message("/usr/bin/idevicepair", 1, c.output, DetailedErrors::Off);
        // Full equality comes first; the two checks after it guard the wording of the constants,
        // and would still fail if a constant and its use were changed together.
        EXPECT_EQ(text, c.want);
        EXPECT_FALSE(mentions_no_device(text));
        // The general fallback tells the user to check the Apple ID, so this also shows that a
        // pairing refusal did not drop through to it.
        EXPECT_EQ(text.find("Apple ID"), std::string::npos);
    }
}

// ideviceinstaller 1.2 fails a copy to the iPhone with exit 1, in the words 1.1.1 prints
// before its exit 0: the same text either way.
TEST(ToolErrorMessage, CopyToTheIphoneFailed)
{
    // Each output has the same first line and a different second one, so the result must not hang
    // on one particular reason for the failed copy. The third has no "afc" word at all.
    const char* outputs[] = {
        "Copying '/d/a.ipa' to device... FAILED\nafc_file_open on 'PublicStaging/com.example.a' failed!",
        "Copying '/d/a.ipa' to device... FAILED\nAFC Write error: 10",
        "Copying '/d/a.ipa' to device... FAILED\nError: wrote only 0 of 1048576",
    };
    // The output itself serves as the trace label, as these rows have no name.
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        EXPECT_EQ(tool_error_message("/usr/bin/ideviceinstaller", 1, output, DetailedErrors::Off),
                  install_not_completed_text);
    }
}

// ideviceinstaller quotes the iPhone's refusal by name, then the iPhone's own description,
// which may say "not found" of a profile or a file: the name decides. 1.2 exits 128 with
// these lines, 1.1.1 prints the same and exits 0 (the install is then not completed).
TEST(ToolErrorMessage, TheIphonesNamedRefusalIsARefusalInBothDialects)
{
    // The last progress line has no line end, and the error is appended straight to it:
    // "VerifyingApplication (40%)ERROR: Install failed…". The refusal must therefore be found in
    // the middle of a line; a search that looks only at line starts would miss it.
    const std::string steps = "Copying '/d/Game.ipa' to device... DONE.\nInstalling 'com.example.game'\n"
                              "Install: CreatingStagingDirectory (5%)\nInstall: ExtractingPackage (15%)\n"
                              "Install: InspectingPackage (20%)\nInstall: VerifyingApplication (40%)";
    // A std::string, so that the rows below can join it to literals with +; two literals cannot be
    // added that way.
    const std::string staging = "/var/installd/Library/Caches/com.apple.mobile.installd.staging/temp.0qqLXF/extracted/"
                                "Payload/Game.app";
    struct Case {
        const char* name;
        std::string error;
    };
    // The names differ (verification, OS version, device family, architecture) but all give one
    // text. The provisioning row ends in "was not found", which would read as a missing iPhone if
    // the description were tested before the name. The device family row has neither code nor
    // description, so the quoted name alone has to be enough. The coloured row puts its escape
    // codes around the line, outside the name.
    const Case cases[] = {
        {"provisioning profile",
         "ERROR: Install failed. Got error \"ApplicationVerificationFailed\" with code 0xe8008015: A valid "
         "provisioning profile for this executable was not found."},
        {"signature",
         "ERROR: Install failed. Got error \"ApplicationVerificationFailed\" with code 0xe8008018: Failed to verify "
         "code signature of " +
             staging + " : 0xe8008018 (The identity used to sign the executable is no longer valid.)"},
        {"entitlements",
         "ERROR: Install failed. Got error \"ApplicationVerificationFailed\" with code 0xe8008016: The executable was "
         "signed with invalid entitlements."},
        {"device OS",
         "ERROR: Install failed. Got error \"DeviceOSVersionTooLow\" with code 0xe800007e: The system version is lower "
         "than the minimum OS version specified for bundle at " + staging + ". Have 15.8; need 17.0"},
        {"device family", "ERROR: Install failed. Got error \"DeviceFamilyNotSupported\"."},
        {"architecture",
         "ERROR: Install failed. Got error \"IncorrectArchitecture\" with code 0xe8000087: Failed to find matching "
         "arch for 64-bit Mach-O input file " + staging + "/Game"},
        {"coloured", "\x1b[31mERROR: Install failed. Got error \"ApplicationVerificationFailed\".\x1b[0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = steps + c.error;
        // The raw output goes in, with its colour codes still there in the last row.
        EXPECT_TRUE(names_install_refusal(output));
        // The path of a failing exit: code 128 reaches tool_error_message.
        EXPECT_EQ(tool_error_message("/usr/bin/ideviceinstaller", 128, output, DetailedErrors::Off),
                  install_refused_text);
        // The path of exit 0, where no code is passed because there is none to report. Both paths
        // must agree, or the same refusal would read differently with each version of the tool.
        EXPECT_EQ(install_not_completed_message(output, DetailedErrors::Off), install_refused_text);
        // Detailed form: the same refusal text, the shared heading, then the whole output. In the
        // coloured row strip_ansi matters, as the log must show no escape codes; the expected
        // value is built with the same helper.
        EXPECT_EQ(install_not_completed_message(output, DetailedErrors::On),
                  std::string(install_refused_text) + detailed_log_heading + strip_ansi(output));
    }
}

// Output that names no error keeps the no-device keywords; a named error that is no refusal
// of the app is no missing iPhone either, whatever its description says.
TEST(ToolErrorMessage, NoDeviceIsToldOnlyWhenNoErrorIsNamed)
{
    // Fits only ideviceinstaller with code 128, the tool and code of the one row that wants it.
    const char* generic =
        "ideviceinstaller завершился с ошибкой (код 128). Проверьте Apple ID, подключение iPhone и повторите попытку.";
    // The code is kept per row because the rows exit with 255 or 128 and the fallback would quote
    // it.
    struct Case {
        const char* name;
        const char* tool;
        std::string output;
        int code;
        std::string want;
    };
    // "Staging file not found." would count as a missing iPhone on its own; the quoted name before
    // it switches that class off and leaves the fallback. The other classes stay on: the last row
    // also has a quoted name, yet "No space left on device" still gives disk_text.
    const Case cases[] = {
        {"ideviceinstaller without an iPhone", "ideviceinstaller", "No device found.", 255, device_not_found_message()},
        {"ideviceinstaller without the chosen iPhone", "ideviceinstaller", "No device found with udid 00008030-001A.",
         255, device_not_found_message()},
        {"ideviceinfo without an iPhone", "ideviceinfo", "ERROR: No device found!", 255, device_not_found_message()},
        {"ideviceinfo without the chosen iPhone (1.4)", "ideviceinfo", "ERROR: Device 00008030-001A not found!", 255,
         device_not_found_message()},
        // The two descriptions below are made up: they show the name deciding over the words.
        {"a named error that is no refusal", "ideviceinstaller",
         "ERROR: Install failed. Got error \"APIInternalError\" with code 0xe8000067: Staging file not found.", 128,
         generic},
        {"a named error of a full iPhone", "ideviceinstaller",
         "ERROR: Install failed. Got error \"PackageExtractionFailed\" with code 0xe8000001: Could not write file: "
         "No space left on device",
         128, disk_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the other side of the refusal test: quoting some error name is not enough, it
        // must be one that refuses the app.
        EXPECT_FALSE(names_install_refusal(c.output));
        // Rows hold the bare tool name, and the folder is added here because the function takes a
        // path.
        EXPECT_EQ(tool_error_message(std::string("/usr/bin/") + c.tool, c.code, c.output, DetailedErrors::Off), c.want);
    }
    // The name comes back in lower case and without its quotes, so anything compared with it must
    // be lower case too.
    EXPECT_EQ(named_device_error("Got error \"ApplicationVerificationFailed\"."), "applicationverificationfailed");
    // An empty name counts as no name, not as a named error with empty text; otherwise it would
    // switch off the missing-iPhone keywords for nothing.
    EXPECT_EQ(named_device_error("Got error \"\"."), std::nullopt);
    // Without a closing quote there is no telling where the name ends, so nothing is returned
    // instead of the rest of the output.
    EXPECT_EQ(named_device_error("Got error \"unterminated"), std::nullopt);
    // The App Store client's own words are never read as the iPhone's.
    EXPECT_EQ(tool_error_message("/opt/tools/ipatool", 1, "Got error \"ApplicationVerificationFailed\": not found",
                                 DetailedErrors::Off),
              verification_text);
}

// Covers how the fallback sentence is put together when the path or the code is unusual.
TEST(ToolErrorMessage, ToolNameAndExitCode)
{
    struct Case {
        const char* name;
        std::string path;
        int code;
        std::string want;
    };
    // When the path gives no usable name, the sentence starts with the neutral word "Компонент".
    // For "/" the last component is empty; for the \xff row it exists but is not valid UTF-8 and
    // would spoil the message, which is shown as UTF-8 text. A negative code is printed with its
    // sign.
    const Case cases[] = {
        {"negative code", "/x/ideviceinstaller", -1,
         "ideviceinstaller завершился с ошибкой (код -1). Проверьте Apple ID, подключение iPhone и повторите попытку."},
        {"root has no file name", "/", 2,
         "Компонент завершился с ошибкой (код 2). Проверьте Apple ID, подключение iPhone и повторите попытку."},
        {"file name not UTF-8", "/x/tool\xff", 3,
         "Компонент завершился с ошибкой (код 3). Проверьте Apple ID, подключение iPhone и повторите попытку."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is empty so that no keyword class can match and the fallback is reached in
        // each row.
        EXPECT_EQ(tool_error_message(c.path, c.code, "", DetailedErrors::Off), c.want);
    }
}

// With details on, the message is a headline, a blank line, the heading and the log. The headline
// is the fallback without its advice, unless the store class or the old client is recognised.
TEST(ToolErrorMessage, DetailedForms)
{
    // In brief mode "license not found" gives the purchases text; here it stays in the log under
    // the plain headline. The bold codes around it are gone from the log.
    EXPECT_EQ(tool_error_message("/x/ipatool", 7, "\x1b[1mlicense not found\x1b[0m", DetailedErrors::On),
              "ipatool завершился с ошибкой (код 7).\n\nПодробный лог:\nlicense not found")
        << "only the store class is tested in detailed mode";
    // The keyword stands on the second line of the output, so the whole output is searched, and
    // the line break is kept in the log.
    EXPECT_EQ(tool_error_message("/x/ipatool", 1, "a\nstorefront ()", DetailedErrors::On),
              std::string(store_account_not_ready_text) + "\n\nПодробный лог:\na\nstorefront ()");
    // An empty log still gets its heading, so the message keeps one shape that other code can
    // split.
    EXPECT_EQ(tool_error_message("/x/ipatool", 1, "", DetailedErrors::On),
              "ipatool завершился с ошибкой (код 1).\n\nПодробный лог:\n");
    EXPECT_EQ(tool_error_message("/x/ipatool", 1, "unknown command \"list-versions\" for \"ipatool\"", DetailedErrors::On),
              std::string(old_client_text) + "\n\nПодробный лог:\nunknown command \"list-versions\" for \"ipatool\"")
        << "an old client is named in detailed mode too";
    EXPECT_EQ(tool_error_message("/x/ideviceinstaller", 1, "unknown shorthand flag: 'i' in -i", DetailedErrors::Off),
              "ideviceinstaller завершился с ошибкой (код 1). Проверьте Apple ID, подключение iPhone и повторите попытку.")
        << "only the App Store client's words";

    // The log is cut to 12,000 characters, a Cyrillic letter counting as one.
    std::string long_log;
    // Alternates a two-byte letter with a one-byte one, giving 20,000 characters in 30,000 bytes.
    // A cut at 12,000 bytes would leave just 8,000 characters, so counting bytes instead of
    // characters is noticed.
    for (int i = 0; i < 20'000; ++i)
        long_log += (i % 2 == 0) ? "ж" : "z";
    std::string text = tool_error_message("/x/ipatool", 1, long_log, DetailedErrors::On);
    std::string heading = "ipatool завершился с ошибкой (код 1).\n\nПодробный лог:\n";
    // ASSERT and not EXPECT: the next line takes what follows the heading, which means nothing
    // when the heading is absent, and substr throws if the text is shorter than it.
    ASSERT_TRUE(text.starts_with(heading));
    std::string log = text.substr(heading.size());
    // Characters are counted, not size(), which would be 18,000 here: 6,000 two-byte letters and
    // 6,000 one-byte ones.
    EXPECT_EQ(code_point_count(log), 12'000u);
    // The count alone would accept any 12,000 characters; this checks that they are the expected
    // ones, in order.
    EXPECT_EQ(log, cut_code_points(long_log, 12'000));

    // The store class keeps the whole log.
    std::string store_log = "storefront () " + long_log;
    // The log is 20,014 characters, 14 of them the keyword part, so it is well past the limit and
    // must still come out in full.
    EXPECT_EQ(tool_error_message("/x/ipatool", 1, store_log, DetailedErrors::On),
              std::string(store_account_not_ready_text) + "\n\nПодробный лог:\n" + store_log);
}

// Calls the keyword tests directly, without the class order or the tool name that
// tool_error_message adds.
TEST(KeywordTests, Table)
{
    struct Case {
        const char* name;
        // A plain function pointer lets one table serve all the tests that share this signature; a
        // test with further parameters would not fit.
        bool (*test)(std::string_view);
        std::string text;
        bool want;
    };
    // "file not found" is true for mentions_no_device, so that test by itself knows nothing of
    // which tool spoke, and callers must rule out other meanings first. The keyring sentence is
    // the delicate one: it contains "failed to get account", a sign of damage, but must count as a
    // missing session and not as a corrupt one. "passphrase" alone is too weak to mean that the
    // passphrase is missing.
    const Case cases[] = {
        {"2fa in capitals", mentions_two_factor, "2FA code is required", true},
        {"auth-code flag", mentions_two_factor, "supply a code using the `--auth-code` flag", true},
        {"Russian code words", mentions_two_factor, "введите код подтверждения", true},
        {"plain failure", mentions_two_factor, "invalid credentials", false},
        {"cookie lock file", mentions_cookie_lock, "open /home/u/.ipatool/COOKIES.LOCK: busy", true},
        {"no lock", mentions_cookie_lock, "cookies", false},
        {"keyunwrap", mentions_session_corrupt, "KeyUnwrap failed", true},
        {"integrity", mentions_session_corrupt, "integrity check failed", true},
        {"fine session", mentions_session_corrupt, "account ok", false},
        {"an account the client cannot read", mentions_session_corrupt, "failed to get account: bad token", true},
        {"an empty keyring is no damage", mentions_session_corrupt,
         "failed to get account: failed to get item: The specified item could not be found in the keyring", false},
        {"the empty keyring", mentions_missing_session, "The specified item could not be found in the keyring", true},
        {"passphrase flag", mentions_missing_passphrase, "use the --keychain-passphrase flag", true},
        {"passphrase words", mentions_missing_passphrase, "passphrase", false},
        {"no device", mentions_no_device, "ERROR: No device found!", true},
        {"not found", mentions_no_device, "file not found", true},
        {"Cyrillic, lower case", mentions_no_device, "iPhone не найден", true},
        {"Cyrillic, capitals", mentions_no_device, "НЕ НАЙДЕН", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.test(c.text), c.want);
    }
}

// Checks the sign-in texts for a plain string; the password is passed along so that it can be
// masked before any keyword is looked for.
TEST(LoginErrorMessage, Table)
{
    const std::string wrong_code =
        "Неверный или устаревший код 2FA. Введите новый код (Apple обычно присылает свежий) и попробуйте снова.";
    const std::string generic =
        "Не удалось войти в Apple ID. Проверьте данные аккаунта, подключение и повторите попытку. Если Apple "
        "запрашивает 2FA — введите код сразу после первого запроса пароля.";
    const std::string wrong_password = "Неверный Apple ID или пароль.";
    // Used when a code was sent with the password, as the refusal then does not tell which of the
    // two was wrong.
    const std::string wrong_code_or_password =
        "Неверный или устаревший код 2FA, либо неверный пароль. Проверьте пароль и введите новый код (Apple обычно "
        "присылает свежий).";
    // Short names for the enum values keep each row readable.
    constexpr auto with_code = SignInCode::Given;
    constexpr auto without = SignInCode::None;
    struct Case {
        const char* name;
        std::string text;
        std::string password;
        SignInCode code;
        std::string want;
    };
    // The same sentence from the client gives wrong_password without a code and the combined text
    // with one, so the code argument changes the result. It matters only for such a refusal: the
    // last row has a code and still gets the general text. Masking, traced: with password "x2fay"
    // the text "login failed for x2fay" becomes "login failed for ********", no "2fa" is left, and
    // the user is not asked for a second factor by mistake.
    const Case cases[] = {
        {"second factor", "2FA code is required; run the command again", "pw", without, two_factor_required_text},
        {"cookie lock", "cannot acquire lock", "pw", without,
         "ipatool занят или остался lock-файл. Dravin попробовал очистить его автоматически — повторите вход через "
         "минуту."},
        {"wrong password", "Incorrect password", "pw", without, wrong_password},
        {"the stock client's wrong password", "Check the account information you entered and try again.", "pw",
         without, wrong_password},
        // Apple has accepted the password or answers a wrong one with the code prompt anyway.
        {"incorrect credentials with a code", "Check the account information you entered and try again.", "pw",
         with_code, wrong_code_or_password},
        {"an incorrect password with a code", "Your Apple ID or password was entered incorrectly.", "pw", with_code,
         wrong_code_or_password},
        {"incorrect alone is not enough", "incorrect input", "pw", without, generic},
        {"wrong code", "bad auth code", "pw", without, wrong_code},
        {"a password holding 2fa is masked first", "login failed for x2fay", "x2fay", without, generic},
        {"an empty password masks nothing", "2fa", "", without, two_factor_required_text},
        {"nothing known", "boom", "pw", without, generic},
        {"nothing known, with a code", "something went wrong", "pw", with_code, generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(login_error_message(c.text, c.password, c.code), c.want);
    }
}

// The overload for a ToolFailure picks the text to search from the kind of failure, then gives the
// same messages as the string form.
TEST(LoginErrorMessage, StructuredFailureReadsWhatTheToolPrinted)
{
    const std::string generic =
        "Не удалось войти в Apple ID. Проверьте данные аккаунта, подключение и повторите попытку. Если Apple "
        "запрашивает 2FA — введите код сразу после первого запроса пароля.";
    // The user text of a failed run ("… (код 1) …") never feeds the tests: only the output does.
    struct Case {
        // The initialisers below name the ToolFailure members; C++ requires them in the order of
        // declaration, so reordering that struct stops this table from compiling.
        const char* name;
        ToolFailure failure;
        std::string want;
    };
    // The error in the first row sits inside a JSON line and is found without parsing it. With an
    // empty output the silent row must end in the general text and not borrow words from the user
    // text. A run that timed out has printed nothing here, so the runner's own text is what is
    // left to read.
    const Case cases[] = {
        {"the output decides",
         {.kind = ToolFailureKind::ExitCode, .exit_code = 1,
          .clean_output = "{\"level\":\"error\",\"error\":\"an incorrect password was entered\"}",
          .text = generic_ipatool},
         "Неверный Apple ID или пароль."},
        {"an unknown failure is no wrong code",
         {.kind = ToolFailureKind::ExitCode, .exit_code = 1, .clean_output = "ERR error=\"boom\"",
          .text = generic_ipatool},
         generic},
        {"a silent failure", {.kind = ToolFailureKind::ExitCode, .exit_code = 2, .clean_output = "", .text = generic_ipatool},
         generic},
        {"a time-out reads the runner's text",
         {.kind = ToolFailureKind::TimedOut, .exit_code = 0, .clean_output = "",
          .text = "ipatool не ответил вовремя (120 с). Проверьте подключение и повторите попытку."},
         generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row contains "secret", so masking changes nothing and the result depends on the
        // failure alone.
        EXPECT_EQ(login_error_message(c.failure, "secret"), c.want);
    }
    // Built apart from the table because it is checked through failure_keyword_text, the step that
    // chooses which text the keyword tests see. The lock words are only in the output, so the test
    // passes only if that is the one chosen.
    ToolFailure lock{.kind = ToolFailureKind::ExitCode, .exit_code = 2, .clean_output = "cookies.lock is held",
                     .text = generic_ipatool};
    EXPECT_TRUE(mentions_cookie_lock(failure_keyword_text(lock)));
}

TEST(MaskSecret, ReplacesEveryOccurrence)
{
    // Each hit becomes eight asterisks, so two hits side by side give sixteen and are not merged
    // into one.
    EXPECT_EQ(mask_secret("aXbXXc", "X"), "a********b****************c");
    // A four-letter secret gives the same eight asterisks as the one-letter one above, so the mask
    // does not tell its length.
    EXPECT_EQ(mask_secret("pass pass", "pass"), "******** ********");
    // An empty secret leaves the text as it is. An empty string is found at every position, so
    // replacing it without this rule would fill the text with asterisks or not end.
    EXPECT_EQ(mask_secret("text", ""), "text");
}

}  // namespace
}  // namespace dravin
